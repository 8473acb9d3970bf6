/*
 * Turns calendar days into the date wording the screens show, built from one fixed table of
 * English month names. The functions split a sys_days into year, month and day, and period_text
 * picks the shortest form that still tells its two ends apart.
 */
#include "ui/date_text.h"

using namespace std::chrono;

namespace {

const QString dash = QStringLiteral("\u2013");

} // namespace

QString month_name(month m)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The month must be 1 to 12, as it indexes the table directly; one taken from a sys_days is.
    return QString::fromLatin1(names[unsigned(m) - 1]);
}

QString day_text(sys_days day)
{
    const year_month_day ymd{day};
    return QStringLiteral("%1 %2 %3").arg(unsigned(ymd.day())).arg(month_name(ymd.month())).arg(int(ymd.year()));
}

QString day_month_text(sys_days day)
{
    const year_month_day ymd{day};
    return QStringLiteral("%1 %2").arg(unsigned(ymd.day())).arg(month_name(ymd.month()));
}

QString month_text(sys_days day)
{
    const year_month_day ymd{day};
    return QStringLiteral("%1 %2").arg(month_name(ymd.month())).arg(int(ymd.year()));
}

QString iso_date(sys_days day)
{
    const year_month_day ymd{day};
    return QStringLiteral("%1-%2-%3")
        .arg(int(ymd.year()), 4, 10, QLatin1Char('0'))
        .arg(unsigned(ymd.month()), 2, 10, QLatin1Char('0'))
        .arg(unsigned(ymd.day()), 2, 10, QLatin1Char('0'));
}

QString period_text(sys_days first, sys_days last)
{
    if (first == last)
        return day_text(first);
    const year_month_day a{first}, b{last};
    // Years are compared before months: Dec 2025 to Dec 2026 would otherwise pass for a single
    // month.
    if (a.year() != b.year())
        return day_text(first) + QLatin1Char(' ') + dash + QLatin1Char(' ') + day_text(last);
    if (a.month() != b.month())
        return QStringLiteral("%1 %2 ").arg(unsigned(a.day())).arg(month_name(a.month())) + dash + QLatin1Char(' ') +
            day_text(last);
    return QString::number(unsigned(a.day())) + dash + day_text(last);
}

QString spoken(QString text)
{
    // The spaced dash goes first, since replacing the bare one inside it would leave double spaces
    // around "to".
    return text.replace(QStringLiteral(" \u2013 "), QStringLiteral(" to "))
        .replace(QChar(0x2013), QStringLiteral(" to "));
}

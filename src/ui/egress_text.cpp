#include "ui/egress_text.h"

#include "compute/compute.h"

#include <string>

using namespace std::chrono;

namespace {

const QString dash = QStringLiteral("\u2013");

} // namespace

QString grouped_digits(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    QString text;
    text.reserve(int(digits.size() + digits.size() / 3));
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += QLatin1Char(',');
        text += QLatin1Char(digits[i]);
    }
    return text;
}

QString exact_bytes(std::uint64_t bytes)
{
    return grouped_digits(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
}

QString size_text(std::uint64_t bytes)
{
    return QString::fromStdString(Compute::calculate_size(bytes, size_units));
}

QString unit_text(int unit)
{
    const std::string_view text = size_units.at(std::size_t(unit));
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString month_name(month m)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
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
    if (a.year() != b.year())
        return day_text(first) + QLatin1Char(' ') + dash + QLatin1Char(' ') + day_text(last);
    if (a.month() != b.month())
        return QStringLiteral("%1 %2 ").arg(unsigned(a.day())).arg(month_name(a.month())) + dash + QLatin1Char(' ') +
               day_text(last);
    return QString::number(unsigned(a.day())) + dash + day_text(last);
}

QString period_line(const DailyEgress& series)
{
    if (series.empty())
        return QStringLiteral("No usage records in this window");
    return period_text(series.first_day(), series.last_day()) + QStringLiteral(", UTC");
}

QString copy_text(const QString& size, const QString& day_count, const DailyEgress& series)
{
    QString text;
    text += QStringLiteral("Egress: %1 (%2)\n").arg(size, exact_bytes(series.total));
    text += QStringLiteral("Period: %1\n").arg(period_line(series));
    text += QStringLiteral("Days: %1\n").arg(day_count);
    text += QStringLiteral("Units: powers of 1024 (1 KBs = 1,024 bytes)\n");
    if (series.has_future())
        text += QStringLiteral("Includes records dated in the future\n");
    if (series.empty())
        return text;

    text += QStringLiteral("\ndate\tbytes\n");
    auto next = series.days.begin();
    for (sys_days day = series.first_day(); day <= series.last_day(); day += days{1}) {
        std::uint64_t bytes = 0;
        if (next != series.days.end() && next->day == day)
            bytes = (next++)->bytes;
        text += iso_date(day) + QLatin1Char('\t') + QString::number(bytes) + QLatin1Char('\n');
    }
    return text;
}

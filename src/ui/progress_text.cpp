/*
 * Turns a request's progress into words and a percentage for the login and result screens. The
 * written and spoken lines share one builder and differ only in the separator between their parts.
 * While receiving, a usable total gives the amount out of the total and a time left; otherwise the
 * line falls back to the bytes so far and the speed.
 */
#include "ui/progress_text.h"

#include "text/size_text.h"

#include <algorithm>
#include <cmath>

using billing::FetchProgress;

QString time_left_text(double seconds)
{
    // The negated comparison also turns away NaN, which fails every comparison.
    if (!(seconds >= 0) || !std::isfinite(seconds))
        return {};
    if (seconds < 10)
        return QStringLiteral("a few seconds");
    // Rounded up to 5 s below a minute: an estimate that counts down in ones looks more exact
    // than it is.
    if (seconds < 57.5)
        return QStringLiteral("about %1 s").arg(int(std::ceil(seconds / 5) * 5));
    // Rounded before the unit is chosen, so 3599 s becomes 60 minutes and reads "about 1 h", not
    // "about 60 min".
    const double minutes = std::round(seconds / 60);
    if (minutes < 60)
        return QStringLiteral("about %1 min").arg(int(std::max(1.0, minutes)));
    const int hours = int(minutes / 60);
    const int rest = int(minutes) - hours * 60;
    if (hours >= 48)
        return QStringLiteral("about %1 days").arg(int(std::round(minutes / (60 * 24))));
    if (rest == 0)
        return QStringLiteral("about %1 h").arg(hours);
    return QStringLiteral("about %1 h %2 min").arg(hours).arg(rest);
}

namespace {

// The line with its parts joined by `separator`.
QString joined_progress_text(const FetchProgress& progress, const QString& separator)
{
    switch (progress.stage) {
    case FetchProgress::Stage::Connecting:
        return QStringLiteral("Connecting to the billing service\u2026");
    case FetchProgress::Stage::Waiting:
        return QStringLiteral("Waiting for the billing service to answer\u2026");
    case FetchProgress::Stage::Checking:
        return QStringLiteral("Checking the answer\u2026");
    case FetchProgress::Stage::Receiving:
        break;
    }
    const double rate = progress.bytes_per_second;
    // A total of 0, or one already exceeded, is not used, so the subtraction below cannot go under
    // zero.
    if (progress.total > 0 && progress.received <= progress.total) {
        QString text = size_text(progress.received) + QStringLiteral(" of ") + size_text(progress.total);
        if (rate > 0) {
            const QString left = time_left_text(double(progress.total - progress.received) / rate);
            if (!left.isEmpty())
                text += separator + left + QStringLiteral(" left");
        }
        return text;
    }
    QString text = size_text(progress.received) + QStringLiteral(" so far");
    // Below 1 the cast would cut the rate to 0.
    if (rate >= 1)
        text += separator + size_text(std::uint64_t(rate)) + QStringLiteral(" a second");
    return text;
}

} // namespace

QString progress_text(const FetchProgress& progress)
{
    return joined_progress_text(progress, QStringLiteral(" \u00b7 "));
}

QString spoken_progress_text(const FetchProgress& progress)
{
    // A screen reader says the dot between the parts, or nothing; a comma is a pause.
    return joined_progress_text(progress, QStringLiteral(", "));
}

int progress_percent(const FetchProgress& progress)
{
    // Callers take a negative result as no known share: the login bar then moves without a range.
    if (progress.stage != FetchProgress::Stage::Receiving || progress.total == 0 || progress.received > progress.total)
        return -1;
    // Cut, not rounded: 999 of 1000 bytes gives 99.
    return int(double(progress.received) * 100.0 / double(progress.total));
}

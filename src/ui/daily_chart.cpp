/*
 * Draws daily byte counts as a bar chart in which keys and mouse highlight a bar. set_series()
 * derives the bars, the largest day and the scale; painting and the texts only read them. Keys and
 * mouse both go through set_highlighted(), which checks the index, repaints, emits
 * highlight_changed() and tells a screen reader. plot_rect() is the geometry shared by painting,
 * bar_rect() and bar_at(), so what is seen, pointed at and reported agrees. A series with a total
 * of zero shows a message instead and holds no highlight.
 */
#include "ui/daily_chart.h"

#include "text/size_text.h"
#include "ui/date_text.h"
#include "ui/egress_text.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using namespace std::chrono;

namespace {

// Writes a grid value in the scale's unit: "0", "2.5 TBs", "500 GBs".
QString tick_text(double value, int unit)
{
    if (value == 0)
        return QStringLiteral("0");
    QString number = QString::number(value, 'f', 2);
    // The two decimals guarantee a point, which stops this loop before it reaches the zeros of the
    // whole part: "500.00" becomes "500." and then "500".
    while (number.endsWith(QLatin1Char('0')))
        number.chop(1);
    if (number.endsWith(QLatin1Char('.')))
        number.chop(1);
    return number + QLatin1Char(' ') + unit_text(std::size_t(unit));
}

QString span_words(BarSpan span)
{
    return QStringLiteral("per ") + span_name(span);
}

const QString future_words = QStringLiteral(", with records dated in the future");

// Room between the edge, where the focus frame goes, and what is drawn.
constexpr double padding = 7;

QColor with_alpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// Edges on whole device pixels keep bars and grid lines sharp at any scale.
double snap(double v, double ratio)
{
    // At a ratio of 1.5, 10.2 is device pixel 15.3; it is rounded to 15 and returned as 10.0.
    return std::round(v * ratio) / ratio;
}

} // namespace

DailyChart::DailyChart(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves would arrive only while a button is held, and hovering would
    // highlight nothing.
    setMouseTracking(true);
    const QPalette& p = palette();
    bar_color_ = p.color(QPalette::Highlight);
    highlight_color_ = bar_color_.darker(150);
    future_color_ = QColor(0xc2, 0x6a, 0x00);
    update_accessible_texts();
}

void DailyChart::set_series(const DailyEgress& series)
{
    series_ = series;
    bars_ = chart_bars(series_);
    // An old index may not exist among the new bars. It is reset directly, as set_highlighted()
    // would emit its signal while the largest day and the scale are still the old series'.
    highlighted_ = -1;

    largest_day_bytes_ = 0;
    largest_day_ = {};
    for (const DayEgress& day : series_.days) {
        // Of several equally large days the earliest in the series is kept.
        if (day.bytes > largest_day_bytes_) {
            largest_day_bytes_ = day.bytes;
            largest_day_ = day.day;
        }
    }

    // The scale follows the largest bar, not the largest day, since a bar may add up a week or
    // more.
    std::uint64_t largest_bar = 0;
    for (const ChartBar& bar : bars_.bars)
        largest_bar = std::max(largest_bar, bar.bytes);
    scale_ = {};
    if (largest_bar > 0) {
        // The unit is the size text's; grid lines at 1, 2, 2.5 or 5 times a power of ten.
        const auto [unit, value] = in_size_unit(largest_bar);
        scale_.unit = int(unit);
        const double unit_bytes = std::ldexp(1.0, 10 * scale_.unit);
        // Aims at about four grid steps and rounds the step up. For 1.52 TBs, raw is 0.38 and
        // magnitude 0.1; 0.1, 0.2 and 0.25 are too small, so the step is 0.5, with 4 steps and a
        // top of 2 TBs.
        const double raw = value / 4;
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        // Holds when raw is above 5 times the magnitude: 0.7 gets a step of 1.
        scale_.step = 10 * magnitude;
        for (double f : {1.0, 2.0, 2.5, 5.0}) {
            if (f * magnitude >= raw) {
                scale_.step = f * magnitude;
                break;
            }
        }
        // Bytes have no fractions: for 10 bytes the step 2.5 becomes 3, giving 4 steps up to 12.
        if (scale_.unit == 0)
            scale_.step = std::max(1.0, std::ceil(scale_.step));
        // The small subtraction keeps a quotient that rounding left just above a whole number from
        // adding an empty step at the top.
        scale_.steps = std::max(1, int(std::ceil(value / scale_.step - 1e-9)));
        scale_.top_bytes = scale_.steps * scale_.step * unit_bytes;
    }

    setFocusPolicy(series_.total > 0 ? Qt::StrongFocus : Qt::NoFocus);
    update_accessible_texts();
    update();
    // Emitted even if nothing was highlighted before, because detail_text() depends on the series
    // too. It comes last, so that listeners read only new state.
    emit highlight_changed();
}

void DailyChart::set_highlighted(int index)
{
    // Any index outside the bars means no highlight, the same as -1.
    if (index < -1 || index >= int(bars_.bars.size()))
        index = -1;
    if (series_.total == 0)
        index = -1;
    // Mouse moves within one bar end here, without a repaint or a signal.
    if (index == highlighted_)
        return;
    highlighted_ = index;
    update();
    emit highlight_changed();
    // The highlighted bar takes a screen reader's focus, which speaks it (chart_accessible.h).
    if (highlighted_ >= 0 && hasFocus() && QAccessible::isActive()) {
        // The child number is the index that ChartAccessible::child() takes. Without the keyboard
        // focus nothing is sent, so mere hovering over the chart does not pull a screen reader to
        // it.
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(highlighted_);
        QAccessible::updateAccessibility(&focus);
    }
}

QString DailyChart::spoken_bar_text(int index) const
{
    if (index < 0 || index >= int(bars_.bars.size()))
        return {};
    // In a few words, the exact bytes being on the line under the chart; and where it stands.
    const ChartBar& bar = bars_.bars[std::size_t(index)];
    return spoken(bar_when(index)) + QStringLiteral(": ") + size_text(bar.bytes) +
        (bar.future ? future_words : QString()) +
        QStringLiteral(", bar %1 of %2").arg(index + 1).arg(bars_.bars.size());
}

// The bar's whole slot over the full height of the plot, not the painted bar, so that a bar of
// zero bytes has an area too. Rounding outwards to whole pixels can make neighbours overlap
// slightly.
QRect DailyChart::bar_rect(int index) const
{
    const int n = int(bars_.bars.size());
    if (index < 0 || index >= n)
        return {};
    const QRectF plot = plot_rect();
    const double slot = plot.width() / n;
    return QRectF(plot.left() + slot * index, plot.top(), slot, plot.height()).toAlignedRect();
}

// The index must be valid; callers check it. A whole month is named as such, a whole year by its
// number and longer whole spans as "1990–1999". Days, weeks and bars cut short by the window are
// given by their dates.
QString DailyChart::bar_when(int index) const
{
    const ChartBar& bar = bars_.bars[std::size_t(index)];
    const bool whole = is_whole_span(bars_.span, bar);
    if (whole && bars_.span == BarSpan::Month)
        return month_text(bar.first);
    if (whole && bars_.span == BarSpan::Year)
        return QString::number(int(year_month_day{bar.first}.year()));
    if (whole && bars_.span != BarSpan::Day && bars_.span != BarSpan::Week)
        return QString::number(int(year_month_day{bar.first}.year())) + QChar(0x2013) +
            QString::number(int(year_month_day{bar.last}.year()));
    return period_text(bar.first, bar.last);
}

QString DailyChart::bar_text(int index) const
{
    if (index < 0 || index >= int(bars_.bars.size()))
        return {};
    const ChartBar& bar = bars_.bars[std::size_t(index)];
    QString text = QStringLiteral("%1: %2 (%3)").arg(bar_when(index), size_text(bar.bytes), exact_bytes(bar.bytes));
    if (bar.future)
        text += future_words;
    return text;
}

QString DailyChart::summary_text() const
{
    if (series_.total == 0)
        return QStringLiteral("No egress in this period");
    // update_accessible_texts() relies on this line break, which it turns into the end of a
    // sentence for speech.
    return QStringLiteral("Largest day %1: %2\n").arg(day_text(largest_day_), size_text(largest_day_bytes_)) +
        average_line(series_);
}

QString DailyChart::detail_text() const
{
    if (series_.total == 0)
        return {}; // the chart itself says so
    return highlighted_ >= 0 ? bar_text(highlighted_) : summary_text();
}

// Reads the bars, the largest day and the series, so set_series() calls it after renewing them. It
// does not follow the highlight, which reaches screen readers as a focus event.
void DailyChart::update_accessible_texts()
{
    if (series_.total == 0) {
        setAccessibleName(QStringLiteral("No egress in this period"));
        setAccessibleDescription(QString());
        return;
    }
    setAccessibleName(QStringLiteral("Bar chart of egress %1, %2, UTC")
                          .arg(span_words(bars_.span), spoken(period_text(series_.first_day(), series_.last_day()))));
    QString description =
        spoken(summary_text()).replace(QLatin1Char('\n'), QStringLiteral(". ")) + QStringLiteral(". ");
    if (series_.has_future())
        description += QStringLiteral("Days with records dated in the future are marked. ");
    description += QStringLiteral("Left and Right arrows move from bar to bar.");
    setAccessibleDescription(description);
}

void DailyChart::set_bar_color(const QColor& color)
{
    // The highlight colour does not follow; it is derived from the bar colour only in the
    // constructor.
    bar_color_ = color;
    update();
}

void DailyChart::set_highlight_color(const QColor& color)
{
    highlight_color_ = color;
    update();
}

void DailyChart::set_future_color(const QColor& color)
{
    future_color_ = color;
    update();
}

QSize DailyChart::sizeHint() const
{
    return {320, 170};
}

QSize DailyChart::minimumSizeHint() const
{
    return {200, 120};
}

// The left margin grows with the widest scale label, so the plot depends on the series as well as
// on the widget's size. The small font must be the one paintEvent() uses, or the labels would not
// fit the room left here: one line and 12 pixels above for the caption, one line and 5 pixels
// below for the dates.
QRectF DailyChart::plot_rect() const
{
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.85);
    const QFontMetricsF fm(small);
    double label_width = 0;
    for (int k = 0; k <= scale_.steps; ++k)
        label_width = std::max(label_width, fm.horizontalAdvance(tick_text(k * scale_.step, scale_.unit)));
    const double top = padding + fm.height() + 12;
    const double bottom = padding + fm.height() + 5;
    return QRectF(QPointF(padding + label_width + 6, top), QPointF(width() - padding - 2, height() - bottom));
}

int DailyChart::bar_at(double x) const
{
    const QRectF plot = plot_rect();
    const int n = int(bars_.bars.size());
    if (n == 0 || x < plot.left() || x >= plot.right())
        return -1;
    // For a plot from 50 to 350 with 31 bars, x = 200 gives 150 / 300 * 31 = 15.5, bar 15. The
    // clamp covers rounding at the right edge.
    return std::clamp(int((x - plot.left()) / plot.width() * n), 0, n - 1);
}

void DailyChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor text = palette().color(QPalette::WindowText);
    const double ratio = devicePixelRatioF();

    // Returning here also keeps an empty series from the divisions below, which need at least one
    // bar and a scale.
    if (series_.total == 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(with_alpha(text, 12));
        const QRectF area = QRectF(rect()).adjusted(padding, padding, -padding, -padding);
        painter.drawRoundedRect(area, 8, 8);
        painter.setPen(with_alpha(text, 170));
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No egress in this period"));
        return;
    }

    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.85);
    const QFontMetricsF fm(small);
    painter.setFont(small);
    const QRectF plot = plot_rect();

    // Caption, and the key to future-dated bars when there are any.
    painter.setPen(with_alpha(text, 190));
    painter.drawText(QRectF(padding, padding, width() - 2 * padding, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Egress %1, UTC").arg(span_words(bars_.span)));
    if (series_.has_future()) {
        const QString key = QStringLiteral("dated in the future");
        const double key_width = fm.horizontalAdvance(key);
        const QRectF swatch(width() - padding - key_width - 16, padding + (fm.height() - 9) / 2, 9, 9);
        painter.fillRect(swatch, future_color_);
        painter.fillRect(swatch, QBrush(with_alpha(Qt::white, 150), Qt::BDiagPattern));
        painter.drawText(QRectF(swatch.right() + 5, padding, key_width + 2, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, key);
    }

    // Grid and scale.
    const double one_pixel = 1.0 / ratio;
    for (int k = 0; k <= scale_.steps; ++k) {
        // Grid lines are one device pixel thick and centred on their coordinate; moving them up
        // half a pixel from a snapped edge makes each fill exactly one row.
        const double y = snap(plot.bottom() - plot.height() * k / scale_.steps, ratio) - one_pixel / 2;
        painter.setPen(QPen(with_alpha(text, k == 0 ? 110 : 35), 0));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(with_alpha(text, 170));
        painter.drawText(QRectF(0, y - fm.height() / 2, plot.left() - 6, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, tick_text(k * scale_.step, scale_.unit));
    }

    // Bars: gaps between them while there is room, none when they are a few pixels wide.
    const int n = int(bars_.bars.size());
    const double slot = plot.width() / n;
    // A slot of 10 gets a gap of 2.5 and a bar of 7.5, a slot of 5 a gap of 1, a slot of 2 none.
    // The cap of 40 keeps a few bars from becoming broad blocks.
    const double gap = slot >= 8 ? slot * 0.25 : (slot >= 3 ? 1 : 0);
    const double bar_width = std::min(slot - gap, 40.0);
    // One device pixel above the plot's edge, where the zero line's row begins, so bars stand on
    // that line without covering it.
    const double baseline = snap(plot.bottom(), ratio) - one_pixel;
    // Drawn before the bars so that it lies behind them. It marks the slot even when the
    // highlighted bar has no bytes and is skipped below.
    if (highlighted_ >= 0) {
        const double left = snap(plot.left() + slot * highlighted_, ratio);
        const double right = snap(plot.left() + slot * (highlighted_ + 1), ratio);
        painter.fillRect(QRectF(left, plot.top(), std::max(right - left, one_pixel), baseline - plot.top()),
                         with_alpha(text, 22));
    }
    for (int i = 0; i < n; ++i) {
        const ChartBar& bar = bars_.bars[std::size_t(i)];
        if (bar.bytes == 0)
            continue;
        const double centre = plot.left() + slot * (i + 0.5);
        const double left = snap(centre - bar_width / 2, ratio);
        // Snapping can bring both edges of a narrow bar to the same pixel; it then keeps one
        // device pixel of width.
        const double right = std::max(snap(centre + bar_width / 2, ratio), left + one_pixel);
        // A day with a few bytes still shows as a sliver.
        const double height = std::max(plot.height() * double(bar.bytes) / scale_.top_bytes, 1.0);
        const double top = snap(baseline - height, ratio);
        painter.fillRect(QRectF(QPointF(left, top), QPointF(right, baseline)),
                         i == highlighted_ ? highlight_color_ : bar_color_);
        if (bar.future) {
            // The days with records dated in the future go on top, hatched.
            const double share = bar.bytes ? double(bar.future_bytes) / double(bar.bytes) : 1.0;
            // With a quarter of its bytes in the future, a bar 100 pixels high is hatched over its
            // top 25. When all are, the hatching ends exactly on the baseline, free of rounding.
            const double future_bottom =
                bar.future_bytes == bar.bytes ? baseline : snap(top + (baseline - top) * share, ratio);
            // Even a tiny share keeps one device pixel, so the mark does not vanish.
            const QRectF r(QPointF(left, top), QPointF(right, std::max(future_bottom, top + one_pixel)));
            painter.fillRect(r, i == highlighted_ ? future_color_.darker(130) : future_color_);
            painter.fillRect(r, QBrush(with_alpha(Qt::white, 150), Qt::BDiagPattern));
        }
    }

    // A few dates along the bottom, never overlapping.
    painter.setPen(with_alpha(text, 170));
    double drawn_right = -1e9;
    for (const AxisTick& tick : axis_ticks(bars_, plot, width() - padding, fm)) {
        const double w = fm.horizontalAdvance(tick.label);
        const double x = tick_label_left(plot, n, tick.index, w, width() - padding);
        // Drops labels that still collide when axis_ticks() found no stride that fits. The gap of
        // 6 is below the 8 asked for there, so labels that did fit are all drawn.
        if (x < drawn_right + 6)
            continue;
        painter.drawText(QRectF(x, plot.bottom() + 3, w + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, tick.label);
        drawn_right = x + w;
    }

    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset below is half this pen's width, which keeps the whole stroke inside the
        // widget.
        painter.setPen(QPen(bar_color_, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
}

void DailyChart::keyPressEvent(QKeyEvent* event)
{
    const int n = int(bars_.bars.size());
    if (n == 0 || series_.total == 0)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Left:
        // With no highlight, Left starts from the last bar and Right from the first. Both stop at
        // the ends instead of wrapping round.
        set_highlighted(highlighted_ < 0 ? n - 1 : std::max(0, highlighted_ - 1));
        break;
    case Qt::Key_Right:
        set_highlighted(highlighted_ < 0 ? 0 : std::min(n - 1, highlighted_ + 1));
        break;
    case Qt::Key_Home:
        set_highlighted(0);
        break;
    case Qt::Key_End:
        set_highlighted(n - 1);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

void DailyChart::mouseMoveEvent(QMouseEvent* event)
{
    const int index = bar_at(event->position().x());
    // Outside the plot the index is -1 and the last highlight stays, so its details remain
    // readable.
    if (index >= 0)
        set_highlighted(index);
}

void DailyChart::mousePressEvent(QMouseEvent* event)
{
    // The focus is taken before the bar is highlighted, because set_highlighted() tells a screen
    // reader of a new bar only while the chart has it.
    if (focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    mouseMoveEvent(event);
}

void DailyChart::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // paintEvent() draws the focus frame, so a change of focus needs a repaint.
    update();
}

void DailyChart::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

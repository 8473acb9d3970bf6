/*
 * Presents the chart to screen readers as a list whose items are its bars. An item's interface is
 * made when child() is first asked for it, registered with Qt and kept by its id in bars_. The
 * items store only a guarded pointer and an index, and read text, rectangle and state from the
 * chart at each call. A new series therefore needs no rebuilding here: item i then speaks for the
 * new bar i, and items past the new count report themselves invalid.
 */
#include "ui/chart_accessible.h"

#include "ui/daily_chart.h"

#include <QPointer>
#include <QWidget>

namespace {

class BarAccessible : public QAccessibleInterface {
public:
    BarAccessible(DailyChart* chart, int index) : chart_(chart), index_(index) {}

    // False once the chart is destroyed, which clears the QPointer, or once a new series has too
    // few bars for this index.
    bool isValid() const override { return chart_ && index_ < int(chart_->bars().bars.size()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(chart_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? chart_->spoken_bar_text(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = chart_->bar_rect(index_);
        return QRect(chart_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool highlighted = chart_->highlighted() == index_;
        state.focusable = true;
        state.selectable = true;
        state.selected = highlighted;
        state.focused = highlighted && chart_->hasFocus();
        state.invisible = !chart_->isVisible();
        return state;
    }

private:
    QPointer<DailyChart> chart_;
    int index_;
};

} // namespace

ChartAccessible::ChartAccessible(DailyChart* chart) : QAccessibleWidget(chart, QAccessible::List) {}

ChartAccessible::~ChartAccessible()
{
    // Registration handed out ids; deleting by id frees each bar's interface along with its entry
    // in Qt's cache.
    for (QAccessible::Id id : bars_)
        QAccessible::deleteAccessibleInterface(id);
}

DailyChart* ChartAccessible::chart() const
{
    return static_cast<DailyChart*>(widget());
}

int ChartAccessible::childCount() const
{
    return int(chart()->bars().bars.size());
}

QAccessibleInterface* ChartAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    // Filled without gaps, so that a bar's place in bars_ is its index: asking first for bar 5
    // makes bars 0 to 5.
    while (int(bars_.size()) <= index)
        bars_.push_back(QAccessible::registerAccessibleInterface(new BarAccessible(chart(), int(bars_.size()))));
    return QAccessible::accessibleInterface(bars_[std::size_t(index)]);
}

int ChartAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // bars_ may be longer than the present series, as it never shrinks; leftover items are not
    // children.
    for (std::size_t i = 0; i < bars_.size() && int(i) < childCount(); ++i)
        if (QAccessible::accessibleInterface(bars_[i]) == child)
            return int(i);
    return -1;
}

QAccessibleInterface* ChartAccessible::childAt(int x, int y) const
{
    const QPoint local = chart()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i)
        if (chart()->bar_rect(i).contains(local))
            return child(i);
    return nullptr;
}

QAccessibleInterface* ChartAccessible::focusChild() const
{
    // With nothing highlighted the index is -1, for which child() gives null.
    return chart()->hasFocus() ? child(chart()->highlighted()) : nullptr;
}

#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

#include <vector>

class DailyChart;

// What screen readers meet of the chart: a list of its bars, each an item that takes their focus
// as it is highlighted (Left, Right, Home, End), and is spoken as it does ("3 Dec 2026: 1.52 TBs,
// bar 1 of 31"). Qt 6.4's bridge sends a name change over AT-SPI with the object where the new
// name belongs, and Orca 43 fails on it, so a changing name would never be heard; a focus change
// is.
class ChartAccessible : public QAccessibleWidget {
public:
    explicit ChartAccessible(DailyChart* chart);
    ~ChartAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    DailyChart* chart() const;

private:
    // The bars' interfaces, made as a screen reader first asks for them and kept, like the items
    // of Qt's item views: bar i is whichever bar the chart shows i-th.
    mutable std::vector<QAccessible::Id> bars_;
};

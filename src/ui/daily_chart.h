#pragma once

#include "compute/daily_egress.h"
#include "ui/chart_bars.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>

// The result screen's bar chart of a window's egress over time, in the same binary units as the
// total. It takes focus: Left and Right (Home and End) move a highlighted bar, as the mouse does;
// detail_text() describes the highlighted bar for the line under the chart.
class DailyChart : public QWidget {
    Q_OBJECT
    // Settable from the style sheet: qproperty-bar_color and so on.
    Q_PROPERTY(QColor bar_color READ bar_color WRITE set_bar_color)
    Q_PROPERTY(QColor highlight_color READ highlight_color WRITE set_highlight_color)
    Q_PROPERTY(QColor future_color READ future_color WRITE set_future_color)

public:
    explicit DailyChart(QWidget* parent = nullptr);

    void set_series(const DailyEgress& series);
    const ChartBars& bars() const { return bars_; }

    // Index into bars().bars, or -1 when no bar is highlighted.
    int highlighted() const { return highlighted_; }
    void set_highlighted(int index);

    // The highlighted bar ("3 Dec 2026: 1.52 TBs (1,671,… bytes)"), or with none highlighted the
    // largest day and the daily average.
    QString detail_text() const;
    // The largest day and the daily average, in words.
    QString summary_text() const;
    QString bar_text(int index) const;
    // What a screen reader says of bar `index` as it is highlighted: "3 Dec 2026: 1.52 TBs, bar 1
    // of 31".
    QString spoken_bar_text(int index) const;
    // Where bar `index` is drawn, in the chart's coordinates.
    QRect bar_rect(int index) const;

    QColor bar_color() const { return bar_color_; }
    void set_bar_color(const QColor& color);
    QColor highlight_color() const { return highlight_color_; }
    void set_highlight_color(const QColor& color);
    QColor future_color() const { return future_color_; }
    void set_future_color(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void highlight_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Scale {
        int unit = 0;    // index into the unit table
        double step = 1; // between grid lines, in that unit
        int steps = 1;   // grid lines above zero
        double top_bytes = 1;
    };
    QRectF plot_rect() const;
    int bar_at(double x) const;
    // What bar `index` stands for: "3 Dec 2026", "1–7 Dec 2026", "Mar 2026", "2026".
    QString bar_when(int index) const;
    void update_accessible_texts();

    DailyEgress series_;
    ChartBars bars_;
    Scale scale_;
    int highlighted_ = -1;
    std::uint64_t largest_day_bytes_ = 0;
    std::chrono::sys_days largest_day_{};
    QColor bar_color_;
    QColor highlight_color_;
    QColor future_color_;
};

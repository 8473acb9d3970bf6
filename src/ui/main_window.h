#pragma once

#include "compute/daily_egress.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class DailyChart;
class QPushButton;
class QTimer;

// The result screen, "main": shows the values the login screen published last.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Published by the login screen just before it switches here; shared by every instance.
    static inline QString egress_size;
    static inline QString egress_days;
    // The same window's egress day by day.
    static inline DailyEgress egress_series;

    // Set up from the layout by bind().
    QPointer<QLabel> egress;
    QPointer<QLabel> egress_value;

    // Finds this screen's widgets in the loaded layout; throws std::runtime_error naming any that
    // is missing.
    void bind();

    Q_INVOKABLE void on_enter();
    static void logOut();

    // Puts the result on the clipboard as text: a summary, then the days as "date<TAB>bytes" lines.
    void copy();

private:
    QPointer<DailyChart> chart_;
    QPointer<QLabel> bytes_;
    QPointer<QLabel> period_;
    QPointer<QLabel> detail_;
    QPointer<QLabel> copied_;
    QPointer<QPushButton> copy_button_;
    QPointer<QPushButton> logout_button_;
    QTimer* copied_timer_ = nullptr;
};

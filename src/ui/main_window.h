#pragma once

#include "compute/daily_egress.h"
#include "ui/egress_text.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

class DailyChart;
class LoginWindow;
struct FetchProgress;
class QPushButton;
class QTimer;
class QToolButton;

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
    // The days asked for and what the day count was taken from, for the words around the figures.
    static inline QueryBasis egress_basis;
    // When the usage list behind the figures was fetched.
    static inline QDateTime egress_fetched;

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
    // Fetches the same key pair's usage list again, through the login screen, and shows the same
    // window over it; the figures shown stay if the fetch fails (Refresh, F5).
    void refresh();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void show_fetched();
    void show_refreshing(bool busy);
    void show_refresh_progress(const FetchProgress& progress);
    LoginWindow* login_screen() const;

    QPointer<DailyChart> chart_;
    QPointer<QLabel> bytes_;
    QPointer<QLabel> period_;
    QPointer<QLabel> window_;
    QPointer<QLabel> fetched_;
    QPointer<QToolButton> refresh_button_;
    QPointer<QLabel> detail_;
    QPointer<QLabel> copied_;
    QPointer<QPushButton> copy_button_;
    QPointer<QPushButton> logout_button_;
    QTimer* copied_timer_ = nullptr;
    // Keeps the age of the fetched list current while the screen shows.
    QTimer* fetched_timer_ = nullptr;
};

#pragma once

#include "compute/daily_egress.h"
#include "ui/egress_text.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <utility>

class DailyChart;
namespace billing {
struct FetchProgress;
}
class QPushButton;
class QToolButton;

// What the result screen shows beside the two texts of a query.
struct ResultFigures {
    // The window's egress day by day.
    DailyEgress series;
    // The days asked for and what the day count was taken from, for the words around the figures.
    QueryBasis basis;
    // When the usage list behind the figures was fetched.
    QDateTime fetched;
};

// The result screen, "main": shows the values the login screen published last. The application
// object connects it to the login screen: the figures come through set_figures(), and a refresh
// is asked for, and followed, through the signals and slots below.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Published by the login screen just before it switches here; shared by every instance.
    static inline QString egress_size;
    static inline QString egress_days;

    // Set up from the layout by bind().
    QPointer<QLabel> egress;
    QPointer<QLabel> egress_value;

    // Finds this screen's widgets in the loaded layout; throws FailureError naming any that is
    // missing.
    void bind();

    Q_INVOKABLE void on_enter();
    static void logOut();

    // The figures that go with egress_size and egress_days, shown at the next on_enter().
    void set_figures(ResultFigures figures) { figures_ = std::move(figures); }
    const ResultFigures& figures() const { return figures_; }

    // Puts the result on the clipboard as text: a summary, then the days as "date<TAB>bytes" lines.
    void copy();
    // Asks for the same key pair's usage list again (Refresh, F5): the login screen fetches it and
    // shows the same window over it; the figures shown stay if the fetch fails.
    void refresh();
    // Whether a refresh asked for here is under way.
    bool refreshing() const { return refreshing_; }

    // The login screen's request starts (true) or ends (false); one that starts while this screen
    // shows is its refresh.
    void fetch_busy(bool busy);
    // Where that request is.
    void fetch_progress(const billing::FetchProgress& progress);

signals:
    void refresh_requested();
    // The refresh under way is to end (Esc, or leaving the screen by Log out).
    void cancel_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void show_fetched();
    // Asks for the refresh under way, if any, to end.
    void cancel_refresh();
    void show_refresh_progress(const billing::FetchProgress& progress);

    ResultFigures figures_;
    bool refreshing_ = false;
    // Shown since it was last entered: entered again, it shows a refresh's figures.
    bool shown_ = false;

    QPointer<DailyChart> chart_;
    QPointer<QLabel> bytes_;
    QPointer<QLabel> period_;
    QPointer<QLabel> window_;
    QPointer<QLabel> fetched_;
    QPointer<QToolButton> refresh_button_;
    // In Refresh's place while a refresh runs.
    QPointer<QToolButton> refresh_cancel_button_;
    QPointer<QLabel> detail_;
    QPointer<QLabel> copied_;
    QPointer<QPushButton> copy_button_;
    QPointer<QPushButton> logout_button_;
    // Hides "Copied" a while after it shows.
    QTimer copied_timer_;
    // Keeps the age of the fetched list current while the screen shows. Made with the screen, not
    // by bind(): the layout loader may hide a screen before its children exist (Qt 6.8 does), and
    // hideEvent stops it.
    QTimer fetched_timer_;
};

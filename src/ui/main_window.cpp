#include "ui/main_window.h"

#include "billing/billing_client.h"
#include "text/size_text.h"
#include "ui/announcement.h"
#include "ui/daily_chart.h"
#include "ui/date_text.h"
#include "ui/egress_meter_app.h"
#include "ui/egress_text.h"
#include "ui/progress_text.h"
#include "ui/required_child.h"
#include "ui/window_manager.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

using billing::FetchProgress;

namespace {

// "28 Sep 2018 – 16 Dec 2026, UTC: 3,002 calendar days": where the line wraps, the count keeps its
// words with it.
QString count_kept_whole(QString line)
{
    const qsizetype at = line.lastIndexOf(QLatin1String(": "));
    if (at >= 0)
        line.replace(at + 2, line.size() - at - 2, line.mid(at + 2).replace(QLatin1Char(' '), QChar(0x00A0)));
    return line;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    copied_timer_.setSingleShot(true);
    copied_timer_.setInterval(4000);
    fetched_timer_.setInterval(60'000);
}

void MainWindow::bind()
{
    egress = required_child<QLabel>(this, "egress");
    egress_value = required_child<QLabel>(this, "egress_value");
    bytes_ = required_child<QLabel>(this, "egress_bytes");
    period_ = required_child<QLabel>(this, "egress_period");
    window_ = required_child<QLabel>(this, "egress_window");
    fetched_ = required_child<QLabel>(this, "fetched");
    refresh_button_ = required_child<QToolButton>(this, "refresh_button");
    refresh_cancel_button_ = required_child<QToolButton>(this, "refresh_cancel_button");
    chart_ = required_child<DailyChart>(this, "daily_chart");
    detail_ = required_child<QLabel>(this, "chart_detail");
    copied_ = required_child<QLabel>(this, "copied");
    copy_button_ = required_child<QPushButton>(this, "copy_button");
    logout_button_ = required_child<QPushButton>(this, "logout_button");

    // Leaving the screen ends its refresh first: the form is shown unlocked, and a refresh that
    // came to its end later would bring this screen back.
    connect(logout_button_, &QPushButton::clicked, this, &MainWindow::cancel_refresh);
    connect(logout_button_, &QPushButton::clicked, this, &MainWindow::logOut);
    connect(copy_button_, &QPushButton::clicked, this, &MainWindow::copy);
    connect(refresh_button_, &QToolButton::clicked, this, &MainWindow::refresh);
    connect(refresh_cancel_button_, &QToolButton::clicked, this, &MainWindow::cancel_refresh);
    refresh_cancel_button_->hide();
    auto* refresh_shortcut = new QShortcut(QKeySequence::Refresh, this);
    refresh_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh_shortcut, &QShortcut::activated, refresh_button_, &QToolButton::click);
    connect(chart_, &DailyChart::highlight_changed, this, [this] { detail_->setText(chart_->detail_text()); });
    for (QLabel* label : {egress.data(), bytes_.data(), period_.data(), window_.data(), detail_.data(), fetched_.data(),
                          copied_.data()})
        label->setTextFormat(Qt::PlainText);
    // Room for two lines, so that the chart does not jump as the highlighted bar's text wraps.
    detail_->setMinimumHeight(2 * detail_->fontMetrics().lineSpacing());

    // Esc leads back, as Return does (keyPressEvent).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // While a refresh runs, Esc ends it, as it ends a request on the login screen.
        if (refreshing_)
            cancel_refresh();
        else
            logout_button_->click();
    });
    auto* copy_shortcut = new QShortcut(QKeySequence::Copy, this);
    copy_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copy_shortcut, &QShortcut::activated, this, &MainWindow::copy);

    // The total takes the focus when the screen is entered, so that a screen reader speaks it
    // (its accessible name is the heading and the total), and keyboard users start from it. The
    // exact figure after it holds the lines that explain the total for a screen reader, which
    // reads no label's description.
    egress_value->setFocusPolicy(Qt::StrongFocus);
    bytes_->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(egress_value, bytes_);
    setTabOrder(bytes_, chart_);
    setTabOrder(chart_, refresh_button_);
    setTabOrder(refresh_button_, refresh_cancel_button_);
    setTabOrder(refresh_cancel_button_, copy_button_);
    setTabOrder(copy_button_, logout_button_);
    if (auto* about = findChild<QToolButton*>("result_about_button"))
        setTabOrder(logout_button_, about);

    // "Copied" keeps its place while hidden, so that nothing moves when it shows.
    QSizePolicy policy = copied_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    copied_->setSizePolicy(policy);
    copied_->setAccessibleName(copied_->text());
    copied_->hide();
    connect(&copied_timer_, &QTimer::timeout, copied_, &QLabel::hide);
    connect(&fetched_timer_, &QTimer::timeout, this, [this] {
        // While a refresh runs, the line is its progress.
        if (!refreshing_)
            show_fetched();
    });
}

void MainWindow::on_enter()
{
    const ResultFigures& f = figures_;
    egress->setText(QStringLiteral("Egress Volume for last ") + egress_days + QStringLiteral(" day(s) "));
    egress_value->setText(egress_size);
    // The heading's count follows its own rule; the heading says where it comes from to whoever asks.
    const QString count_rule = day_count_line(f.basis);
    egress->setToolTip(count_rule);
    egress->setAccessibleDescription(count_rule);
    // The heading's own text ends with a blank; what a screen reader says of it need not.
    egress->setAccessibleName(egress->text().trimmed());
    bytes_->setText(exact_bytes(f.series.total));
    const QString period = period_line(f.series);
    period_->setText(count_kept_whole(period));
    window_->setText(window_line(f.basis, f.series));
    chart_->set_series(f.series);
    detail_->setText(chart_->detail_text());
    // What a screen reader speaks as the focus lands on the total: the heading and the total; on
    // the exact figure after it, that figure and the lines that explain it.
    egress_value->setAccessibleName(egress->accessibleName() + QStringLiteral(": ") + egress_size);
    bytes_->setAccessibleName(bytes_->text() + QStringLiteral(". ") + spoken(period) + QStringLiteral(". ") +
                              window_->text() + QStringLiteral(". ") + count_rule);
    show_fetched();
    fetched_timer_.start();
    copied_timer_.stop();
    copied_->hide();
    // After a refresh the focus stays on Refresh, and a screen reader hears the figures anew;
    // after a query the focus starts on the total, which speaks them.
    if (!refresh_button_->hasFocus())
        egress_value->setFocus();
    if (shown_)
        announce(this, egress_value->accessibleName() + QStringLiteral(". ") + fetched_->text());
    shown_ = true;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Return leads back from anywhere but a button, which it presses (the application sees to
    // that). Not as a shortcut: Qt matches shortcuts before a screen reader has had the key, and
    // keypad Enter (Qt::Key_Enter) is Orca's Where Am I.
    if (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) {
        logout_button_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    shown_ = false;
    fetched_timer_.stop();
    QWidget::hideEvent(event);
}

void MainWindow::show_fetched()
{
    fetched_->setText(figures_.fetched.isValid() ? fetched_line(figures_.fetched, QDateTime::currentDateTime())
                                                 : QString());
}

void MainWindow::refresh()
{
    if (!refreshing_)
        emit refresh_requested();
}

void MainWindow::cancel_refresh()
{
    if (refreshing_)
        emit cancel_requested();
}

void MainWindow::fetch_busy(bool busy)
{
    // A query from the form ends by switching here, and is no refresh of this screen.
    if (busy == refreshing_ || (busy && !isVisible()))
        return;
    refreshing_ = busy;
    if (busy) {
        show_refresh_progress(FetchProgress{});
        setCursor(Qt::BusyCursor);
    } else {
        show_fetched();
        fetched_->setToolTip(QString());
        fetched_->setAccessibleDescription(QString());
        unsetCursor();
    }
    // Cancel takes Refresh's place, and the focus with it, so that the key that started the
    // refresh can end it; once it is over, Refresh comes back where Cancel was.
    QWidget* focused = focusWidget();
    const bool focus_on_row = !focused || focused == refresh_button_ || focused == refresh_cancel_button_;
    refresh_cancel_button_->setVisible(busy);
    refresh_button_->setVisible(!busy);
    if (focus_on_row && isVisible())
        (busy ? refresh_cancel_button_ : refresh_button_)->setFocus();
    // The line beside Refresh says so; a screen reader, its focus elsewhere, is told.
    if (busy)
        announce(this, fetched_->text());
}

void MainWindow::fetch_progress(const FetchProgress& progress)
{
    if (refreshing_)
        show_refresh_progress(progress);
}

// A large account takes a while to come again: the line says how far it has come. The login
// screen's whole progress line does not fit beside Refresh, so the line gives the share (or the
// bytes so far) and its tooltip and description the rest.
void MainWindow::show_refresh_progress(const FetchProgress& progress)
{
    QString text = QStringLiteral("Fetching the records again\u2026");
    if (const int percent = progress_percent(progress); percent >= 0)
        text += QStringLiteral(" %1 %").arg(percent);
    else if (progress.received > 0)
        text += u' ' + size_text(progress.received);
    fetched_->setText(text);
    const QString line = progress_text(progress);
    fetched_->setToolTip(line);
    fetched_->setAccessibleDescription(line);
}

void MainWindow::logOut()
{
    sm->set_current(QStringLiteral("login"));
}

void MainWindow::copy()
{
    QGuiApplication::clipboard()->setText(
        copy_text(egress_size, egress_days, figures_.basis, figures_.series, figures_.fetched));
    // Hidden and shown again, so that a second copy is announced as well.
    copied_->hide();
    copied_->show();
    QAccessibleEvent alert(copied_.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    copied_timer_.start();
}

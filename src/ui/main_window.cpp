#include "ui/main_window.h"

#include "ui/daily_chart.h"
#include "ui/egress_meter_app.h"
#include "ui/egress_text.h"
#include "ui/required_child.h"
#include "ui/window_manager.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace {

// The chart reads as a chart, and "Copied" as an alert: screen readers speak an alert when it
// appears, wherever the focus is.
QAccessibleInterface* accessible_of(const QString& class_name, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (class_name == QLatin1String("DailyChart"))
        return new QAccessibleWidget(widget, QAccessible::Chart);
    if (class_name == QLatin1String("QLabel") && widget->objectName() == QLatin1String("copied"))
        return new QAccessibleWidget(widget, QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {}

void MainWindow::bind()
{
    static const bool factory_installed = (QAccessible::installFactory(accessible_of), true);
    (void)factory_installed;

    egress = required_child<QLabel>(this, "egress");
    egress_value = required_child<QLabel>(this, "egress_value");
    bytes_ = required_child<QLabel>(this, "egress_bytes");
    period_ = required_child<QLabel>(this, "egress_period");
    chart_ = required_child<DailyChart>(this, "daily_chart");
    detail_ = required_child<QLabel>(this, "chart_detail");
    copied_ = required_child<QLabel>(this, "copied");
    copy_button_ = required_child<QPushButton>(this, "copy_button");
    logout_button_ = required_child<QPushButton>(this, "logout_button");

    connect(logout_button_, &QPushButton::clicked, this, &MainWindow::logOut);
    connect(copy_button_, &QPushButton::clicked, this, &MainWindow::copy);
    connect(chart_, &DailyChart::highlight_changed, this, [this] { detail_->setText(chart_->detail_text()); });
    for (QLabel* label : {bytes_.data(), period_.data(), detail_.data(), copied_.data()})
        label->setTextFormat(Qt::PlainText);
    // Room for two lines, so that the chart does not jump as the highlighted bar's text wraps.
    detail_->setMinimumHeight(2 * detail_->fontMetrics().lineSpacing());

    // Return on a focused button presses it (the application sees to that); elsewhere on this
    // screen, Return and Esc lead back.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, logout_button_, &QPushButton::click);
    }
    auto* copy_shortcut = new QShortcut(QKeySequence::Copy, this);
    copy_shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copy_shortcut, &QShortcut::activated, this, &MainWindow::copy);

    setTabOrder(chart_, copy_button_);
    setTabOrder(copy_button_, logout_button_);

    // "Copied" keeps its place while hidden, so that nothing moves when it shows.
    QSizePolicy policy = copied_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    copied_->setSizePolicy(policy);
    copied_->setAccessibleName(copied_->text());
    copied_->hide();
    copied_timer_ = new QTimer(this);
    copied_timer_->setSingleShot(true);
    copied_timer_->setInterval(4000);
    connect(copied_timer_, &QTimer::timeout, copied_, &QLabel::hide);
}

void MainWindow::on_enter()
{
    egress->setText(QStringLiteral("Egress Volume for last ") + egress_days + QStringLiteral(" day(s) "));
    egress_value->setText(egress_size);
    bytes_->setText(exact_bytes(egress_series.total));
    period_->setText(period_line(egress_series));
    chart_->set_series(egress_series);
    detail_->setText(chart_->detail_text());
    copied_timer_->stop();
    copied_->hide();
    logout_button_->setFocus();
}

void MainWindow::logOut()
{
    sm->set_current(QStringLiteral("login"));
}

void MainWindow::copy()
{
    QGuiApplication::clipboard()->setText(copy_text(egress_size, egress_days, egress_series));
    // Hidden and shown again, so that a second copy is announced as well.
    copied_->hide();
    copied_->show();
    QAccessibleEvent alert(copied_.data(), QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    copied_timer_->start();
}

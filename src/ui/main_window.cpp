#include "ui/main_window.h"

#include "ui/egress_meter_app.h"
#include "ui/required_child.h"
#include "ui/window_manager.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {}

void MainWindow::bind()
{
    egress = required_child<QLabel>(this, "egress");
    egress_value = required_child<QLabel>(this, "egress_value");
    auto* button = required_child<QPushButton>(this, "logout_button");
    connect(button, &QPushButton::clicked, this, &MainWindow::logOut);
    // Outside dialogs Return does not press a focused button; on this screen it, and Esc, lead back.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    }
}

void MainWindow::on_enter()
{
    egress->setText(QStringLiteral("Egress Volume for last ") + egress_days + QStringLiteral(" day(s) "));
    egress_value->setText(egress_size);
    if (auto* button = findChild<QPushButton*>("logout_button"))
        button->setFocus();
}

void MainWindow::logOut()
{
    sm->set_current(QStringLiteral("login"));
}

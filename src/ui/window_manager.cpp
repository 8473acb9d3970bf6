#include "ui/window_manager.h"

#include <QMetaObject>

WindowManager::WindowManager(QWidget* parent) : QStackedWidget(parent) {}

QString WindowManager::current() const
{
    return currentWidget() ? currentWidget()->objectName() : QString();
}

QWidget* WindowManager::screen(const QString& name) const
{
    for (int i = 0; i < count(); ++i)
        if (widget(i)->objectName() == name)
            return widget(i);
    return nullptr;
}

bool WindowManager::set_current(const QString& name)
{
    QWidget* next = screen(name);
    if (!next)
        return false;
    setCurrentWidget(next);
    // Screens are plain widgets of their own classes; on_enter is found by name, not by a base class.
    if (next->metaObject()->indexOfMethod("on_enter()") >= 0)
        QMetaObject::invokeMethod(next, "on_enter", Qt::DirectConnection);
    return true;
}

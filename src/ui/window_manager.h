#pragma once

#include <QStackedWidget>
#include <QString>

// The screen manager: holds the named screens (a screen's name is its object name), shows one at
// a time and runs the on_enter() of the screen it switches to.
class WindowManager : public QStackedWidget {
    Q_OBJECT

public:
    explicit WindowManager(QWidget* parent = nullptr);

    QString current() const;
    // Returns false, and changes nothing, when there is no screen of that name.
    bool set_current(const QString& name);
    QWidget* screen(const QString& name) const;
};

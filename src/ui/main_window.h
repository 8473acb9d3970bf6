#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

// The result screen, "main": shows the values the login screen published last.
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

    // Finds this screen's widgets in the loaded layout; throws std::runtime_error naming any that
    // is missing.
    void bind();

    Q_INVOKABLE void on_enter();
    static void logOut();
};

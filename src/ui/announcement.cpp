#include "ui/announcement.h"

#include <QLabel>
#include <QTimer>
#include <QWidget>

void announce(QWidget* anywhere, const QString& text)
{
    QWidget* window = anywhere->window();
    const QString name = QStringLiteral("announcement");
    auto* line = window->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    if (!line) {
        line = new QLabel(window);
        line->setObjectName(name);
        line->setTextFormat(Qt::PlainText);
        line->setGeometry(0, 0, 0, 0);
        auto* timer = new QTimer(line);
        timer->setSingleShot(true);
        timer->setInterval(5000);
        QObject::connect(timer, &QTimer::timeout, line, &QLabel::hide);
    }
    // Shown anew each time: a screen reader speaks a notification as it appears.
    line->hide();
    line->setText(text);
    line->setAccessibleName(text);
    line->show();
    line->findChild<QTimer*>()->start();
}

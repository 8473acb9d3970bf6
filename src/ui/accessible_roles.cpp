#include "ui/accessible_roles.h"

#include "ui/chart_accessible.h"
#include "ui/daily_chart.h"
#include "ui/line_edit_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QWidget>

namespace {

QAccessibleInterface* accessible_of(const QString& class_name, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // Qt 6.4's bridge to the Linux accessibility bus hands the Chart role on as a mere filler,
    // which screen readers skip; a list of bars they read, and move through.
    if (class_name == QLatin1String("DailyChart"))
        return new ChartAccessible(static_cast<DailyChart*>(widget));
    // Qt exposes a plain QFrame (the screens' cards) as a "frame", the role of a top-level window;
    // Orca then takes the card for a window of its own that is never active and drops every focus
    // change inside it. A group of controls is what it is.
    if (class_name == QLatin1String("QFrame"))
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    if (class_name == QLatin1String("QLineEdit"))
        return new LineEditAccessible(static_cast<QLineEdit*>(widget));
    // Screen readers speak an alert when it appears, wherever the focus is: the popup's title and
    // message, as for a message box.
    if (class_name == QLatin1String("QDialog") && widget->objectName() == QLatin1String("invalid_popup"))
        return new QAccessibleWidget(widget, QAccessible::AlertMessage);
    // A line that tells of something done ("Copied"): Orca speaks a notification as it is shown,
    // wherever the focus is; it presents an alert only as a window of its own.
    if (class_name == QLatin1String("QLabel") &&
        (widget->objectName() == QLatin1String("copied") || widget->objectName() == QLatin1String("announcement")))
        return new QAccessibleWidget(widget, QAccessible::Notification);
    return nullptr;
}

} // namespace

void install_accessible_roles()
{
    static const bool installed = (QAccessible::installFactory(accessible_of), true);
    (void)installed;
}

#include "ui/accessible_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

QAccessibleInterface* accessible_of(const QString& class_name, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    // Qt 6.4's bridge to the Linux accessibility bus hands the Chart role on as a mere filler,
    // which screen readers skip; a picture they read, with its name and description.
    if (class_name == QLatin1String("DailyChart"))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    // Screen readers speak an alert when it appears, wherever the focus is: the popup's title and,
    // from its description, its message, as for a message box.
    if ((class_name == QLatin1String("QLabel") && widget->objectName() == QLatin1String("copied")) ||
        (class_name == QLatin1String("QDialog") && widget->objectName() == QLatin1String("invalid_popup")))
        return new QAccessibleWidget(widget, QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

void install_accessible_roles()
{
    static const bool installed = (QAccessible::installFactory(accessible_of), true);
    (void)installed;
}

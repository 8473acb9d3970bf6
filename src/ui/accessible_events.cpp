#include "ui/accessible_events.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>

namespace {

QAccessible::UpdateHandler next_handler = nullptr;
void on_update(QAccessibleEvent* event);
// A line edit whose focus was reported as it came (FocusBeforeCaret); Qt's own report follows.
QPointer<QObject> focus_reported_early;

// A screen reader, or a handler installed before this one (a test's), hears what is reported.
bool listened()
{
    return next_handler || QAccessible::isActive();
}

// Qt hands an event to the platform's accessibility bridge only while no handler is installed.
void deliver(QAccessibleEvent* event)
{
    if (next_handler) {
        next_handler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&on_update);
}

// The text as the field paints it: a mask character for each one (nothing at all for NoEcho). Qt
// sends the characters themselves over the accessibility bus, and Orca speaks them as they are typed.
QString masked(const QLineEdit& edit, const QString& text)
{
    if (edit.echoMode() == QLineEdit::NoEcho)
        return {};
    const QChar mask(edit.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, &edit));
    return QString(text.size(), mask);
}

void on_update(QAccessibleEvent* event)
{
    if (!listened())
        return;
    if (event->type() == QAccessible::Focus) {
        // Reported twice, Orca keeps the later report and passes over the earlier as a duplicate.
        const bool repeat = focus_reported_early && event->object() == focus_reported_early;
        focus_reported_early = nullptr;
        if (repeat)
            return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        // A label shown as a notification has no text interface (accessible_roles.cpp), and Qt 6.8
        // warns of each text event it sends for one.
        if (QAccessibleInterface* source = event->accessibleInterface(); !source || !source->textInterface())
            return;
        break;
    default:
        break;
    }
    auto* edit = qobject_cast<QLineEdit*>(event->object());
    if (!edit)
        return deliver(event);
    // A field drops its selection as the focus leaves it, and Orca says "unselected" of it
    // whatever has the focus: the caret and selection of a field without the focus stay its own.
    if ((event->type() == QAccessible::TextSelectionChanged || event->type() == QAccessible::TextCaretMoved) &&
        !edit->hasFocus())
        return;
    if (edit->echoMode() == QLineEdit::Normal)
        return deliver(event);
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* text = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent hidden(edit, text->changePosition(), masked(*edit, text->textInserted()));
        hidden.setCursorPosition(text->cursorPosition());
        return deliver(&hidden);
    }
    case QAccessible::TextRemoved: {
        const auto* text = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent hidden(edit, text->changePosition(), masked(*edit, text->textRemoved()));
        hidden.setCursorPosition(text->cursorPosition());
        return deliver(&hidden);
    }
    case QAccessible::TextUpdated: {
        const auto* text = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent hidden(edit, text->changePosition(), masked(*edit, text->textRemoved()),
                                          masked(*edit, text->textInserted()));
        hidden.setCursorPosition(text->cursorPosition());
        return deliver(&hidden);
    }
    default:
        return deliver(event);
    }
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
// QLineEdit moves its caret while it handles FocusIn (Tab selects its text), and Qt reports the
// focus only after FocusIn: over AT-SPI the caret event comes first. Orca 43 then makes the field
// its focus silently, and the focus event that follows is for what it already has, so a field
// entered by Tab is not spoken. The focus is reported as FocusIn arrives, before the caret, and
// Qt's own report after FocusIn is left out.
class FocusBeforeCaret : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && listened() && qobject_cast<QLineEdit*>(watched)) {
            QAccessibleEvent focus(watched, QAccessible::Focus);
            on_update(&focus);
            focus_reported_early = watched;
        }
        return QObject::eventFilter(watched, event);
    }
};
#endif

} // namespace

bool kept_by_screen_reader(const QEvent* event)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::KeypadModifier) || !QAccessible::isActive())
        return false;
    const int k = key->key();
    return !((k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Period || k == Qt::Key_Comma);
#else
    // Elsewhere a screen reader takes its keys before any program sees them.
    Q_UNUSED(event);
    return false;
#endif
}

void install_accessible_events()
{
    static const bool installed = [] {
        next_handler = QAccessible::installUpdateHandler(&on_update);
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
        qApp->installEventFilter(new FocusBeforeCaret(qApp));
#endif
        return true;
    }();
    (void)installed;
}

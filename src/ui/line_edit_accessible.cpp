/*
 * Presents a QLineEdit to assistive tools as a widget with a text and an editable text interface,
 * which interface_cast hands out. Nothing is cached: calls read the widget or change it directly,
 * so its content, cursor and selection are the only state. shown() decides what the text reads
 * give: outside the Normal echo mode they return an empty string, while the value is the mask the
 * field paints. Ranges run from a start offset up to, but not including, the end offset.
 */
#include "ui/line_edit_accessible.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

LineEditAccessible::LineEditAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

QLineEdit* LineEditAccessible::edit() const
{
    // The cast holds because the constructor takes nothing but a QLineEdit.
    return static_cast<QLineEdit*>(widget());
}

bool LineEditAccessible::shown() const
{
    // PasswordEchoOnEdit counts as hidden too, even while the field paints the characters being
    // typed.
    return edit()->echoMode() == QLineEdit::Normal;
}

void* LineEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The casts matter: with several base classes each interface lies at its own address inside
    // the object, and a plain `this` turned into void* would lead the caller to the wrong one.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString LineEditAccessible::text(QAccessible::Text t) const
{
    QString text;
    if (t == QAccessible::Value) {
        // A NoEcho field matches neither branch, so that not even the length of a mask is given;
        // its value is left to the base class.
        if (shown())
            text = edit()->text();
        else if (edit()->echoMode() != QLineEdit::NoEcho)
            text = edit()->displayText();
    }
    if (text.isEmpty())
        text = QAccessibleWidget::text(t);
    // The placeholder serves as description only where the base class has none to give.
    if (text.isEmpty() && t == QAccessible::Description)
        text = edit()->placeholderText();
    return text;
}

void LineEditAccessible::setText(QAccessible::Text t, const QString& text)
{
    if (t != QAccessible::Value)
        return QAccessibleWidget::setText(t, text);
    // validate() takes its text by reference and may alter it, hence the copy, which is also what
    // gets set. Intermediate input is refused as well: with an integer range of 10 to 99, "5"
    // changes nothing.
    QString value = text;
    int at = 0;
    if (edit()->validator() && edit()->validator()->validate(value, at) != QValidator::Acceptable)
        return;
    edit()->setText(value);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (edit()->isReadOnly())
        state.readOnly = true;
    else
        state.editable = true;
    state.passwordEdit = !shown();
    state.selectableText = true;
    return state;
}

void LineEditAccessible::selection(int selection_index, int* start_offset, int* end_offset) const
{
    *start_offset = *end_offset = 0;
    // A line edit has at most one selection, at index 0; any other index reports the empty range 0
    // to 0.
    if (selection_index != 0 || !edit()->hasSelectedText())
        return;
    *start_offset = edit()->selectionStart();
    *end_offset = edit()->selectionEnd();
}

int LineEditAccessible::selectionCount() const
{
    return edit()->hasSelectedText() ? 1 : 0;
}

void LineEditAccessible::addSelection(int start_offset, int end_offset)
{
    // With room for a single selection, adding one replaces the one before.
    setSelection(0, start_offset, end_offset);
}

void LineEditAccessible::removeSelection(int selection_index)
{
    if (selection_index == 0)
        edit()->deselect();
}

void LineEditAccessible::setSelection(int selection_index, int start_offset, int end_offset)
{
    // QLineEdit wants a start and a length, not two ends: offsets 3 and 7 become start 3, length
    // 4.
    if (selection_index == 0)
        edit()->setSelection(start_offset, end_offset - start_offset);
}

int LineEditAccessible::cursorPosition() const
{
    return edit()->cursorPosition();
}

void LineEditAccessible::setCursorPosition(int position)
{
    edit()->setCursorPosition(position);
}

QString LineEditAccessible::text(int start_offset, int end_offset) const
{
    // A reversed range must stop here: offsets 5 and 4 would give mid() a length of -1, which it
    // reads as "up to the end".
    if (!shown() || start_offset > end_offset)
        return {};
    return edit()->text().mid(start_offset, end_offset - start_offset);
}

QString LineEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                                             int* end_offset) const
{
    if (!shown()) {
        *start_offset = *end_offset = -1;
        return {};
    }
    // An offset of -2 stands for the cursor. The base class then looks for the boundary, a job
    // shared with the two methods below.
    return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, boundary, start_offset,
                                                      end_offset);
}

QString LineEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                                            int* end_offset) const
{
    if (!shown()) {
        *start_offset = *end_offset = -1;
        return {};
    }
    return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, boundary, start_offset,
                                                     end_offset);
}

QString LineEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                                         int* end_offset) const
{
    if (!shown()) {
        *start_offset = *end_offset = -1;
        return {};
    }
    return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, boundary, start_offset,
                                                  end_offset);
}

int LineEditAccessible::characterCount() const
{
    return int(edit()->text().size());
}

QRect LineEditAccessible::characterRect(int offset) const
{
    // The painted text is measured, so a masked field gives the places of its mask characters, and
    // a NoEcho field, which paints none, gives an empty rectangle.
    const QString shown_text = edit()->displayText();
    if (offset < 0 || offset >= shown_text.size())
        return {};
    // Where the style lays out the text; a field scrolled sideways is taken as not scrolled.
    QStyleOptionFrame option;
    option.initFrom(edit());
    option.rect = edit()->contentsRect();
    const QRect area =
        edit()->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit()) - edit()->textMargins();
    const QFontMetrics metrics(edit()->font());
    const int x = area.left() + metrics.horizontalAdvance(shown_text.left(offset));
    // The line is centred vertically: in an area 24 high, a font 18 high starts 3 below the top.
    const QRect local(x, area.top() + (area.height() - metrics.height()) / 2,
                      metrics.horizontalAdvance(shown_text.at(offset)), metrics.height());
    return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
}

int LineEditAccessible::offsetAtPoint(const QPoint& point) const
{
    // The point comes in screen coordinates, the kind characterRect gives out.
    return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
}

void LineEditAccessible::scrollToSubstring(int start_index, int end_index)
{
    // The order counts: each move scrolls the field to the cursor, so the start, coming last,
    // stays in view when the range is too wide to fit. The cursor is left at the start.
    edit()->setCursorPosition(end_index);
    edit()->setCursorPosition(start_index);
}

QString LineEditAccessible::attributes(int offset, int* start_offset, int* end_offset) const
{
    // No attributes, in one run over the whole text.
    const int count = characterCount();
    // The offset just after the last character is valid, as the cursor can stand there: for "30",
    // offsets 0 to 2 all get the run 0 to 2, and 3 gets -1.
    if (offset < 0 || offset > count) {
        *start_offset = *end_offset = -1;
        return {};
    }
    *start_offset = 0;
    *end_offset = count;
    return {};
}

void LineEditAccessible::deleteText(int start_offset, int end_offset)
{
    // This and the two edits below rebuild the whole text and set it again, which moves the cursor
    // to the end and clears the undo history.
    edit()->setText(edit()->text().remove(start_offset, end_offset - start_offset));
}

void LineEditAccessible::insertText(int offset, const QString& text)
{
    // An offset past the end makes QString pad the gap with spaces.
    edit()->setText(edit()->text().insert(offset, text));
}

void LineEditAccessible::replaceText(int start_offset, int end_offset, const QString& text)
{
    edit()->setText(edit()->text().replace(start_offset, end_offset - start_offset, text));
}

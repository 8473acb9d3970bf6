#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

class QLineEdit;

// What screen readers meet of a QLineEdit: Qt's own interface, as Qt 6.4 makes it, but for two
// faults. Its text attributes come in a run of no length at each offset, where a run holds the
// offset, and Orca 43 builds the line it speaks from those runs: on the focus it left the last
// character out ("DEMO-ACCESS-KEY-" for DEMO-ACCESS-KEY-1, "3" for 30). And a field that hides
// its text gives its value as asterisks, not as the mask it paints.
class LineEditAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* edit);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QAccessible::State state() const override;

    void selection(int selection_index, int* start_offset, int* end_offset) const override;
    int selectionCount() const override;
    void addSelection(int start_offset, int end_offset) override;
    void removeSelection(int selection_index) override;
    void setSelection(int selection_index, int start_offset, int end_offset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start_offset, int end_offset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                             int* end_offset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                            int* end_offset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start_offset,
                         int* end_offset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int start_index, int end_index) override;
    QString attributes(int offset, int* start_offset, int* end_offset) const override;

    void deleteText(int start_offset, int end_offset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int start_offset, int end_offset, const QString& text) override;

private:
    QLineEdit* edit() const;
    // Whether the field shows its text as typed; otherwise none of it is handed out.
    bool shown() const;
};

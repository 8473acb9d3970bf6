#pragma once

#include <QString>

class QDialog;
class QWidget;

// Opens the "Invalid Form data" popup over `screen`, window-modal, and returns at once; the popup
// is deleted when closed. Its size is fixed from the screen's (width half the screen's height,
// height half its width). The text is shown as plain text, may break inside words too wide for a
// line, scrolls when it is too long, and copies exactly as given.
QDialog* open_error_popup(QWidget* screen, const QString& text);

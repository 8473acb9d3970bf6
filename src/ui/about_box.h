#pragma once

#include <QString>

class QDialog;
class QWidget;

// What a user can quote in a support request: the program's version, Qt's, the TLS library in
// use, the billing service this build talks to (from its base address; empty: none) and the OS.
QString about_text(const QString& billing_base_url);

// Opens the About box over `parent`, made now and deleted when closed. Its Copy button puts
// about_text() on the clipboard.
QDialog* open_about_box(QWidget* parent, const QString& billing_base_url);

#pragma once

#include <QString>

class QWidget;

// Says `text` to a screen reader at once, wherever the focus is: what a sighted user sees happen
// without the focus moving ("Cancelled", a refresh's end, how far a request has come). Qt 6.4 has
// no announcement of its own; this shows a line without size on the window of `anywhere`, which
// Orca speaks as a notification ("notification Cancelled") as it appears. Nothing is drawn. On
// Windows it raises a UI Automation notification as well, which Narrator and NVDA speak.
void announce(QWidget* anywhere, const QString& text);

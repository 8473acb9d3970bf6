#pragma once

// What screen readers are told as the screens change, mended where Qt 6.4 tells them wrong:
// - a line edit that hides its text (the secret key) reports its typed, deleted and replaced text
//   as mask characters, as it paints it; Qt sends the characters themselves over the
//   accessibility bus, and Orca speaks them as they are typed;
// - a line edit without the focus keeps its caret and selection to itself: Qt reports the
//   selection it drops as the focus leaves, and Orca says "unselected" of a field no longer used;
// - on Linux, a line edit taking the focus reports the focus before its caret moves; Qt sends the
//   caret first, and Orca then takes the field for focused without saying so.
// Installed once by the application object.
void install_accessible_events();

class QEvent;

// Whether `event` is a key that a screen reader keeps for itself while one listens on the Linux
// accessibility bus: the keypad's keys but its digits and separators (Orca's Where Am I on keypad
// Enter, its review keys). Qt 6.4 hands a key to the program anyway once the screen reader has not
// answered within 100 ms, as happens on a busy machine; the program then lets such a key do
// nothing.
bool kept_by_screen_reader(const QEvent* event);

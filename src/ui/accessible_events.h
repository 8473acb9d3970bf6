#pragma once

// What screen readers are told as the screens change, mended where Qt 6.4 tells them wrong (each
// mend says why in accessible_events.cpp): a hidden text's edits as mask characters, no caret or
// selection of a field without the focus, and on Linux the focus before the caret. Installed once
// by the application object.
void install_accessible_events();

class QEvent;

// Whether `event` is a key that a screen reader keeps for itself while one listens on the Linux
// accessibility bus: the keypad's keys but its digits and separators (Orca's Where Am I on keypad
// Enter, its review keys). Qt 6.4 hands a key to the program anyway once the screen reader has not
// answered within 100 ms, as happens on a busy machine; the program then lets such a key do
// nothing.
bool kept_by_screen_reader(const QEvent* event);

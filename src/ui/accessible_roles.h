#pragma once

// The roles screen readers meet for this program's own widgets: the chart reads as a picture with
// a description, "Copied" and the error popup as alerts. Installed once by the application object,
// before any widget exists, as a widget's accessible interface is made and kept the first time a
// screen reader asks for it.
void install_accessible_roles();

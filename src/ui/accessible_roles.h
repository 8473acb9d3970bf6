#pragma once

// The roles screen readers meet for this program's own widgets: the cards as groups, the chart as
// a list of its bars, "Copied" and announcements as notifications, the error popup as an alert. Installed once by the
// application object, before any widget exists, as a widget's accessible interface is made and kept the first time a
// screen reader asks for it.
void install_accessible_roles();

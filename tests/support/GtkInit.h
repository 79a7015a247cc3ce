#pragma once

#include <string>

namespace brisvane::test {

// Starts GTK and gtkmm on the display the test runner provides, with a
// private runtime folder of its own; says why on stderr and returns
// false when there is no display.
bool InitGtkOnTestDisplay(int& argc, char**& argv);

// For a test that shows GTK's file chooser, which writes into the user's
// home (the recent files list, its settings folder): HOME names `home`, and
// the XDG user folders lie in it as by default. Call before GTK and GLib
// read them.
void UseHome(const std::string& home);

}  // namespace brisvane::test

#pragma once

namespace brisvane::test {

// Starts GTK and gtkmm on the display the test runner provides, with a
// runtime folder as the programs have one; says why on stderr and returns
// false when there is no display.
bool InitGtkOnTestDisplay(int& argc, char**& argv);

}  // namespace brisvane::test

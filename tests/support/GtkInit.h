#pragma once

namespace brisvane::test {

// Starts GTK and gtkmm on the display the test runner provides; says why on
// stderr and returns false when there is none.
bool InitGtkOnTestDisplay(int& argc, char**& argv);

}  // namespace brisvane::test

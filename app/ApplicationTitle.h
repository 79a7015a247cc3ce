#pragma once

// The application's title, which every box of the program bears.

#include <string>

#include <glibmm/ustring.h>

namespace brisvane {

// Records the executable's path (argv[0]) that the application's title is
// made from.
void SetExecutablePath(const std::string& argv0);

// The application's title: the executable's file name without folder and
// extension (cut at its first full stop), every letter after the first in
// lower case: "Brisvane" for brisvane.
Glib::ustring ApplicationTitle();

}  // namespace brisvane

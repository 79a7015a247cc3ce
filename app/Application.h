#pragma once

#include <string>

#include <gdkmm/pixbuf.h>
#include <glibmm/refptr.h>
#include <glibmm/ustring.h>

namespace brisvane {

// The application's id: also the name of its desktop entry, its metainfo
// and its installed icon.
inline constexpr char kApplicationId[] = "org.brisvane.Brisvane";

// Records the executable's path (argv[0]) that the application's title is
// made from.
void SetExecutablePath(const std::string& argv0);

// The application's title: the executable's file name without folder and
// extension (cut at its first full stop), every letter after the first in
// lower case: "Brisvane" for brisvane.
Glib::ustring ApplicationTitle();

// The program's icon MAINICON (32 x 32), compiled into the executable.
Glib::RefPtr<Gdk::Pixbuf> MainIcon();

// From here on an exception that escapes a signal handler is shown in an
// error box (stop icon, the application's title, the error's text) and the
// program goes on.
void InstallExceptionHandler();

}  // namespace brisvane

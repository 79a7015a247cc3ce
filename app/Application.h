#pragma once

#include <gdkmm/pixbuf.h>
#include <glibmm/refptr.h>

#include "app/ApplicationTitle.h"

namespace brisvane {

// The application's id: also the name of its desktop entry, its metainfo
// and its installed icon.
inline constexpr char kApplicationId[] = "org.brisvane.Brisvane";

// The program's icon MAINICON (32 x 32), compiled into the executable.
Glib::RefPtr<Gdk::Pixbuf> MainIcon();

// From here on an exception that escapes a signal handler is shown in an
// error box (stop icon, the application's title, the error's text) and the
// program goes on.
void InstallExceptionHandler();

}  // namespace brisvane

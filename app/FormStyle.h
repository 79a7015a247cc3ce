#pragma once

#include <glibmm/ustring.h>

namespace Gtk {
class Window;
}

namespace brisvane {

// The designed font: Tahoma where it is installed, the desktop's sans
// otherwise; 8 points either way.
Glib::ustring FormFontFamily(Gtk::Window& window);

// Gives `window` (named "Form1") the designed font and strips the theme's
// padding and minimum sizes that would make the entry, the button and the
// track bar larger than designed.
void ApplyFormStyle(Gtk::Window& window);

}  // namespace brisvane

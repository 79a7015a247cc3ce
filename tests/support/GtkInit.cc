#include "tests/support/GtkInit.h"

#include <cstdio>

#include <gtk/gtk.h>
#include <gtkmm/main.h>

namespace brisvane::test {

bool InitGtkOnTestDisplay(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run the tests under Xvfb (scripts/test.sh does)\n");
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  return true;
}

}  // namespace brisvane::test

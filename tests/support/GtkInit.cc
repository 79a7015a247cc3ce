#include "tests/support/GtkInit.h"

#include <cstdio>

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "app/RuntimeDir.h"

namespace brisvane::test {

bool InitGtkOnTestDisplay(int& argc, char**& argv) {
  // As the programs do: without a session's runtime folder the engine's
  // sandbox would leave its notes in the home the tests were given, and in
  // a session's it leaves them unless they are removed at the end.
  static brisvane::RuntimeDir runtimeDir = brisvane::PrepareRuntimeDir();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run the tests under Xvfb (scripts/test.sh does)\n");
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  return true;
}

}  // namespace brisvane::test

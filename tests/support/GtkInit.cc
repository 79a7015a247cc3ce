#include "tests/support/GtkInit.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "app/RuntimeDir.h"

namespace brisvane::test {

bool InitGtkOnTestDisplay(int& argc, char**& argv) {
  // A private runtime folder, as the programs make one without a session's:
  // the engine's sandbox would leave its notes in the home the tests were
  // given, and the session's folder is the user's, shared with the other
  // test processes that run at the same time.
  unsetenv("XDG_RUNTIME_DIR");
  static brisvane::RuntimeDir runtimeDir = brisvane::PrepareRuntimeDir();
  // The GL driver keeps a cache of its shaders in the user's real home (the
  // one the password file names, whatever HOME says), for the programs the
  // tests start too: no test writes there.
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run the tests under Xvfb (scripts/test.sh does)\n");
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  return true;
}

void UseHome(const std::string& home) {
  setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
    unsetenv(name);
}

}  // namespace brisvane::test

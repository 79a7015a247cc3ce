// Brisvane: saves a whole web page as one JPEG file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib-unix.h>
#include <glib.h>
#include <gtkmm/application.h>
#include <gtkmm/dialog.h>
#include <gtkmm/window.h>

#include "app/Application.h"
#include "app/RuntimeDir.h"
#include "app/Unit1.h"

namespace {

// Ctrl+C in a terminal, or a kill, ends the run as closing the window does,
// so that what the run made is removed; a second one ends it at once.
gboolean OnTerminate(gpointer app) {
  static bool asked = false;
  if (asked) std::exit(EXIT_FAILURE);  // exit() still removes the runtime folder
  asked = true;
  // The window goes first, so that a Save under way knows it is closed and
  // shows nothing more; then an open box or save dialog is answered as if
  // closed by the user.
  if (brisvane::Form1) brisvane::Form1->hide();
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog && dialog->get_visible())
      dialog->response(Gtk::RESPONSE_DELETE_EVENT);
  g_application_quit(G_APPLICATION(app));
  return G_SOURCE_CONTINUE;
}

const char kHelp[] =
    "usage: brisvane [--help | --version]\n"
    "\n"
    "Saves a whole web page as one JPEG file: type an address into the window,\n"
    "pick the JPEG quality (50 to 100) and press 저장 (Save). It takes no other\n"
    "arguments. From a script, brisvane-capture saves pages the same way\n"
    "without a window (brisvane-capture --help, man brisvane-capture).\n"
    "\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n";

// --help and --version answer and end, as a desktop program's do, before
// any window; other arguments are for nobody, as ever. Whether it ended.
bool Answered(int argc, char** argv, int& status) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      status = EXIT_SUCCESS;
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("brisvane %s\n", BRISVANE_VERSION);
      status = EXIT_SUCCESS;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = 0; Answered(argc, argv, status)) return status;

  // Before GTK, D-Bus or the web engine look for it.
  brisvane::RuntimeDir runtimeDir = brisvane::PrepareRuntimeDir();

  brisvane::SetExecutablePath(argv[0] ? argv[0] : "");
  g_set_application_name(brisvane::ApplicationTitle().c_str());

  // Every start is a process and a window of its own. The program takes no
  // arguments: they are not handed on, so none is taken for a file to open.
  auto app = Gtk::Application::create(brisvane::kApplicationId,
                                      Gio::APPLICATION_NON_UNIQUE);
  brisvane::InstallExceptionHandler();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, &OnTerminate, app->gobj());

  app->signal_activate().connect([&app] {
    if (brisvane::Form1) return;
    Gtk::Window::set_default_icon(brisvane::MainIcon());
    brisvane::Form1 = new brisvane::TForm1;
    app->add_window(*brisvane::Form1);
    brisvane::Form1->show();
  });

  // Runs until the main window is closed.
  int status = app->run();

  delete brisvane::Form1;
  brisvane::Form1 = nullptr;
  return status;
}

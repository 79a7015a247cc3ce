// Brisvane: saves a whole web page as one JPEG file.
#include <glib.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include "app/Application.h"
#include "app/Unit1.h"

int main(int, char** argv) {
  brisvane::SetExecutablePath(argv[0] ? argv[0] : "");
  g_set_application_name(brisvane::ApplicationTitle().c_str());

  // Every start is a process and a window of its own. The program takes no
  // arguments: they are not handed on, so none is taken for a file to open.
  auto app = Gtk::Application::create(brisvane::kApplicationId,
                                      Gio::APPLICATION_NON_UNIQUE);
  brisvane::InstallExceptionHandler();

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

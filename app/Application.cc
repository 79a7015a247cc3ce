#include "app/Application.h"

#include <exception>

#include <gio/gio.h>
#include <glib.h>
#include <glibmm/error.h>
#include <glibmm/exceptionhandler.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include "app/Dialogs.h"
#include "app/Resources.h"

namespace brisvane {
namespace {

// The window an error box belongs to: the application's most recently
// focused window, the main window in practice.
Gtk::Window* ErrorBoxParent() {
  GApplication* app = g_application_get_default();
  if (!app || !GTK_IS_APPLICATION(app)) return nullptr;
  GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(app));
  return window ? Glib::wrap(window) : nullptr;
}

// Called by glibmm inside its catch block for whatever escaped a handler.
void ShowEscapedError() {
  Glib::ustring text;
  try {
    throw;
  } catch (const Glib::Error& e) {
    text = e.what();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "알 수 없는 오류가 발생했습니다.";
  }
  try {
    Dialogs().ShowMessage(ErrorBoxParent(), text, MessageKind::Error);
  } catch (...) {
    // The box itself failed: say it where a developer can see it, and go on.
    g_warning("%s", text.c_str());
  }
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> MainIcon() {
  static bool registered = false;
  if (!registered) {
    brisvane_register_resource();
    registered = true;
  }
  return Gdk::Pixbuf::create_from_resource("/org/brisvane/Brisvane/MAINICON.png");
}

void InstallExceptionHandler() {
  static bool installed = false;
  if (installed) return;
  Glib::add_exception_handler(&ShowEscapedError);
  installed = true;
}

}  // namespace brisvane

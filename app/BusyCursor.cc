#include "app/BusyCursor.h"

#include <gdkmm/cursor.h>
#include <gdkmm/display.h>
#include <gdkmm/window.h>

namespace brisvane {
namespace {

// What a window being busy needs to remember, kept on the window itself so
// that guards for the same window share it.
struct Busy {
  int depth = 0;
  Glib::RefPtr<Gdk::Cursor> busy;
  Glib::RefPtr<Gdk::Cursor> before;  // the window's own cursor, put back at the end
  sigc::connection realized;
};

const GQuark kBusyKey = g_quark_from_static_string("brisvane-busy-cursor");

Busy& BusyOf(Gtk::Window& window) {
  auto* busy = static_cast<Busy*>(g_object_get_qdata(G_OBJECT(window.gobj()), kBusyKey));
  if (!busy) {
    busy = new Busy;
    g_object_set_qdata_full(G_OBJECT(window.gobj()), kBusyKey, busy,
                            [](gpointer data) { delete static_cast<Busy*>(data); });
  }
  return *busy;
}

// The theme's "wait" cursor, or its "progress" one, or the core watch.
Glib::RefPtr<Gdk::Cursor> BusyShape(const Glib::RefPtr<Gdk::Display>& display) {
  for (const char* name : {"wait", "progress"})
    if (auto cursor = Gdk::Cursor::create(display, name)) return cursor;
  return Gdk::Cursor::create(display, Gdk::WATCH);
}

// Sets the cursor and sends it to the display now: the work that follows
// may keep the main loop from doing it for a while.
void Show(const Glib::RefPtr<Gdk::Window>& window, const Glib::RefPtr<Gdk::Cursor>& cursor) {
  window->set_cursor(cursor);
  window->get_display()->flush();
}

void Begin(Gtk::Window& window, Busy& busy) {
  Glib::RefPtr<Gdk::Window> gdkWindow = window.get_window();
  if (!gdkWindow) return;
  busy.before = gdkWindow->get_cursor();
  if (!busy.busy) busy.busy = BusyShape(gdkWindow->get_display());
  Show(gdkWindow, busy.busy);
}

}  // namespace

BusyCursor::BusyCursor(Gtk::Window& window) : window_(window) {
  Busy& busy = BusyOf(window_);
  if (busy.depth++ > 0) return;
  Begin(window_, busy);
  // Also when the window gets its GdkWindow only later, or a new one.
  Gtk::Window* target = &window_;
  busy.realized = window_.signal_realize().connect(
      [target] { Begin(*target, BusyOf(*target)); }, true);
}

BusyCursor::~BusyCursor() {
  Busy& busy = BusyOf(window_);
  if (--busy.depth > 0) return;
  busy.realized.disconnect();
  if (Glib::RefPtr<Gdk::Window> gdkWindow = window_.get_window()) Show(gdkWindow, busy.before);
  busy.before.reset();
}

}  // namespace brisvane

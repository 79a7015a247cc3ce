#include "tests/app/AppTestSupport.h"

#include <glib.h>
#include <gtk/gtk.h>

#include "app/SaveDialog.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

bool ScriptedDialogs::RunSaveDialog(Gtk::Window*, SaveDialogSettings& dialog) {
  dialogs.push_back({dialog.FileName, dialog.InitialDir, dialog.Filter, dialog.FilterIndex});
  if (whileOpen) whileOpen();
  if (answers.empty()) return false;
  std::optional<std::string> answer = answers.front();
  answers.pop_front();
  if (!answer) return false;
  dialog.FileName = *answer;
  return true;
}

void ScriptedDialogs::ShowMessage(Gtk::Window* parent, const Glib::ustring& text,
                                  MessageKind kind) {
  messages.push_back({text, kind, parent});
}

bool ScriptedDialogs::AskYesNo(Gtk::Window* parent, const Glib::ustring& text) {
  questions.push_back({text, MessageKind::Plain, parent});
  if (replies.empty()) return false;
  const bool yes = replies.front();
  replies.pop_front();
  return yes;
}

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void ShowAndSettle(Gtk::Window& window) {
  bool drawn = false;
  sigc::connection drawing = window.signal_draw().connect(
      [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
        drawn = true;
        return false;
      },
      false);
  window.show();
  RunUntil([&] { return window.get_mapped(); }, 5000);
  // Given the keyboard focus as on a desktop (Xvfb has no window manager to do it).
  window.present();
  RunUntil([&] { return window.is_active(); }, 2000);
  // Laid out and drawn once.
  RunUntil([&] { return drawn; }, 5000);
  drawing.disconnect();
  Drain();
}

// Tells `window` it has the keyboard focus, as the X server does when it
// gets it; tests on a shared display cannot count on keeping it.
void GiveFocus(Gtk::Window& window) {
  if (window.is_active()) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  GdkDisplay* display = gdk_window_get_display(window.get_window()->gobj());
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void PressKey(Gtk::Window& window, unsigned keyval) {
  GiveFocus(window);
  GdkDisplay* display = gdk_window_get_display(window.get_window()->gobj());
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  event->type = GDK_KEY_RELEASE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  Drain();
}

}  // namespace brisvane::test

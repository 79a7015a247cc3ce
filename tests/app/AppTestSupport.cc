#include "tests/app/AppTestSupport.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <glib.h>
#include <gtk/gtk.h>

#include "app/SaveDialog.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

bool ScriptedDialogs::RunSaveDialog(Gtk::Window*, TSaveDialog& dialog) {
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

TempDir::TempDir() {
  GError* error = nullptr;
  char* made = g_dir_make_tmp("brisvane-app-XXXXXX", &error);
  if (!made) {
    std::string reason = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("cannot make a temporary folder: " + reason);
  }
  path_ = made;
  g_free(made);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

JpegFacts ReadJpeg(const std::string& path) {
  JpegFacts facts;
  const std::string data = ReadWholeFile(path);
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return facts;
  bool frame = false;
  std::size_t at = 2;
  while (at + 4 <= data.size()) {
    if (byte(at) != 0xFF) return facts;
    const unsigned marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::size_t length = (byte(at + 2) << 8) | byte(at + 3);
    if (length < 2 || at + 2 + length > data.size()) return facts;
    const std::size_t payload = at + 4;
    if (marker == 0xDB) facts.quantTables += data.substr(payload, length - 2);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
        length >= 8) {
      facts.height = (byte(payload + 1) << 8) | byte(payload + 2);
      facts.width = (byte(payload + 3) << 8) | byte(payload + 4);
      facts.components = byte(payload + 5);
      frame = true;
    }
    if (marker == 0xDA) {
      facts.valid = frame;
      return facts;
    }
    at += 2 + length;
  }
  return facts;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void ShowAndSettle(Gtk::Window& window) {
  window.show();
  RunUntil([&] { return window.get_mapped(); }, 5000);
  // Given the keyboard focus as on a desktop (Xvfb has no window manager to do it).
  window.present();
  RunUntil([&] { return window.is_active(); }, 2000);
  // Let the first size allocation and drawing happen.
  RunUntil([] { return false; }, 100);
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

#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/ustring.h>
#include <gtkmm/window.h>

#include "app/Dialogs.h"

namespace brisvane::test {

// Answers the program's dialogs in place of a person: the save dialog with
// the next scripted name (or a cancel), message boxes by noting them.
class ScriptedDialogs : public IUserDialogs {
 public:
  struct SaveDialogSeen {
    std::string fileName;
    std::string initialDir;
    Glib::ustring filter;
    int filterIndex = 0;
  };
  struct Message {
    Glib::ustring text;
    MessageKind kind;
    Gtk::Window* parent;
  };

  ScriptedDialogs() { SetDialogs(this); }
  ~ScriptedDialogs() override { SetDialogs(nullptr); }

  // A chosen path, or nullopt for Cancel. With none left, the dialog is cancelled.
  std::deque<std::optional<std::string>> answers;
  std::vector<SaveDialogSeen> dialogs;
  std::vector<Message> messages;
  // Runs while the save dialog "is open", before it is answered.
  std::function<void()> whileOpen;

  bool RunSaveDialog(Gtk::Window* parent, TSaveDialog& dialog) override;
  void ShowMessage(Gtk::Window* parent, const Glib::ustring& text, MessageKind kind) override;
};

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// What a JPEG file says about itself.
struct JpegFacts {
  bool valid = false;  // SOI, a frame header and a scan were found
  int width = 0;
  int height = 0;
  int components = 0;
  // Every DQT segment's payload, in file order.
  std::string quantTables;
};
JpegFacts ReadJpeg(const std::string& path);

bool FileExists(const std::string& path);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& data);

// Shows `window` and runs the main loop until it is mapped and laid out.
void ShowAndSettle(Gtk::Window& window);
// Lets pending events run.
void Drain();

// Sends a key press and release to `window`, as the keyboard would.
void PressKey(Gtk::Window& window, unsigned keyval);

}  // namespace brisvane::test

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

  // Answers to question boxes, in turn: true for Yes. With none left, No.
  std::deque<bool> replies;
  // The questions asked, in turn.
  std::vector<Message> questions;

  bool RunSaveDialog(Gtk::Window* parent, SaveDialogSettings& dialog) override;
  bool AskYesNo(Gtk::Window* parent, const Glib::ustring& text) override;
  void ShowMessage(Gtk::Window* parent, const Glib::ustring& text, MessageKind kind) override;
  void RecordSavedFile(const std::string& path) override { recorded.push_back(path); }

  // The files the program put in the desktop's recent files.
  std::vector<std::string> recorded;
};

// Shows `window` and runs the main loop until it is mapped and laid out.
void ShowAndSettle(Gtk::Window& window);
// Lets pending events run.
void Drain();

// Sends a key press and release to `window`, as the keyboard would.
void PressKey(Gtk::Window& window, unsigned keyval);

}  // namespace brisvane::test

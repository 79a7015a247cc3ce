#pragma once

#include <string>

#include <glibmm/ustring.h>
#include <gtkmm/window.h>

namespace brisvane {

enum class MessageKind {
  Plain,  // the program's own messages: no icon
  Error,  // an error the program reports or did not catch: the stop icon
};

// What the save dialog opens with and what the user chose in it: the
// settings of the save-file dialog component (TSaveDialog), kept between
// saves.
struct SaveDialogSettings {
  // The name as the user chose it (a path); empty before the first save.
  std::string FileName;
  // The folder the dialog opens in; empty for the desktop's default.
  std::string InitialDir;
  // "Text shown|pattern" pairs; this program has one.
  Glib::ustring Filter;
  int FilterIndex = 1;
};

// Every modal dialog the program shows goes through here, so that tests can
// answer them; the program itself always uses GtkDialogs.
class IUserDialogs {
 public:
  virtual ~IUserDialogs() = default;

  // Runs the save dialog modally over `parent`. True with `dialog`'s file
  // name (and filter index) set when the user accepted, false when they
  // cancelled.
  virtual bool RunSaveDialog(Gtk::Window* parent, SaveDialogSettings& dialog) = 0;

  // A modal message box with one OK button, titled with the application's
  // title; returns when it is closed.
  virtual void ShowMessage(Gtk::Window* parent, const Glib::ustring& text,
                           MessageKind kind) = 0;

  // A modal question box with the buttons 예 (Yes) and 아니요 (No), titled
  // with the application's title; true for Yes, false for No or a box
  // closed without an answer.
  virtual bool AskYesNo(Gtk::Window* parent, const Glib::ustring& text) = 0;

  // Adds a file the program has written to the desktop's recently used
  // files. The real dialogs record it in GTK's list (unless the user has
  // turned the list off); others record nothing unless they say so.
  virtual void RecordSavedFile(const std::string& /*path*/) {}
};

// After a successful write of `path` (the completed name, as written): the
// file goes to the recently used files. Never throws.
void RecordSavedFile(const std::string& path);

// The dialogs in use: the real GTK ones unless a test has put its own.
IUserDialogs& Dialogs();
// Puts `dialogs` in use (not owned); null puts the real ones back.
void SetDialogs(IUserDialogs* dialogs);

}  // namespace brisvane

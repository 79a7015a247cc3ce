#pragma once

#include <string>

#include <glibmm/ustring.h>

namespace Gtk {
class Window;
}

namespace brisvane {

// The save-file dialog component: its settings live here between saves; the
// dialog itself is shown by Dialogs() (the real GTK one in the program).
class TSaveDialog {
 public:
  explicit TSaveDialog(Gtk::Window* owner = nullptr) : owner_(owner) {}

  // The name as the user chose it (a path); empty before the first save.
  std::string FileName;
  // The folder the dialog opens in; empty for the desktop's default.
  std::string InitialDir;
  // "Text shown|pattern" pairs; this program has one.
  Glib::ustring Filter;
  int FilterIndex = 1;

  // Shows the dialog modally over the owner. True when the user accepted,
  // with FileName (and FilterIndex) set to their choice.
  bool Execute();

  Gtk::Window* Owner() const { return owner_; }

 private:
  Gtk::Window* owner_;
};

}  // namespace brisvane

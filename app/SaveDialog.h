#pragma once

#include <gtkmm/window.h>

#include "app/Dialogs.h"

namespace brisvane {

// The save-file dialog component: its settings live here between saves; the
// dialog itself is shown by Dialogs() (the real GTK one in the program).
class TSaveDialog : public SaveDialogSettings {
 public:
  explicit TSaveDialog(Gtk::Window* owner = nullptr) : owner_(owner) {}

  // Shows the dialog modally over the owner. True when the user accepted,
  // with FileName (and FilterIndex) set to their choice.
  bool Execute();

  Gtk::Window* Owner() const { return owner_; }

 private:
  Gtk::Window* owner_;
};

}  // namespace brisvane

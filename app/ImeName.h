#pragma once

#include <string>
#include <vector>

#include <glibmm/ustring.h>
#include <sigc++/connection.h>

namespace Gtk {
class Entry;
}

namespace brisvane {

// An edit field's input method name. GTK's input method modules stand for
// the installed input methods: while the field has the focus it uses the
// module of that name, or the one in use at start when none has the name;
// when it loses the focus the start one is back.
class ImeName {
 public:
  ImeName(Gtk::Entry& field, Glib::ustring name);
  ~ImeName();
  ImeName(const ImeName&) = delete;
  ImeName& operator=(const ImeName&) = delete;

  const Glib::ustring& Name() const { return name_; }
  // The module in use when the program started ("" when GTK found none).
  const std::string& StartModule() const { return startModule_; }
  struct Module {
    std::string id;      // "xim"
    Glib::ustring name;  // "X Input Method"
  };
  // The installed modules.
  const std::vector<Module>& Installed() const { return installed_; }

 private:
  void OnFocusIn();
  void OnFocusOut();
  bool Differs() const;
  static bool Named(const Module& module, const Glib::ustring& name);

  Gtk::Entry& field_;
  Glib::ustring name_;
  std::string startModule_;
  Glib::ustring startName_;
  std::vector<Module> installed_;
  sigc::connection focusIn_, focusOut_;
};

}  // namespace brisvane

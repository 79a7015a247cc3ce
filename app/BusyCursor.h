#pragma once

#include <gtkmm/window.h>

namespace brisvane {

// Shows the busy cursor over `window` while it lives, as desktop programs do
// during long work; the normal cursor comes back when it goes, however the
// work ends (an error, an exception). Guards nest: the window stays busy
// until the outermost one goes. A window not yet realized gets the cursor
// when it is. A guard must not outlive its window.
class BusyCursor {
 public:
  explicit BusyCursor(Gtk::Window& window);
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  Gtk::Window& window_;
};

}  // namespace brisvane

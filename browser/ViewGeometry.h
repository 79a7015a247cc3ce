#pragma once

// The view's size: given to the offscreen window at once, inside an X error
// trap, and awaited until the page in the web process has taken it.

#include <gtkmm/offscreenwindow.h>
#include <webkit2/webkit2.h>

#include "browser/EngineCall.h"

namespace brisvane {

class ViewGeometry {
 public:
  ViewGeometry(Gtk::OffscreenWindow& window, WebKitWebView* view) : window_(window), view_(view) {}

  // Gives the view its size request and lays the offscreen window out now.
  // False when the X server refused the window's new surface; the old size
  // is back then, before anything draws on the refused one.
  bool Allocate(int width, int height);

  // Answered once the page reports a viewport of width x height (the new
  // size reaches the web process asynchronously; until then reads and
  // drawing would see the old layout). Its value is true when an image of
  // the page is still loading.
  EngineCall::Pointer AwaitViewport(int width, int height);

 private:
  bool Apply(int width, int height);

  Gtk::OffscreenWindow& window_;
  WebKitWebView* view_;
};

}  // namespace brisvane

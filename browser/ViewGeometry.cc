#include "browser/ViewGeometry.h"

#include <gdk/gdkx.h>

namespace brisvane {

namespace {

// Settles when the page's viewport has the size asked for: on its resize
// event, or found on a short timer should that event not come.
constexpr char kAwaitViewport[] = R"js(
const fits = () => window.innerWidth === width && window.innerHeight === height;
if (!fits()) {
  await new Promise(done => {
    const look = () => {
      if (!fits()) return;
      window.removeEventListener('resize', look);
      clearInterval(timer);
      done();
    };
    window.addEventListener('resize', look);
    const timer = setInterval(look, 10);
  });
}
return Array.prototype.some.call(document.images || [], image => !image.complete);
)js";

}  // namespace

bool ViewGeometry::Apply(int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view_));
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  // An X error that is not trapped ends the process. The offscreen window
  // makes its new surface (an X pixmap) while it is laid out, so lay it out
  // now, inside a trap, rather than later in the main loop.
  if (x11) gdk_x11_display_error_trap_push(display);
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_check_resize(GTK_CONTAINER(window_.gobj()));
  return !x11 || gdk_x11_display_error_trap_pop(display) == 0;
}

bool ViewGeometry::Allocate(int width, int height) {
  int oldWidth = 0;
  int oldHeight = 0;
  gtk_widget_get_size_request(GTK_WIDGET(view_), &oldWidth, &oldHeight);
  if (Apply(width, height)) return true;
  Apply(oldWidth, oldHeight);
  return false;
}

EngineCall::Pointer ViewGeometry::AwaitViewport(int width, int height) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "width", "i", width);
  g_variant_dict_insert(&arguments, "height", "i", height);
  return EngineCall::CallFunction(view_, kAwaitViewport, g_variant_dict_end(&arguments));
}

}  // namespace brisvane

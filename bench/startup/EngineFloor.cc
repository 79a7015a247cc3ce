// The least a cold command that saves a page with this engine can take:
// the engine started as brisvane-capture starts it for one page (no GL in
// this process, the sandbox on, no accessibility bus), one view at the
// desktop size in an offscreen window, the page loaded, and the process
// gone at the page's load event. Nothing is settled, drawn, encoded or
// written. Exits 0 at the load event, 1 when the load fails.
//   engine_floor URL
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/EngineContext.h"
#include "browser/WebBrowser.h"

namespace {

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // As the tool ends: the engine's processes end with our connection.
  std::fflush(stdout);
  _exit(0);
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "failed: %s: %s\n", uri, error->message);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  // The tool's own settings for one page (app/capture/main.cc).
  setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GDK_GL", "disable", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  unsetenv("GDK_GL");
  brisvane::EngineSettings settings;
  settings.withoutGl = true;
  settings.noWindowShown = true;
  std::string error;
  if (!brisvane::SetEngineSettings(settings, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new_with_context(brisvane::SharedContext());
  // Never composited, as the tool's views.
  webkit_settings_set_hardware_acceleration_policy(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_widget_set_size_request(view, 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 1;
}

#include "browser/EngineContext.h"

// Before X11's headers, whose macros (None) would clash with its names.
#include "browser/WebBrowser.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace brisvane {

namespace {

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// Once for the process, before its first context.
void PrepareProcess() {
  static const bool prepared = [] {
    // Glyphs placed at their true advances, as desktop browsers place them:
    // GTK's fallback without a desktop's settings (medium hinting) rounds
    // every advance, and a line of text comes out some 2 % wider or
    // narrower than in a desktop browser, wrapping elsewhere.
    if (GtkSettings* gtk = gtk_settings_get_default())
      g_object_set(gtk, "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", nullptr);
    return true;
  }();
  (void)prepared;
}

WebKitWebContext* NewContext() {
  PrepareProcess();
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryMb);
  // Ended at the limit itself; below it the engine frees what it can.
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  // Looked at often: a page can take gigabytes within a few seconds.
  webkit_memory_pressure_settings_set_poll_interval(memory, 0.5);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* created = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data, "memory-pressure-settings", memory,
                                                  nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_sandbox_enabled(created, TRUE);
  g_signal_connect(created, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  return created;
}

}  // namespace

WebKitWebContext* SharedContext() {
  static WebKitWebContext* const context = NewContext();
  return context;
}

WebKitWebContext* NewPrivateContext(bool ignoreTlsErrors) {
  WebKitWebContext* context = NewContext();
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(context),
      ignoreTlsErrors ? WEBKIT_TLS_ERRORS_POLICY_IGNORE : WEBKIT_TLS_ERRORS_POLICY_FAIL);
  return context;
}

void UseDesktopFonts(WebKitSettings* settings) {
  webkit_settings_set_default_font_family(settings, "Times New Roman");
  webkit_settings_set_serif_font_family(settings, "Times New Roman");
  webkit_settings_set_sans_serif_font_family(settings, "Arial");
}

bool SetEngineSettings(const EngineSettings& settings, std::string& error) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    error = "there is no display";
    return false;
  }
  if (settings.scale != 1) {
    // The views render at the scale of the display's windows; X11 lets a
    // program choose it for its own windows, whatever the desktop's.
    if (!GDK_IS_X11_DISPLAY(display)) {
      error = "a scale other than 1 needs an X display";
      return false;
    }
    gdk_x11_display_set_window_scale(display, settings.scale);
  }
  // The engine gives pages the dark scheme when GTK's theme is dark.
  if (settings.dark)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return true;
}

}  // namespace brisvane

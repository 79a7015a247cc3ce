#include "browser/EngineContext.h"

#include <gtk/gtk.h>

namespace brisvane {

namespace {

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace

WebKitWebContext* SharedContext() {
  static WebKitWebContext* const context = [] {
    // Glyphs placed at their true advances, as desktop browsers place them:
    // GTK's fallback without a desktop's settings (medium hinting) rounds
    // every advance, and a line of text comes out some 2 % wider or
    // narrower than in a desktop browser, wrapping elsewhere.
    if (GtkSettings* gtk = gtk_settings_get_default())
      g_object_set(gtk, "gtk-xft-hinting", 1, "gtk-xft-hintstyle", "hintslight", nullptr);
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
  }();
  return context;
}

void UseDesktopFonts(WebKitSettings* settings) {
  webkit_settings_set_default_font_family(settings, "Times New Roman");
  webkit_settings_set_serif_font_family(settings, "Times New Roman");
  webkit_settings_set_sans_serif_font_family(settings, "Arial");
}

}  // namespace brisvane

#include "browser/EngineContext.h"

namespace brisvane {

namespace {

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace

WebKitWebContext* SharedContext() {
  static WebKitWebContext* const context = [] {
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

}  // namespace brisvane

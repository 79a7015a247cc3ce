#include "browser/EngineContext.h"

// Before X11's headers, whose macros (None) would clash with its names.
#include "browser/BrowserTypes.h"
#include "browser/EventLoop.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Compiled in from browser/theme (glib-compile-resources).
void brisvane_unshown_theme_register_resource();

namespace brisvane {

namespace {

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// The engine's speech synthesizer (Debian's builds link flite) brings a
// voice library whose 31 000 pointers to its own data are looked up by
// name, through every library before it in the search order, each time a
// process loads the engine: half of the dynamic linker's work in each of
// them, some 20 ms. Searched first, they are found at once; its names are
// its own (cst_, cmu_, flite_), so no look-up finds another library's
// symbol than before. The web and network processes get it through
// LD_PRELOAD, with the exact file this process loaded (so do the sandbox's
// helpers, bwrap and xdg-dbus-proxy, at some 4 ms each); brisvane-capture
// lists it first among its own libraries (app/capture/CMakeLists.txt).
constexpr char kLookedUpLibrary[] = "/libflite_cmu_time_awb.so.1";

int FindLoaded(dl_phdr_info* info, std::size_t, void* found) {
  const char* name = info->dlpi_name;
  const std::size_t length = name ? std::strlen(name) : 0;
  constexpr std::size_t tail = sizeof kLookedUpLibrary - 1;
  if (length <= tail || std::strcmp(name + length - tail, kLookedUpLibrary) != 0) return 0;
  *static_cast<std::string*>(found) = name;
  return 1;
}

void SearchLookedUpLibraryFirst() {
  std::string path;
  dl_iterate_phdr(FindLoaded, &path);
  // Not loaded: an engine without it, or a path that would need escaping.
  if (path.empty() || path.find_first_of(": ") != std::string::npos) return;
  const char* given = std::getenv("LD_PRELOAD");
  const std::string preload = given ? given : "";
  if (preload.find(path) != std::string::npos) return;
  // After the user's own, which keep their precedence.
  setenv("LD_PRELOAD", (preload.empty() ? path : preload + ":" + path).c_str(), 1);
}

// GTK finds a built-in theme of this name among the resources, and reads
// the theme named in GTK_THEME when the display's settings are first made.
constexpr char kUnshownTheme[] = "Brisvane-unshown";

// Makes the display's GTK settings with our theme, dark or light, and
// makes them prefer dark when `dark`; false, having done nothing, when the
// user named a theme. The variable is given back at once: the engine's
// processes (which run GTK too) see the environment as it was.
bool UseUnshownTheme(bool dark) {
  if (std::getenv("GTK_THEME")) return false;
  brisvane_unshown_theme_register_resource();
  setenv("GTK_THEME", dark ? (std::string(kUnshownTheme) + ":dark").c_str() : kUnshownTheme, 1);
  GtkSettings* gtk = gtk_settings_get_default();
  // While our theme is named: GTK reads the theme again on this change.
  if (dark && gtk) g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  unsetenv("GTK_THEME");
  return true;
}

}  // namespace

std::string InstalledFile(const std::string& relative) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string folder(self, static_cast<std::size_t>(n));
  // The program's folder's parent, then its parent: bin/brisvane,
  // libexec/brisvane/brisvane-capture, tests/browser/NAME in the build tree.
  folder.erase(folder.rfind('/'));
  for (int up = 0; up < 2 && !folder.empty(); ++up) {
    folder.erase(folder.rfind('/'));
    const std::string file = folder + "/" + relative;
    if (access(file.c_str(), R_OK) == 0) return file;
  }
  return "";
}

namespace {

// The engine's font configuration (browser/fonts.conf): the system's, with
// the faces Chromium chooses for the names pages use. Installed in the data
// folder beside the program's (share/brisvane beside bin and libexec), and
// laid out so in the build tree too; empty when it is not there (the
// engine's own choices then).
std::string FontConfigFile() { return InstalledFile(BRISVANE_DATADIR "/brisvane/fonts.conf"); }

// The web process's part of the program (browser/webprocess): it tells
// the view of the requests the content filters blocked. Beside the tool,
// in libexec/brisvane; the engine looks for it in its folder.
std::string WebProcessFolder() {
  const std::string file = InstalledFile(BRISVANE_LIBEXECDIR "/brisvane/web-process/" BRISVANE_WEB_PROCESS_MODULE);
  return file.empty() ? file : file.substr(0, file.rfind('/'));
}

// The folder the web processes must see it in: their sandbox shows only
// some of the system's folders (/usr/share among them), and the
// environment as it is, FONTCONFIG_FILE with it.
const std::string& FontConfigFolder() {
  static const std::string folder = [] {
    const std::string file = FontConfigFile();
    if (file.empty()) return std::string();
    // The user's own configuration is left as it is; ours may come from
    // the process that started this one (a list's worker).
    const char* given = std::getenv("FONTCONFIG_FILE");
    if (given && file != given) return std::string();
    setenv("FONTCONFIG_FILE", file.c_str(), 1);
    return file.substr(0, file.rfind('/'));
  }();
  return folder;
}

// What SetEngineSettings was given that the contexts take as they are made.
EngineSettings& ProcessSettings() {
  static EngineSettings settings;
  return settings;
}

// libglvnd's list of the EGL vendors' files to load, in place of those installed.
constexpr char kEglVendors[] = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Once for the process, before its first context.
void PrepareProcess() {
  static const bool prepared = [] {
    SearchLookedUpLibraryFirst();
    FontConfigFolder();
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

// EngineSettings::filteringFolder.
std::string& FilteringFolder() {
  static std::string folder;
  return folder;
}

// A session whose data goes to a new folder in the filtering folder,
// removed with the context; null without a filtering folder.
WebKitWebsiteDataManager* FilteringData(std::string& folder) {
  if (FilteringFolder().empty()) return nullptr;
  folder = FilteringFolder() + "/session-XXXXXX";
  if (!g_mkdtemp(folder.data())) return nullptr;
  const std::string data = folder + "/data", cache = folder + "/cache";
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                  data.c_str(), "base-cache-directory", cache.c_str(),
                                                  nullptr));
}

void RemoveFolder(gpointer folder) {
  std::unique_ptr<char, decltype(&g_free)> path(static_cast<char*>(folder), &g_free);
  GFile* root = g_file_new_for_path(path.get());
  // Depth first, links as links.
  std::vector<GFile*> stack{root};
  std::vector<GFile*> folders;
  while (!stack.empty()) {
    GFile* file = stack.back();
    stack.pop_back();
    folders.push_back(file);
    if (GFileEnumerator* entries = g_file_enumerate_children(file, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                              G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr)) {
      while (GFileInfo* info = g_file_enumerator_next_file(entries, nullptr, nullptr)) {
        GFile* child = g_file_get_child(file, g_file_info_get_name(info));
        if (g_file_info_get_file_type(info) == G_FILE_TYPE_DIRECTORY)
          stack.push_back(child);
        else {
          g_file_delete(child, nullptr, nullptr);
          g_object_unref(child);
        }
        g_object_unref(info);
      }
      g_object_unref(entries);
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    g_file_delete(*it, nullptr, nullptr);
    g_object_unref(*it);
  }
}

// The filtering sessions made, each with its folder: ended by
// EndFilteringSessions.
struct FilteringSession {
  WebKitWebsiteDataManager* data;
  std::string folder;
  bool used = false;  // a view was made in it; one never used has nothing to clear (the engine fails)
};
std::vector<FilteringSession>& FilteringSessions() {
  static std::vector<FilteringSession> sessions;
  return sessions;
}

void OnCleared(GObject* data, GAsyncResult* result, gpointer done) {
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(data), result, nullptr);
  ++*static_cast<int*>(done);
}

void MarkUsed(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  for (FilteringSession& session : FilteringSessions())
    if (session.data == data) session.used = true;
}

// A context of one view gone: its folder stays until EndFilteringSessions,
// the network process may still be writing into it.
void EndSession(gpointer folder) {
  for (FilteringSession& session : FilteringSessions()) {
    if (session.folder != static_cast<char*>(folder) || !session.data) continue;
    g_object_unref(session.data);
    session.data = nullptr;
  }
  g_free(folder);
}

WebKitWebContext* NewContext(bool filtering = false) {
  PrepareProcess();
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryMb);
  // Ended at the limit itself; below it the engine frees what it can.
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  // Looked at often: a page can take gigabytes within a few seconds.
  webkit_memory_pressure_settings_set_poll_interval(memory, 0.5);
  std::string folder;
  WebKitWebsiteDataManager* data = filtering ? FilteringData(folder) : nullptr;
  if (!data) data = webkit_website_data_manager_new_ephemeral();
  auto* created = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data, "memory-pressure-settings", memory,
                                                  nullptr));
  const EngineSettings& settings = ProcessSettings();
  if (!settings.proxy.empty()) {
    // For every address, this machine's too: nothing bypasses it.
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(settings.proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  g_object_unref(data);
  if (!folder.empty()) {
    // The cache model stays the browser's: without its memory cache (the
    // document viewer's) what the page's preloading fetched was fetched
    // again, one after the other: a Sphinx page took 0.3 s more.
    // A context of one view goes with it; its folder at the end.
    // Held by the list too: the context may go first.
    FilteringSessions().push_back(
        {WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(webkit_web_context_get_website_data_manager(created))), folder,
         false});
    g_object_set_data_full(G_OBJECT(created), "brisvane-session-folder", g_strdup(folder.c_str()), EndSession);
  }
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_sandbox_enabled(created, settings.sandbox);
  if (!FontConfigFolder().empty())
    webkit_web_context_add_path_to_sandbox(created, FontConfigFolder().c_str(), TRUE);
  g_signal_connect(created, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  static const std::string webProcess = WebProcessFolder();
  if (!webProcess.empty()) webkit_web_context_set_web_extensions_directory(created, webProcess.c_str());
  return created;
}

}  // namespace

WebKitWebContext* SharedContext() {
  static WebKitWebContext* const context = NewContext();
  return context;
}

WebKitWebContext* FilteringContext(bool forView) {
  static WebKitWebContext* const context = FilteringFolder().empty() ? SharedContext() : NewContext(true);
  if (forView) MarkUsed(context);
  return context;
}

bool TellsBlocked(WebKitWebContext* context) {
  return !webkit_website_data_manager_is_ephemeral(webkit_web_context_get_website_data_manager(context));
}

WebKitWebContext* NewPrivateContext(bool ignoreTlsErrors, bool filtering) {
  WebKitWebContext* context = NewContext(filtering);
  MarkUsed(context);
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

void EndFilteringSessions(unsigned limitMs) {
  auto& sessions = FilteringSessions();
  if (sessions.empty()) return;
  // The network process writes a session's data when it comes to it: what
  // it has still to write is written, and then cleared, before the folder
  // goes, or it would make the folder again after it. The count outlives
  // a wait that ends first: an answer may still come.
  auto* done = new int(0);
  int all = 0;
  for (const FilteringSession& session : sessions) {
    if (!session.used || !session.data) continue;
    webkit_website_data_manager_clear(session.data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, OnCleared, done);
    ++all;
  }
  if (RunEventsUntil([&] { return *done == all; }, limitMs)) delete done;
  for (const FilteringSession& session : sessions) {
    RemoveFolder(g_strdup(session.folder.c_str()));
    if (session.data) g_object_unref(session.data);
  }
  sessions.clear();
}

bool SetEngineSettings(const EngineSettings& settings, std::string& error) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    error = "there is no display";
    return false;
  }
  ProcessSettings() = settings;
  if (settings.scale != 1) {
    // The views render at the scale of the display's windows; X11 lets a
    // program choose it for its own windows, whatever the desktop's.
    if (!GDK_IS_X11_DISPLAY(display)) {
      error = "a scale other than 1 needs an X display";
      return false;
    }
    gdk_x11_display_set_window_scale(display, settings.scale);
  }
  FilteringFolder() = settings.filteringFolder;
  const bool themed = settings.noWindowShown && UseUnshownTheme(settings.dark);
  // The engine gives pages the dark scheme when GTK's theme is dark (ours
  // is made dark as it is read).
  if (settings.dark && !themed)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (settings.withoutGl) {
    // The engine sets up EGL in this process once, as its first context
    // is made; with no EGL vendor to load (libglvnd's own setting) it
    // finds none and draws without. The web processes it starts later get
    // the environment back: they need EGL.
    const char* given = std::getenv(kEglVendors);
    const std::string kept = given ? given : "";
    setenv(kEglVendors, "/nonexistent", 1);
    if (settings.filtering) FilteringContext(false);
    else SharedContext();
    if (given)
      setenv(kEglVendors, kept.c_str(), 1);
    else
      unsetenv(kEglVendors);
  }
  return true;
}

}  // namespace brisvane

#include "browser/PagePrint.h"

#include "browser/WebBrowser.h"

#include <gtk/gtkunixprint.h>

#include <glib/gstdio.h>

#include <memory>
#include <vector>

namespace brisvane {

namespace {

template <typename T>
using Owned = std::unique_ptr<T, void (*)(gpointer)>;

template <typename T>
Owned<T> Own(T* object) {
  return Owned<T>(object, g_object_unref);
}

// The name of GTK's "Print to File" printer, which is translated: found by
// its backend. GTK is asked for no other printers first (a network's
// printers may take seconds to list): this process shows no print dialog.
const std::string& FilePrinterName() {
  static const std::string name = [] {
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-print-backends", "file", nullptr);
    std::string found;
    gtk_enumerate_printers(
        [](GtkPrinter* printer, gpointer data) -> gboolean {
          GtkPrintBackend* backend = gtk_printer_get_backend(printer);
          if (!backend || g_strcmp0(G_OBJECT_TYPE_NAME(backend), "GtkPrintBackendFile") != 0) return FALSE;
          *static_cast<std::string*>(data) = gtk_printer_get_name(printer);
          return TRUE;
        },
        &found, nullptr, TRUE);
    return found;
  }();
  return name;
}

// GTK's file printer adds every file it writes to the desktop's recent
// files, making the user's data folder for them first: here a scratch file
// of ours, which nobody opened. (Turning recent files off in GTK's
// settings would not do: the list would then be written empty, over the
// user's.) So the recent files of this process are never written, and the
// folders the printer made for them are removed again.
class NoRecentFiles {
 public:
  NoRecentFiles() {
    // Once for the process; a process that prints shows the user nothing.
    static const bool quiet = [] {
      auto* recent = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
      recent->changed = [](GtkRecentManager*) {};
      return true;
    }();
    (void)quiet;
    // The data folder and those above it up to the home folder that are
    // not there yet, deepest first.
    const std::string home = g_get_home_dir();
    for (std::string folder = g_get_user_data_dir();
         folder.size() > home.size() && folder.compare(0, home.size(), home) == 0 &&
         !g_file_test(folder.c_str(), G_FILE_TEST_EXISTS);
         folder.erase(folder.rfind('/')))
      missing_.push_back(folder);
  }
  ~NoRecentFiles() {
    for (const std::string& folder : missing_) g_rmdir(folder.c_str());  // only when empty
  }
  NoRecentFiles(const NoRecentFiles&) = delete;
  NoRecentFiles& operator=(const NoRecentFiles&) = delete;

 private:
  std::vector<std::string> missing_;
};

Owned<GtkPageSetup> PageSetupFor(const PrintPaper& paper) {
  Owned<GtkPageSetup> setup = Own(gtk_page_setup_new());
  if (!paper.name.empty()) {
    GtkPaperSize* size = gtk_paper_size_new(paper.name.c_str());
    gtk_page_setup_set_paper_size_and_default_margins(setup.get(), size);
    gtk_paper_size_free(size);
    return setup;
  }
  GtkPaperSize* size = gtk_paper_size_new_custom("brisvane-page", "Page", paper.widthPt, paper.heightPt, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(setup.get(), size);
  gtk_paper_size_free(size);
  gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_POINTS);
  return setup;
}

}  // namespace

void PrepareForPrinting(WebKitWebView* view) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      "@media print { * { font-variant-ligatures: none !important; } }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
  webkit_user_style_sheet_unref(sheet);
}

PrintPaper NamedPaper(const std::string& name) {
  PrintPaper paper;
  paper.name = name;
  GList* known = gtk_paper_size_get_paper_sizes(FALSE);
  for (GList* item = known; item; item = item->next) {
    auto* size = static_cast<GtkPaperSize*>(item->data);
    if (name == gtk_paper_size_get_name(size)) {
      paper.widthPt = gtk_paper_size_get_width(size, GTK_UNIT_POINTS);
      paper.heightPt = gtk_paper_size_get_height(size, GTK_UNIT_POINTS);
    }
  }
  g_list_free_full(known, reinterpret_cast<GDestroyNotify>(gtk_paper_size_free));
  return paper;
}

void PrintToFile(WebKitWebView* view, const AwaitCall& await, const std::string& path, const PrintPaper& paper) {
  const std::string& printer = FilePrinterName();
  if (printer.empty()) throw BrowserError("GTK's file printer is not there (its print backends are missing)");
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
  if (!uri) throw BrowserError("The PDF's file name cannot be made an address: " + path);

  Owned<GtkPrintSettings> settings = Own(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), printer.c_str());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  const Owned<GtkPageSetup> setup = PageSetupFor(paper);

  const NoRecentFiles noRecentFiles;
  Owned<WebKitPrintOperation> operation = Own(webkit_print_operation_new(view));
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  webkit_print_operation_set_page_setup(operation.get(), setup.get());
  auto call = EngineCall::Print(operation.get());
  await(*call, "printing the page");
  if (!call->Error().empty()) throw BrowserError("The page could not be printed: " + call->Error());
}

}  // namespace brisvane

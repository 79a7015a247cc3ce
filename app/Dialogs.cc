#include "app/Dialogs.h"

#include <algorithm>
#include <exception>
#include <set>

#include <glib/gi18n.h>
#include <giomm/file.h>
#include <glibmm/convert.h>
#include <glibmm/exception.h>
#include <glibmm/miscutils.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/filechooserwidget.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/recentmanager.h>

#include "app/ApplicationTitle.h"

namespace brisvane {

namespace {

// GTK's own words for the dialog's buttons and title, in the user's language.
Glib::ustring GtkText(const char* text) { return g_dgettext("gtk30", text); }

// "*.JPG" matched in any letter case, as the old system's dialogs did.
Glib::ustring AnyCase(const Glib::ustring& pattern) {
  Glib::ustring any;
  for (gunichar c : pattern) {
    const gunichar lower = g_unichar_tolower(c), upper = g_unichar_toupper(c);
    if (lower == upper) {
      any += c;
    } else {
      any += '[';
      any += upper;
      any += lower;
      any += ']';
    }
  }
  return any;
}

// Adds the "Text|pattern|Text|pattern" entries of `filter`; returns them in order.
std::vector<Glib::RefPtr<Gtk::FileFilter>> AddFilters(Gtk::FileChooser& chooser,
                                                      const Glib::ustring& filter) {
  std::vector<Glib::RefPtr<Gtk::FileFilter>> filters;
  std::vector<Glib::ustring> parts;
  Glib::ustring::size_type start = 0;
  for (;;) {
    const auto bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == Glib::ustring::npos ? bar : bar - start));
    if (bar == Glib::ustring::npos) break;
    start = bar + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    auto entry = Gtk::FileFilter::create();
    entry->set_name(parts[i]);
    Glib::ustring::size_type from = 0;
    const Glib::ustring& patterns = parts[i + 1];
    for (;;) {
      const auto semi = patterns.find(';', from);
      entry->add_pattern(
          AnyCase(patterns.substr(from, semi == Glib::ustring::npos ? semi : semi - from)));
      if (semi == Glib::ustring::npos) break;
      from = semi + 1;
    }
    chooser.add_filter(entry);
    filters.push_back(entry);
  }
  return filters;
}

// The part of the screen windows may take (without panels) where `parent`
// is, or of the primary monitor.
Gdk::Rectangle WorkArea(Gtk::Window& box, Gtk::Window* parent) {
  Glib::RefPtr<Gdk::Display> display = box.get_display();
  Glib::RefPtr<Gdk::Monitor> monitor;
  if (parent && parent->get_window()) monitor = display->get_monitor_at_window(parent->get_window());
  if (!monitor) monitor = display->get_primary_monitor();
  if (!monitor) monitor = display->get_monitor(0);
  Gdk::Rectangle area;
  if (monitor) monitor->get_workarea(area);
  return area;
}

// A message box's text wraps to fit the screen: a long path breaks between
// any two characters, not only at spaces, and no line is wider than the
// work area leaves room for, so the box never reaches past its edges.
void WrapToFit(Gtk::MessageDialog& box, Gtk::Window* parent) {
  // Room for the box's borders and margins, the icon of an error box, and
  // a little screen on either side.
  constexpr int kAround = 160;
  const Gdk::Rectangle area = WorkArea(box, parent);
  for (Gtk::Widget* child : box.get_message_area()->get_children()) {
    auto* label = dynamic_cast<Gtk::Label*>(child);
    if (!label) continue;
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    const Glib::RefPtr<Pango::Context> context = label->get_pango_context();
    const int charWidth =
        context->get_metrics(context->get_font_description()).get_approximate_char_width() /
        PANGO_SCALE;
    if (area.get_width() > 0 && charWidth > 0) {
      const int fits = std::max(10, (area.get_width() - kAround) / charWidth);
      if (label->get_max_width_chars() < 0 || label->get_max_width_chars() > fits)
        label->set_max_width_chars(fits);
    }
  }
}

// The URIs whose entry from the chooser is being waited for, to take out.
std::set<Glib::ustring>& Unwanted() {
  static std::set<Glib::ustring> unwanted;
  return unwanted;
}

void RecordInRecentFiles(const std::string& path) {
  const Glib::ustring uri = Gio::File::create_for_path(path)->get_uri();
  // Written now: an entry the chooser still adds for it may stay.
  Unwanted().erase(uri);
  Gtk::RecentManager::Data data;
  data.mime_type = "image/jpeg";
  data.app_name = Glib::get_application_name();
  // What GTK itself records for a program that names no command of its own.
  data.app_exec = Glib::get_prgname() + " %u";
  // Given as the data, nothing is asked of the file system later: the entry
  // is in the list at once, and GTK writes the list out shortly after, or
  // when the program ends.
  Gtk::RecentManager::get_default()->add_item(uri, data);
}

bool InRecentFiles(const Glib::ustring& uri) {
  GError* error = nullptr;
  GtkRecentInfo* info =
      gtk_recent_manager_lookup_item(gtk_recent_manager_get_default(), uri.c_str(), &error);
  if (error) g_error_free(error);
  if (!info) return false;
  gtk_recent_info_unref(info);
  return true;
}

// Takes out of the recently used files the entry GTK's chooser is about to
// add for `uri`, unless the list had it already. The chooser adds the file
// it answers with, but that is the name as typed, not yet the file the
// program writes (".jpg" may be added, the write may fail): RecordSavedFile
// adds that one once it is written. The chooser's entry lands a moment after
// the answer and goes to disk 250 ms later; looked for every 10 ms, it is
// taken out before.
void KeepOutOfRecentFiles(const Glib::ustring& uri) {
  if (uri.empty() || InRecentFiles(uri) || !Unwanted().insert(uri).second) return;
  struct Watch {
    Glib::ustring uri;
    gint64 until;
  };
  auto* watch = new Watch{uri, g_get_monotonic_time() + 3 * G_USEC_PER_SEC};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (!Unwanted().count(w->uri)) return G_SOURCE_REMOVE;  // written meanwhile
        if (InRecentFiles(w->uri)) {
          gtk_recent_manager_remove_item(gtk_recent_manager_get_default(), w->uri.c_str(), nullptr);
          return G_SOURCE_REMOVE;
        }
        return g_get_monotonic_time() < w->until ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      watch, [](gpointer data) {
        auto* w = static_cast<Watch*>(data);
        Unwanted().erase(w->uri);
        delete w;
      });
}

// The chooser adds its answer to the recent files right after it asks the
// dialog to answer ("response-requested", for a typed name), or right before
// the answer (for a file picked in the list): the watch starts at the first.
class LeaveNothingToRecord {
 public:
  explicit LeaveNothingToRecord(Gtk::FileChooserDialog& chooser) : chooser_(chooser) {
    for (Gtk::Widget* child : chooser.get_content_area()->get_children())
      if (auto* widget = dynamic_cast<Gtk::FileChooserWidget*>(child))
        widget_ = G_OBJECT(widget->gobj());
    if (widget_)
      handler_ = g_signal_connect(widget_, "response-requested",
                                  G_CALLBACK(&LeaveNothingToRecord::OnResponseRequested), this);
    response_ = chooser.signal_response().connect([this](int response) {
      if (response == Gtk::RESPONSE_ACCEPT) Watch();
    });
  }
  ~LeaveNothingToRecord() {
    if (handler_) g_signal_handler_disconnect(widget_, handler_);
    response_.disconnect();
  }
  LeaveNothingToRecord(const LeaveNothingToRecord&) = delete;
  LeaveNothingToRecord& operator=(const LeaveNothingToRecord&) = delete;

 private:
  static void OnResponseRequested(GObject*, gpointer self) {
    static_cast<LeaveNothingToRecord*>(self)->Watch();
  }
  void Watch() {
    const Glib::ustring uri = chooser_.get_uri();
    if (uri.empty() || uri == watched_) return;
    watched_ = uri;
    KeepOutOfRecentFiles(uri);
  }

  Gtk::FileChooserDialog& chooser_;
  GObject* widget_ = nullptr;
  gulong handler_ = 0;
  sigc::connection response_;
  Glib::ustring watched_;
};

class GtkDialogs : public IUserDialogs {
 public:
  bool RunSaveDialog(Gtk::Window* parent, SaveDialogSettings& dialog) override {
    Gtk::FileChooserDialog chooser(GtkText("Save"), Gtk::FILE_CHOOSER_ACTION_SAVE);
    if (parent) chooser.set_transient_for(*parent);
    chooser.set_modal(true);
    chooser.add_button(GtkText("_Cancel"), Gtk::RESPONSE_CANCEL);
    chooser.add_button(GtkText("_Save"), Gtk::RESPONSE_ACCEPT);
    chooser.set_default_response(Gtk::RESPONSE_ACCEPT);
    // An existing file is replaced without asking.
    chooser.set_do_overwrite_confirmation(false);

    const auto filters = AddFilters(chooser, dialog.Filter);
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= static_cast<int>(filters.size()))
      chooser.set_filter(filters[dialog.FilterIndex - 1]);

    if (!dialog.InitialDir.empty()) chooser.set_current_folder(dialog.InitialDir);
    if (!dialog.FileName.empty())
      chooser.set_current_name(Glib::filename_to_utf8(Glib::path_get_basename(dialog.FileName)));

    const LeaveNothingToRecord typedName(chooser);
    if (chooser.run() != Gtk::RESPONSE_ACCEPT) return false;
    const std::string chosen = chooser.get_filename();
    if (chosen.empty()) return false;
    dialog.FileName = chosen;
    for (std::size_t i = 0; i < filters.size(); ++i)
      if (filters[i] == chooser.get_filter()) dialog.FilterIndex = static_cast<int>(i) + 1;
    return true;
  }

  void ShowMessage(Gtk::Window* parent, const Glib::ustring& text, MessageKind kind) override {
    const Gtk::MessageType type =
        kind == MessageKind::Error ? Gtk::MESSAGE_ERROR : Gtk::MESSAGE_OTHER;
    std::unique_ptr<Gtk::MessageDialog> box =
        parent ? std::make_unique<Gtk::MessageDialog>(*parent, text, false, type, Gtk::BUTTONS_OK,
                                                      true)
               : std::make_unique<Gtk::MessageDialog>(text, false, type, Gtk::BUTTONS_OK, true);
    box->set_title(ApplicationTitle());
    WrapToFit(*box, parent);
    Gtk::Image stop;
    if (kind == MessageKind::Error) {
      // GTK 3 message boxes draw no icon of their own any more.
      stop.set_from_icon_name("dialog-error", Gtk::ICON_SIZE_DIALOG);
      box->set_image(stop);
      stop.show();
      // Setting an image makes the box "other"; it is still an error.
      box->property_message_type() = Gtk::MESSAGE_ERROR;
    }
    box->run();
  }

  bool AskYesNo(Gtk::Window* parent, const Glib::ustring& text) override {
    std::unique_ptr<Gtk::MessageDialog> box =
        parent ? std::make_unique<Gtk::MessageDialog>(*parent, text, false, Gtk::MESSAGE_QUESTION,
                                                      Gtk::BUTTONS_NONE, true)
               : std::make_unique<Gtk::MessageDialog>(text, false, Gtk::MESSAGE_QUESTION,
                                                      Gtk::BUTTONS_NONE, true);
    box->set_title(ApplicationTitle());
    box->add_button("예", Gtk::RESPONSE_YES);
    box->add_button("아니요", Gtk::RESPONSE_NO);
    box->set_default_response(Gtk::RESPONSE_YES);
    WrapToFit(*box, parent);
    return box->run() == Gtk::RESPONSE_YES;
  }

  void RecordSavedFile(const std::string& path) override { RecordInRecentFiles(path); }
};

IUserDialogs* g_dialogs = nullptr;

}  // namespace

IUserDialogs& Dialogs() {
  static GtkDialogs real;
  return g_dialogs ? *g_dialogs : real;
}

void SetDialogs(IUserDialogs* dialogs) { g_dialogs = dialogs; }

void RecordSavedFile(const std::string& path) {
  if (path.empty()) return;
  try {
    Dialogs().RecordSavedFile(path);
  } catch (const std::exception& e) {
    // The file is written all the same; only the desktop's list misses it.
    g_warning("not added to the recent files: %s", e.what());
  } catch (const Glib::Exception& e) {
    g_warning("not added to the recent files: %s", e.what().c_str());
  }
}

}  // namespace brisvane

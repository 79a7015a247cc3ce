#include "app/Dialogs.h"

#include <algorithm>

#include <glib/gi18n.h>
#include <glibmm/convert.h>
#include <glibmm/miscutils.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/filefilter.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>

#include "app/Application.h"
#include "app/SaveDialog.h"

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

class GtkDialogs : public IUserDialogs {
 public:
  bool RunSaveDialog(Gtk::Window* parent, TSaveDialog& dialog) override {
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
};

IUserDialogs* g_dialogs = nullptr;

}  // namespace

IUserDialogs& Dialogs() {
  static GtkDialogs real;
  return g_dialogs ? *g_dialogs : real;
}

void SetDialogs(IUserDialogs* dialogs) { g_dialogs = dialogs; }

}  // namespace brisvane

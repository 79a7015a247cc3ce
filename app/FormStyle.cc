#include "app/FormStyle.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/settings.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>
#include <pangomm/fontdescription.h>

namespace brisvane {

namespace {

constexpr const char* kDesignedFamily = "Tahoma";

// At 96 dpi these give each widget exactly its designed size: the theme's
// minimum heights and paddings are larger than the designed boxes.
constexpr const char* kSizesCss = R"css(
#txtURL {
  min-height: 0;
  padding: 0 2px;
  border-width: 1px;
}
#Button1 {
  min-height: 0;
  min-width: 0;
  padding: 0 2px;
  border-width: 1px;
}
#barQ {
  min-height: 0;
  min-width: 0;
  padding: 0 10px;
}
#barQ trough {
  min-height: 4px;
}
#barQ slider {
  min-width: 20px;
  min-height: 18px;
  margin: -8px 0;
}
#barQ marks.bottom {
  margin-top: 4px;
}
#barQ marks indicator {
  min-height: 4px;
  min-width: 1px;
}
)css";

}  // namespace

Glib::ustring FormFontFamily(Gtk::Window& window) {
  std::vector<Glib::RefPtr<Pango::FontFamily>> families =
      window.get_pango_context()->list_families();
  const Glib::ustring wanted = Glib::ustring(kDesignedFamily).casefold();
  for (const auto& family : families)
    if (family->get_name().casefold() == wanted) return family->get_name();
  Glib::ustring desktop = window.get_settings()->property_gtk_font_name().get_value();
  Glib::ustring family = Pango::FontDescription(desktop).get_family();
  return family.empty() ? Glib::ustring("Sans") : family;
}

void ApplyFormStyle(Gtk::Window& window) {
  // One provider serves every main window of the process.
  static bool applied = false;
  if (applied) return;
  applied = true;
  Glib::ustring css = "#Form1, #Form1 * { font-family: \"" + FormFontFamily(window) +
                      "\"; font-size: 8pt; }\n" + kSizesCss;
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  // Scoped by the widgets' names, so the program's dialogs keep the theme.
  Gtk::StyleContext::add_provider_for_screen(window.get_screen(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace brisvane

#include "app/ImeName.h"

#include <memory>

#include <gtk/gtk.h>
#include <gtkmm/entry.h>

namespace brisvane {

namespace {

// GTK offers its list of modules only as menu items of a multi-context, each
// carrying the module's id; that call is deprecated but has no successor in
// GTK 3.
std::vector<ImeName::Module> ListModules(GtkIMContext* context) {
  std::vector<ImeName::Module> modules;
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_im_multicontext_append_menuitems(GTK_IM_MULTICONTEXT(context), GTK_MENU_SHELL(menu));
  G_GNUC_END_IGNORE_DEPRECATIONS
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = items; it; it = it->next) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "gtk-context-id"));
    if (!id || !*id) continue;  // "System", which is no module of its own
    const char* label = GTK_IS_MENU_ITEM(it->data)
                            ? gtk_menu_item_get_label(GTK_MENU_ITEM(it->data))
                            : nullptr;
    modules.push_back({id, label ? label : ""});
  }
  g_list_free(items);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  return modules;
}

}  // namespace

ImeName::ImeName(Gtk::Entry& field, Glib::ustring name)
    : field_(field), name_(std::move(name)) {
  // A multi-context picks its module, as GTK would for any field, only once
  // it has a window to work for.
  GtkIMContext* context = gtk_im_multicontext_new();
  gtk_im_context_set_client_window(context, gdk_get_default_root_window());
  if (const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(context)))
    startModule_ = id;
  gtk_im_context_set_client_window(context, nullptr);
  installed_ = ListModules(context);
  g_object_unref(context);
  for (const Module& module : installed_)
    if (module.id == startModule_) startName_ = module.name;

  focusIn_ = field_.signal_focus_in_event().connect(
      [this](GdkEventFocus*) {
        OnFocusIn();
        return false;
      },
      false);
  focusOut_ = field_.signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        OnFocusOut();
        return false;
      },
      false);
}

ImeName::~ImeName() {
  focusIn_.disconnect();
  focusOut_.disconnect();
}

bool ImeName::Named(const Module& module, const Glib::ustring& name) {
  const Glib::ustring folded = name.casefold();
  return Glib::ustring(module.id).casefold() == folded || module.name.casefold() == folded;
}

bool ImeName::Differs() const { return !Named({startModule_, startName_}, name_); }

void ImeName::OnFocusIn() {
  if (!Differs() || installed_.empty()) return;
  std::string module = startModule_;
  for (const Module& candidate : installed_)
    if (Named(candidate, name_)) module = candidate.id;
  g_object_set(field_.gobj(), "im-module", module.empty() ? nullptr : module.c_str(), nullptr);
}

void ImeName::OnFocusOut() {
  if (!Differs() || installed_.empty()) return;
  // No module at start: give the field back to GTK's own choice.
  g_object_set(field_.gobj(), "im-module", startModule_.empty() ? nullptr : startModule_.c_str(),
               nullptr);
}

}  // namespace brisvane

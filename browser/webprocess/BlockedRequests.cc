// Loaded by the engine into each web process: tells the page's view of
// every request its content filters blocked, which the engine itself tells
// only to the page's console.

#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

// The engine's own words, and the address they end with.
constexpr char kBlocked[] = "Content blocker prevented frame displaying ";
constexpr char kResource[] = " from loading a resource from ";

// The name of the message the view hears (browser/PageFilters.cc).
constexpr char kMessage[] = "brisvane-blocked";

// Deprecated as a signal for pages' own messages, it is still the only
// place the engine tells its content blocker's.
void OnConsoleMessageSent(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* text = webkit_console_message_get_text(message);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!text || !g_str_has_prefix(text, kBlocked)) return;
  const char* resource = g_strrstr(text, kResource);
  if (!resource) return;
  WebKitUserMessage* blocked =
      webkit_user_message_new(kMessage, g_variant_new_string(resource + std::strlen(kResource)));
  webkit_web_page_send_message_to_view(page, blocked, nullptr, nullptr, nullptr);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "console-message-sent", G_CALLBACK(OnConsoleMessageSent), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}

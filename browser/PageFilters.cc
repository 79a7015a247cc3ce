#include "browser/PageFilters.h"

#include <cstring>

namespace brisvane {

namespace {

// Sent by browser/webprocess/BlockedRequests.cc.
constexpr char kBlockedMessage[] = "brisvane-blocked";

// The elements that show what they load, whose address was blocked.
constexpr char kCollapse[] = R"js(
const blocked = new Set(JSON.parse(addresses));
for (const element of document.querySelectorAll('img, iframe, frame, embed, object, video, audio, input[type=image]')) {
  const address = element.currentSrc || element.src || element.data;
  if (address && blocked.has(address)) element.style.setProperty('display', 'none', 'important');
}
)js";

std::string JsonList(const std::vector<std::string>& items) {
  std::string json = "[";
  for (const std::string& item : items) {
    json += json.size() > 1 ? ",\"" : "\"";
    for (const char c : item) {
      if (c == '"' || c == '\\') json += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) json += c;
    }
    json += '"';
  }
  return json + "]";
}

}  // namespace

void PageFilters::Collapse(const AwaitCall& await) {
  if (blocked_.empty()) return;
  auto call = EngineCall::CallFunction(view_, kCollapse, ScriptArguments({}, {{"addresses", JsonList(blocked_)}}));
  await(*call, "hiding what was blocked");
}

PageFilters::PageFilters(WebKitWebView* view, const std::vector<std::string>& lists, bool told)
    : view_(view), told_(told && !lists.empty()) {
  if (lists.empty()) return;
  loads_ = AddContentFilters(webkit_web_view_get_user_content_manager(view_), lists);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessageReceived), this);
}

PageFilters::~PageFilters() { g_signal_handlers_disconnect_by_data(view_, this); }

gboolean PageFilters::OnUserMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (std::strcmp(webkit_user_message_get_name(message), kBlockedMessage) != 0) return FALSE;
  GVariant* address = webkit_user_message_get_parameters(message);
  if (address && g_variant_is_of_type(address, G_VARIANT_TYPE_STRING))
    static_cast<PageFilters*>(self)->blocked_.emplace_back(g_variant_get_string(address, nullptr));
  return TRUE;
}

}  // namespace brisvane

#include "browser/PageFilters.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "browser/FilterList.h"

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

// The script world of the lists' hiding, in every frame: neither the
// page's scripts nor our others see its objects.
constexpr char kHidingWorld[] = "brisvane-hiding";
// Its messages to this side: a frame's ids and classes not told before,
// answered with the style of what the lists hide of them.
constexpr char kHidingHandler[] = "brisvaneHiding";

// Each frame tells its ids and classes once its document is parsed, and
// those it gains later (ads come late), as "#id .class ..."; a frame where
// the lists' generic hiding holds (where the engine hides the probe) takes
// the answer into one style sheet of its own, not in the page's markup.
// No question goes to the page from outside: a page with nothing to hide
// costs only the look at its names.
std::string HidingScript() {
  return std::string("{\nconst probe = '") + kGenericHidingProbe + "';\n" + R"js(
const handler = window.webkit && window.webkit.messageHandlers.brisvaneHiding;
const told = new Set();
let waiting = [];
const add = element => {
  const id = element.getAttribute('id');
  if (id && !told.has('#' + id)) {
    told.add('#' + id);
    waiting.push('#' + id);
  }
  const names = element.getAttribute('class');
  if (names)
    for (const name of names.split(/[ \t\n\f\r]+/))
      if (name && !told.has('.' + name)) {
        told.add('.' + name);
        waiting.push('.' + name);
      }
};
const look = root => {
  if (root.nodeType !== Node.ELEMENT_NODE) return;
  add(root);
  for (const element of root.querySelectorAll('[id], [class]')) add(element);
};
let css = '';
let sheet = null;
const holds = () => {
  const test = document.createElement('div');
  if (!(test instanceof HTMLElement)) return false;  // a document of XML
  test.id = probe;
  test.style.display = 'block';
  document.documentElement.appendChild(test);
  const hidden = getComputedStyle(test).display === 'none';
  test.remove();
  return hidden;
};
const hide = more => {
  if (!more || !document.documentElement || !holds()) return;
  css += more;
  if (!sheet) sheet = new CSSStyleSheet();
  sheet.replaceSync(css);
  // The page may have set its own list since.
  if (!document.adoptedStyleSheets.includes(sheet)) document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
};
const tell = () => {
  if (!waiting.length) return;
  const keys = waiting.join(' ');
  waiting = [];
  handler.postMessage(keys).then(hide, () => {});
};
const start = () => {
  if (!handler || !document.documentElement) return;
  look(document.documentElement);
  tell();
  new MutationObserver(records => {
    for (const record of records) {
      if (record.type === 'attributes') add(record.target);
      else for (const node of record.addedNodes) look(node);
    }
    tell();
  }).observe(document, {subtree: true, childList: true, attributes: true, attributeFilter: ['id', 'class']});
};
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, {once: true});
else start();
}
)js";
}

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

gboolean PageFilters::OnHidingMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self) {
  std::set<std::string> selectors;
  if (jsc_value_is_string(value)) {
    std::unique_ptr<char, decltype(&g_free)> keys(jsc_value_to_string(value), &g_free);
    static_cast<PageFilters*>(self)->hiding_.Match(keys.get(), selectors);
  }
  // A rule each: one the engine's style cannot read is left out alone.
  std::string css;
  for (const std::string& selector : selectors) css += selector + " { display: none !important; }\n";
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), css.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

PageFilters::PageFilters(WebKitWebView* view, const std::vector<std::string>& lists, bool told)
    : view_(view), told_(told && !lists.empty()) {
  if (lists.empty()) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  loads_ = AddContentFilters(content, lists, hiding_);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(OnUserMessageReceived), this);
  if (hiding_.Empty()) return;
  content_ = content;
  WebKitUserScript* script =
      webkit_user_script_new_for_world(HidingScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kHidingWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHidingHandler, kHidingWorld);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kHidingHandler).c_str(),
                   G_CALLBACK(OnHidingMessage), this);
}

PageFilters::~PageFilters() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (!content_) return;
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHidingHandler, kHidingWorld);
}

gboolean PageFilters::OnUserMessageReceived(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (std::strcmp(webkit_user_message_get_name(message), kBlockedMessage) != 0) return FALSE;
  GVariant* address = webkit_user_message_get_parameters(message);
  if (address && g_variant_is_of_type(address, G_VARIANT_TYPE_STRING))
    static_cast<PageFilters*>(self)->blocked_.emplace_back(g_variant_get_string(address, nullptr));
  return TRUE;
}

}  // namespace brisvane

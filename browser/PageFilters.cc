#include "browser/PageFilters.h"

#include <cstring>
#include <memory>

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

// The documents of the page that our scripts can reach: the top one and
// its frames of the same origin.
constexpr char kDocuments[] = R"js(
const documents = [];
const visit = doc => {
  documents.push(doc);
  for (const frame of doc.querySelectorAll('iframe, frame')) {
    let inner = null;
    try {
      inner = frame.contentDocument;
    } catch (error) {}
    if (inner && inner.documentElement) visit(inner);
  }
};
visit(document);
)js";

// The ids and classes the documents have, as "#id .class ...".
const std::string kCollectKeys = std::string(kDocuments) + R"js(
const keys = new Set();
for (const doc of documents)
  for (const element of doc.querySelectorAll('[id], [class]')) {
    const id = element.getAttribute('id');
    if (id) keys.add('#' + id);
    const names = element.getAttribute('class');
    if (names) for (const name of names.split(/[ \t\n\f\r]+/)) if (name) keys.add('.' + name);
  }
return [...keys].join(' ');
)js";

// Hides with `css` in each document where the lists' generic hiding holds:
// where the engine hides the element with the probe's id. One style sheet
// a document of our own, not in the page's markup, set anew each time.
const std::string kHide = std::string(kDocuments) + R"js(
self.brisvaneHiding = self.brisvaneHiding || new WeakMap();
let count = 0;
for (const doc of documents) {
  const view = doc.defaultView;
  if (!view || !doc.documentElement) continue;
  const test = doc.createElement('div');
  test.id = probe;
  test.style.display = 'block';
  doc.documentElement.appendChild(test);
  const holds = view.getComputedStyle(test).display === 'none';
  test.remove();
  if (!holds) continue;
  let sheet = self.brisvaneHiding.get(doc);
  if (!sheet) {
    sheet = new view.CSSStyleSheet();
    self.brisvaneHiding.set(doc, sheet);
  }
  sheet.replaceSync(css);
  // The page may have set its own list since.
  if (!doc.adoptedStyleSheets.includes(sheet)) doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
  ++count;
}
return count;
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

void PageFilters::HideGeneric(const AwaitCall& await) {
  if (hiding_.Empty()) return;
  auto keys = EngineCall::CallFunction(view_, kCollectKeys.c_str(), nullptr);
  await(*keys, "looking for what the filter lists hide");
  // A page our scripts cannot look at (an image, a text) has nothing to hide.
  if (!keys->Error().empty() || !keys->Value() || !jsc_value_is_string(keys->Value())) return;
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(keys->Value()), &g_free);
  hiding_.Match(text.get(), hidden_);
  if (hidden_.empty()) return;
  // A rule each: one the engine's style cannot read is left out alone.
  std::string css;
  for (const std::string& selector : hidden_) css += selector + " { display: none !important; }\n";
  auto hide = EngineCall::CallFunction(
      view_, kHide.c_str(), ScriptArguments({}, {{"css", css}, {"probe", kGenericHidingProbe}}));
  await(*hide, "hiding what the filter lists hide");
}

PageFilters::PageFilters(WebKitWebView* view, const std::vector<std::string>& lists, bool told)
    : view_(view), told_(told && !lists.empty()) {
  if (lists.empty()) return;
  loads_ = AddContentFilters(webkit_web_view_get_user_content_manager(view_), lists, hiding_);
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

#include "browser/PageScripts.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "browser/BrowserTypes.h"
#include "browser/EventLoop.h"

namespace brisvane {

namespace {

// Whether an element matches `selector` and is shown: it has a box, and it
// and its ancestors are not hidden. Looked at every 50 ms for `limit` ms.
constexpr char kElementShown[] = R"js(
const shown = () => {
  const element = document.querySelector(selector);
  if (!element) return false;
  const box = element.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return false;
  if (element.checkVisibility) return element.checkVisibility({ visibilityProperty: true });
  return getComputedStyle(element).visibility !== 'hidden';
};
const until = performance.now() + limit;
while (!shown()) {
  if (performance.now() >= until) return false;
  await new Promise(done => setTimeout(done, 50));
}
return true;
)js";

constexpr char kSelectorError[] = R"js(
try {
  document.createDocumentFragment().querySelector(selector);
  return '';
} catch (error) {
  return String(error && error.message || error);
}
)js";

// The border box of the first element matching `selector`, in the
// document's CSS pixels as a drawing shows the page: after kAtItsTop, as
// the drawing puts it, so that fixed and sticky elements stand where they
// will be drawn. Edges rounded outwards; [0, 0, 0, 0] for an element
// without a box, null for none.
constexpr char kElementBoxBody[] = R"js(
const element = document.querySelector(selector);
if (!element) return null;
const box = element.getBoundingClientRect();
if (!(box.width > 0 && box.height > 0)) return [0, 0, 0, 0];
const x = window.scrollX, y = window.scrollY;
return [Math.floor(box.left + x), Math.floor(box.top + y), Math.ceil(box.right + x), Math.ceil(box.bottom + y)];
)js";

// Without the page's scripts, what it has for that case: the engine,
// whose own scripts still run, hides a <noscript> (and may have read its
// markup as text); its content is put in its place, as a browser without
// scripts shows it.
constexpr char kShowNoscript[] = R"js(
for (const element of Array.from(document.querySelectorAll('noscript'))) {
  if (element.children.length || !element.textContent.includes('<')) {
    element.replaceWith(...element.childNodes);
    continue;
  }
  const shown = document.createElement('template');
  shown.innerHTML = element.textContent;
  element.replaceWith(shown.content);
}
)js";

// The longest one look for an element may wait: the engine answers within
// its wait limit, and the caller's limit is told in steps.
constexpr unsigned kElementStepMs = 2000;

}  // namespace

PageScripts::PageScripts(WebKitWebView* view, AwaitCall await, std::function<bool()> dead,
                         std::function<void()> alive, std::function<void()> endStuck)
    : view_(view),
      await_(std::move(await)),
      dead_(std::move(dead)),
      alive_(std::move(alive)),
      endStuck_(std::move(endStuck)) {}

PageScripts::~PageScripts() { Forget(); }

void PageScripts::ShowNoscript() {
  WebKitUserScript* noscript = webkit_user_script_new_for_world(
      kShowNoscript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      kScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), noscript);
  webkit_user_script_unref(noscript);
}

namespace {

// One cookie's addition, answered by the cookie manager.
struct CookieAdded {
  bool done = false;
  std::string error;
};

void OnCookieAdded(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::shared_ptr<CookieAdded>> added(static_cast<std::shared_ptr<CookieAdded>*>(data));
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
    (*added)->error = error ? error->message : "no reason given";
    if (error) g_error_free(error);
  }
  (*added)->done = true;
}

}  // namespace

void PageScripts::SetCookies(const std::string& uri, const Cookies& cookies, unsigned limitMs) {
  if (cookies.empty()) return;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (host.empty()) return;  // no host to give them to
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view_));
  for (const auto& [name, value] : cookies) {
    // A host-only cookie (no leading dot): for this host alone.
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), "/", -1);
    auto added = std::make_shared<CookieAdded>();
    webkit_cookie_manager_add_cookie(manager, cookie, nullptr, OnCookieAdded,
                                     new std::shared_ptr<CookieAdded>(added));
    soup_cookie_free(cookie);
    if (!RunEventsUntil([&] { return added->done; }, limitMs))
      throw BrowserError("The cookie " + name + " could not be set: the engine did not answer");
    if (!added->error.empty())
      throw BrowserError("The cookie " + name + " could not be set: " + added->error);
  }
}

void PageScripts::Forget() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  for (WebKitUserStyleSheet* sheet : styles_) {
    webkit_user_content_manager_remove_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  styles_.clear();
}

void PageScripts::AddStyle(const std::string& css, bool overPage) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      overPage ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_), sheet);
  styles_.push_back(sheet);
}

std::string PageScripts::SelectorError(const std::string& selector) {
  alive_();
  auto call = EngineCall::CallFunction(view_, kSelectorError, ScriptArguments({}, {{"selector", selector}}));
  await_(*call, "reading a selector");
  if (!call->Error().empty()) return call->Error();
  JSCValue* value = call->Value();
  if (!value || !jsc_value_is_string(value)) return {};
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  return text.get();
}

std::optional<TRect> PageScripts::ElementBox(const std::string& selector) {
  alive_();
  static const std::string script = std::string(kAtItsTop) + kElementBoxBody;
  auto call = EngineCall::CallFunction(view_, script.c_str(), ScriptArguments({}, {{"selector", selector}}));
  await_(*call, "measuring an element");
  if (!call->Error().empty()) throw BrowserError("The element could not be measured: " + call->Error());
  JSCValue* value = call->Value();
  if (!value || jsc_value_is_null(value) || jsc_value_is_undefined(value)) return std::nullopt;
  if (!jsc_value_is_array(value)) throw BrowserError("The element gave no box");
  // Far enough out for any page the browser lays out, and near enough that
  // a drawing's pixels (up to 3 a CSS pixel) are still an int.
  constexpr double kFar = 1 << 28;
  int edges[4];
  for (int i = 0; i < 4; ++i) {
    JSCValue* edge = jsc_value_object_get_property_at_index(value, i);
    const double number = jsc_value_is_number(edge) ? jsc_value_to_double(edge) : NAN;
    g_object_unref(edge);
    if (!std::isfinite(number)) throw BrowserError("The element gave no usable box");
    edges[i] = static_cast<int>(std::clamp(number, -kFar, kFar));
  }
  return TRect{edges[0], edges[1], edges[2], edges[3]};
}

bool PageScripts::WaitForElement(const std::string& selector, unsigned limitMs) {
  const std::int64_t until = g_get_monotonic_time() + std::int64_t{limitMs} * 1000;
  for (;;) {
    alive_();
    const std::int64_t left = std::max<std::int64_t>(0, (until - g_get_monotonic_time()) / 1000);
    // Each look well within the engine's own limit for its answer, which
    // a loaded machine can otherwise win (the page then counts as hung).
    const std::int64_t most = std::min<std::int64_t>(kElementStepMs, waitLimitMs_ / 2);
    const int step = static_cast<int>(std::min<std::int64_t>(left, most));
    auto call = EngineCall::CallFunction(view_, kElementShown,
                                         ScriptArguments({{"limit", step}}, {{"selector", selector}}));
    await_(*call, "waiting for an element");
    if (!call->Error().empty()) throw BrowserError(call->Error());
    if (call->Value() && jsc_value_to_boolean(call->Value())) return true;
    if (left <= step) return false;
  }
}

std::string PageScripts::RunScript(const std::string& script, unsigned limitMs) {
  alive_();
  auto call = EngineCall::CallPageFunction(view_, script.c_str());
  if (!RunEventsUntil([&] { return call->Done() || dead_(); }, limitMs)) {
    call->Cancel();
    // A script that loops for ever keeps its process from answering
    // anything after it, the browser's putting back too: the page has
    // failed, and a new process takes the next one.
    endStuck_();
    return "it did not end within " + std::to_string((limitMs + 999) / 1000) + " s";
  }
  alive_();
  return call->Error();
}

}  // namespace brisvane

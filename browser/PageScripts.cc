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

// Whether `body` compiles as the body of an async function, without
// running it: a script that is one expression is then run for its value.
constexpr char kCompiles[] = R"js(
const AsyncFunction = (async () => {}).constructor;
try {
  new AsyncFunction(body);
  return true;
} catch (error) {
  return false;
}
)js";

// Clicks the first element matching `selector` as a person would: scrolled
// into view, pressed and released at its middle, then clicked (which
// follows a link, submits a form, toggles a box). '' when it was, else
// why not.
constexpr char kClick[] = R"js(
const element = document.querySelector(selector);
if (!element) return 'no element of the page matches it';
element.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
const box = element.getBoundingClientRect();
if (!(box.width > 0 && box.height > 0)) return 'the element it matches has no box to click';
const at = { bubbles: true, cancelable: true, composed: true, view: window, button: 0,
             clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
const pointer = { pointerId: 1, pointerType: 'mouse', isPrimary: true };
element.dispatchEvent(new PointerEvent('pointerdown', { ...at, ...pointer, buttons: 1 }));
element.dispatchEvent(new MouseEvent('mousedown', { ...at, buttons: 1 }));
if (typeof element.focus === 'function') element.focus({ preventScroll: true });
element.dispatchEvent(new PointerEvent('pointerup', { ...at, ...pointer, buttons: 0 }));
element.dispatchEvent(new MouseEvent('mouseup', { ...at, buttons: 0 }));
if (typeof element.click === 'function') element.click();
else element.dispatchEvent(new MouseEvent('click', at));
return '';
)js";

// The script of a condition looked at every 50 ms for `limitMs`, in the
// page's world: true once it holds (a promise it gives is awaited).
std::string ConditionScript(const std::string& expression, int limitMs) {
  return "const until = performance.now() + " + std::to_string(limitMs) + ";\n"
         "for (;;) {\n"
         "  if (await (" + expression + "\n)) return true;\n"
         "  if (performance.now() >= until) return false;\n"
         "  await new Promise(done => setTimeout(done, 50));\n"
         "}\n";
}

// `script` less the blanks and semicolons at its end.
std::string Trimmed(const std::string& script) {
  const auto end = script.find_last_not_of(" \t\r\n;");
  return end == std::string::npos ? "" : script.substr(0, end + 1);
}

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
  changed_ = false;
}

void PageScripts::AddStyle(const std::string& css, bool overPage) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      overPage ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_), sheet);
  styles_.push_back(sheet);
  changed_ = true;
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

bool PageScripts::Compiles(const std::string& body) {
  alive_();
  auto call = EngineCall::CallFunction(view_, kCompiles, ScriptArguments({}, {{"body", body}}));
  await_(*call, "reading a script");
  return call->Error().empty() && call->Value() && jsc_value_is_boolean(call->Value()) &&
         jsc_value_to_boolean(call->Value());
}

std::string PageScripts::RunScript(const std::string& script, unsigned limitMs) {
  // A script that is one expression gives its value, as a console does,
  // and a promise it gives is awaited as one it returns would be; any
  // other runs as the body of an async function.
  const std::string expression = "return (" + Trimmed(script) + "\n);";
  const bool isExpression = !Trimmed(script).empty() && Compiles(expression);
  changed_ = true;
  auto call = EngineCall::CallPageFunction(view_, (isExpression ? expression : script).c_str());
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

std::string PageScripts::WaitForCondition(const std::string& expression, unsigned limitMs,
                                          bool& held) {
  held = false;
  const std::int64_t until = g_get_monotonic_time() + std::int64_t{limitMs} * 1000;
  for (;;) {
    alive_();
    const std::int64_t left = std::max<std::int64_t>(0, (until - g_get_monotonic_time()) / 1000);
    const int step = static_cast<int>(std::min<std::int64_t>(left, kElementStepMs));
    const std::string script = ConditionScript(expression, step);
    auto call = EngineCall::CallPageFunction(view_, script.c_str());
    // A condition that does not answer (a promise that never settles) is
    // given the whole limit, and a little more for the engine's answer.
    if (!RunEventsUntil([&] { return call->Done() || dead_(); },
                        static_cast<unsigned>(left) + kElementStepMs)) {
      call->Cancel();
      return "";
    }
    alive_();
    if (!call->Error().empty()) return call->Error();
    if (call->Value() && jsc_value_to_boolean(call->Value())) {
      held = true;
      return "";
    }
    if (left <= step) return "";
  }
}

std::string PageScripts::Click(const std::string& selector) {
  changed_ = true;  // what a click sets off is this load's alone
  alive_();
  auto call = EngineCall::CallFunction(view_, kClick, ScriptArguments({}, {{"selector", selector}}));
  await_(*call, "clicking an element");
  if (!call->Error().empty()) return call->Error();
  JSCValue* value = call->Value();
  if (!value || !jsc_value_is_string(value)) return "";
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  return text.get();
}

}  // namespace brisvane

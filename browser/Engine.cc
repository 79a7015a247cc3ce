#include "browser/Engine.h"

#include <cairomm/context.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "browser/EngineContext.h"
#include "browser/EventLoop.h"
#include "snapshot/Bitmap.h"

namespace brisvane {

namespace {

// How long a drawing waits at most for the images it shows.
constexpr unsigned kImagesMs = 5000;
// How long before its limit a load's process is asked whether it still
// answers (at most half the limit).
constexpr unsigned kProbeMs = 3000;
// How long a page found without a body is given to move on by itself.
constexpr unsigned kMoveOnMs = 1000;
// How long a page has to settle once its load's limit has passed (it
// waited for a name, say), at most: what it fetches and fades in has
// come by then, and a walk down the page takes a few seconds.
constexpr std::int64_t kSettleGraceUs = 10 * 1000 * 1000;

// The page is laid out in a window at most this high (unless its layout
// size asks for more), whatever the height of the area drawn: `vh` units
// and fixed elements are as a desktop window shows them, and the view's
// pixmaps stay small.
constexpr int kViewportMaxHeight = TWebBrowser::WindowHeight;

const char kHungText[] = "The web page stopped responding and was ended";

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
// document's CSS pixels as a drawing shows the page: a page scrolled away
// from its top is put back there first, as the drawing puts it, so that
// fixed and sticky elements stand where they will be drawn. Edges rounded
// outwards; [0, 0, 0, 0] for an element without a box, null for none.
constexpr char kElementBox[] = R"js(
const frame = () => new Promise(done => requestAnimationFrame(done));
if (window.scrollX || window.scrollY) {
  window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
  await frame();
  await frame();
}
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

GVariant* TextArgument(const char* name, const std::string& value, const char* number = nullptr,
                       int numberValue = 0) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, name, "s", value.c_str());
  if (number) g_variant_dict_insert(&arguments, number, "i", numberValue);
  return g_variant_dict_end(&arguments);
}

// The part before any '#'.
std::string WithoutFragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

std::string CertificateProblems(GTlsCertificateFlags errors) {
  static const struct {
    GTlsCertificateFlags flag;
    const char* text;
  } kProblems[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "its issuer is not known"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "it is for another host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "it was revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "it uses an insecure algorithm"},
  };
  std::string text;
  for (const auto& problem : kProblems) {
    if (!(errors & problem.flag)) continue;
    text += text.empty() ? "" : ", ";
    text += problem.text;
  }
  return "The server's certificate is not trusted" + (text.empty() ? "" : ": " + text);
}

// Whether the server could not be reached at all, for a reason that may
// pass: GIO's own errors for the connection.
bool Unreachable(const GError* error) {
  if (!error || error->domain != G_IO_ERROR) return false;
  switch (error->code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_CONNECTION_CLOSED:  // reset by the server, or a broken pipe
    case G_IO_ERROR_PARTIAL_INPUT:      // closed by it before its answer ended
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return true;
    default:
      return false;
  }
}

}  // namespace

TWebBrowser::Engine::ContextReference::ContextReference(const PageSettings& settings)
    : context(settings.OwnSession() ? NewPrivateContext(settings.ignoreTlsErrors) : SharedContext()),
      own(settings.OwnSession()) {}

TWebBrowser::Engine::ContextReference::~ContextReference() {
  if (own) g_object_unref(context);
}

TWebBrowser::Engine::Engine(int width, int height, const PageSettings& settings)
    : settings_(settings),
      context_(settings_),
      reference_(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.context))),
      view_(reference_.view),
      tracker_(&g_get_monotonic_time),
      policy_(view_),
      hang_(view_),
      geometry_(window_, view_),
      drawing_(view_, [this](EngineCall& call, const char* what) { Await(call, what); }),
      settle_(view_, [this](EngineCall& call, const char* what) { Await(call, what); },
              [this] { return tracker_.ProcessDead(); }),
      height_(height) {
  // The engine starts its web process on the view's first use, which takes
  // longer than loading most pages: a script on the empty view starts it
  // now, before the rest of the view is set up, so that the first Save
  // waits for it as little as can be. Loads nothing; its answer is of no
  // interest.
  warmUp_ = EngineCall::RoundTrip(view_);
  WebKitSettings* viewSettings = webkit_web_view_get_settings(view_);
  UseDesktopFonts(viewSettings);
  // Only ever drawn through snapshots, which the web process paints on the
  // CPU whatever the policy: composited, it also renders every frame of
  // the view with GL, which here is Mesa's software renderer, for nothing.
  // Without it a page's web process takes about half the CPU.
  webkit_settings_set_hardware_acceleration_policy(viewSettings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Painted so, a page's own scrolling boxes show their overlay scroll
  // bars in the picture; PageDrawing's style sheet hides them.
  if (!settings_.userAgent.empty()) webkit_settings_set_user_agent(viewSettings, settings_.userAgent.c_str());
  // The page's scripts are left out of its document; ours, from outside,
  // still measure and draw it.
  if (!settings_.javascript) {
    webkit_settings_set_enable_javascript_markup(viewSettings, FALSE);
    WebKitUserScript* noscript = webkit_user_script_new_for_world(
        kShowNoscript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        kScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), noscript);
    webkit_user_script_unref(noscript);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors),
                   this);
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(OnIsLoading), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);

  gtk_widget_set_size_request(GTK_WIDGET(view_), ViewWidth(width), ViewHeight(height));
  gtk_container_add(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
  // Shown so that it is laid out and renders; an offscreen window never
  // appears on the screen.
  window_.show_all();
  SetWaitLimit(waitLimitMs_);
}

TWebBrowser::Engine::~Engine() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (stateTimer_) g_source_remove(stateTimer_);
  if (settled_) settled_->Cancel();
  if (warmUp_) warmUp_->Cancel();
  EndProbe();
  RemoveStyles();
  gtk_container_remove(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
}

void TWebBrowser::Engine::SetWaitLimit(unsigned ms) {
  waitLimitMs_ = ms;
  tracker_.SetLimit(std::int64_t{ms} * 1000);
  hang_.SetLimit(ms);
  StateChanged();
}

void TWebBrowser::Engine::Navigate(const std::string& uri) {
  // A process that does not respond would take no new load.
  if (hang_.EndIfHung()) hang_.TakeEndedForHanging();
  RemoveStyles();
  SetCookies(uri);
  policy_.Forget();
  policy_.SetLogin(settings_.login, uri);
  httpStatus_ = 0;
  untrusted_.clear();
  settle_.Forget();
  tlsFailure_.clear();
  imagesLoaded_ = false;
  if (settled_) settled_->Cancel();
  EndProbe();
  tracker_.Navigated();

  const char* scheme = g_uri_peek_scheme(uri.c_str());
  const bool script = scheme && std::strcmp(scheme, "javascript") == 0;
  const char* current = webkit_web_view_get_uri(view_);
  const std::string before = current ? current : "";
  if (settings_.headers.empty()) {
    webkit_web_view_load_uri(view_, uri.c_str());
  } else {
    // A request takes its address as it is: what the engine's parser would
    // encode (text beyond ASCII, blanks) is encoded first.
    std::unique_ptr<char, decltype(&g_free)> encoded(
        g_uri_escape_string(uri.c_str(), "!#$%&'()*+,/:;=?@[]~", FALSE), &g_free);
    WebKitURIRequest* request = webkit_uri_request_new(encoded.get());
    // Only an http request has headers to add to.
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
      for (const auto& [name, value] : settings_.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_web_view_load_request(view_, request);
    g_object_unref(request);
  }
  // The engine's own form of the address, to compare with the page's. Only
  // a change of fragment moves within the page; the same address again is
  // loaded anew.
  const char* requested = webkit_web_view_get_uri(view_);
  const std::string after = requested ? requested : "";
  requested_ = after;
  const bool fragment = !before.empty() && after != before &&
                        after.find('#') != std::string::npos &&
                        WithoutFragment(after) == WithoutFragment(before);
  tracker_.Requested(script     ? LoadTracker::Address::Script
                     : fragment ? LoadTracker::Address::Fragment
                                : LoadTracker::Address::Load);

  settled_ = EngineCall::RoundTrip(view_);
  settled_->OnAnswer([this] {
    tracker_.Settled();
    StateChanged();
  });
  // The answer must come within the limit, so the question goes out before.
  probeTimer_ = g_timeout_add(
      waitLimitMs_ - std::min(kProbeMs, waitLimitMs_ / 2),
      [](gpointer self) -> gboolean {
        auto* engine = static_cast<Engine*>(self);
        engine->probeTimer_ = 0;
        engine->StartProbe();
        return G_SOURCE_REMOVE;
      },
      this);
  StateChanged();
}

LoadResult TWebBrowser::Engine::LoadError() const {
  LoadResult result = tracker_.Result();
  if (result.fault == PageFault::None) {
    result.httpStatus = httpStatus_;
    result.untrustedCertificate = untrusted_;
    result.loginRefused = policy_.LoginRefused();
  }
  return result;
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

void TWebBrowser::Engine::SetCookies(const std::string& uri) {
  if (settings_.cookies.empty()) return;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  const std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (host.empty()) return;  // no host to give them to
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view_));
  for (const auto& [name, value] : settings_.cookies) {
    // A host-only cookie (no leading dot): for this host alone.
    SoupCookie* cookie = soup_cookie_new(name.c_str(), value.c_str(), host.c_str(), "/", -1);
    auto added = std::make_shared<CookieAdded>();
    webkit_cookie_manager_add_cookie(manager, cookie, nullptr, OnCookieAdded,
                                     new std::shared_ptr<CookieAdded>(added));
    soup_cookie_free(cookie);
    if (!RunEventsUntil([&] { return added->done; }, waitLimitMs_))
      throw BrowserError("The cookie " + name + " could not be set: the engine did not answer");
    if (!added->error.empty())
      throw BrowserError("The cookie " + name + " could not be set: " + added->error);
  }
}

void TWebBrowser::Engine::RemoveStyles() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  for (WebKitUserStyleSheet* sheet : styles_) {
    webkit_user_content_manager_remove_style_sheet(content, sheet);
    webkit_user_style_sheet_unref(sheet);
  }
  styles_.clear();
}

void TWebBrowser::Engine::AddStyle(const std::string& css, bool overPage) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      overPage ? WEBKIT_USER_STYLE_LEVEL_USER : WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_), sheet);
  styles_.push_back(sheet);
}

std::string TWebBrowser::Engine::SelectorError(const std::string& selector) {
  ThrowIfDead();
  auto call = EngineCall::CallFunction(view_, kSelectorError, TextArgument("selector", selector));
  Await(*call, "reading a selector");
  if (!call->Error().empty()) return call->Error();
  JSCValue* value = call->Value();
  if (!value || !jsc_value_is_string(value)) return {};
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
  return text.get();
}

std::optional<TRect> TWebBrowser::Engine::ElementBox(const std::string& selector) {
  ThrowIfDead();
  auto call = EngineCall::CallFunction(view_, kElementBox, TextArgument("selector", selector));
  Await(*call, "measuring an element");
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

bool TWebBrowser::Engine::WaitForElement(const std::string& selector, unsigned limitMs) {
  const std::int64_t until = g_get_monotonic_time() + std::int64_t{limitMs} * 1000;
  for (;;) {
    ThrowIfDead();
    const std::int64_t left = std::max<std::int64_t>(0, (until - g_get_monotonic_time()) / 1000);
    const int step = static_cast<int>(std::min<std::int64_t>(left, kElementStepMs));
    auto call = EngineCall::CallFunction(view_, kElementShown,
                                         TextArgument("selector", selector, "limit", step));
    Await(*call, "waiting for an element");
    if (!call->Error().empty()) throw BrowserError(call->Error());
    if (call->Value() && jsc_value_to_boolean(call->Value())) return true;
    if (left <= step) return false;
  }
}

std::string TWebBrowser::Engine::RunScript(const std::string& script, unsigned limitMs) {
  ThrowIfDead();
  auto call = EngineCall::CallPageFunction(view_, script.c_str());
  if (!RunEventsUntil([&] { return call->Done() || tracker_.ProcessDead(); }, limitMs)) {
    call->Cancel();
    return "it did not end within " + std::to_string((limitMs + 999) / 1000) + " s";
  }
  ThrowIfDead();
  return call->Error();
}

void TWebBrowser::Engine::ReadResponse() {
  WebKitWebResource* main = webkit_web_view_get_main_resource(view_);
  WebKitURIResponse* response = main ? webkit_web_resource_get_response(main) : nullptr;
  httpStatus_ = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
  // Only an accepted certificate has problems here: the others fail the load.
  untrusted_ = webkit_web_view_get_tls_info(view_, &certificate, &errors) && errors
                   ? CertificateProblems(errors)
                   : "";
}

void TWebBrowser::Engine::StartProbe() {
  // Complete, or not even the address taken in: nothing to ask.
  if (tracker_.ReadyState() == READYSTATE_COMPLETE || tracker_.Unsettled()) return;
  // A page whose script loops for ever while it loads has taken its address
  // in; only a question it leaves unanswered tells.
  probe_ = EngineCall::RoundTrip(view_);
}

void TWebBrowser::Engine::StateChanged() {
  if (stateTimer_) g_source_remove(stateTimer_);
  stateTimer_ = 0;
  const std::int64_t next = tracker_.NextChange();
  if (next == LoadTracker::kNever) return;
  const std::int64_t delayUs = std::max<std::int64_t>(0, next - g_get_monotonic_time());
  stateTimer_ = g_timeout_add(static_cast<guint>(delayUs / 1000 + 1), OnStateTimer, this);
}

gboolean TWebBrowser::Engine::OnStateTimer(gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  engine->stateTimer_ = 0;
  if (engine->tracker_.Overdue()) engine->GiveUpLoad();
  // Dispatching this timer is what wakes a caller blocked on the next event.
  engine->StateChanged();
  return G_SOURCE_REMOVE;
}

void TWebBrowser::Engine::GiveUpLoad() {
  // A process that has not taken the address in, or left the probe
  // unanswered, takes no stop either, nor any later load.
  if (tracker_.Unsettled() || (probe_ && !probe_->Done())) {
    EndProbe();
    tracker_.GaveUp();
    hang_.End();
    MarkHung();
    return;
  }
  EndProbe();
  webkit_web_view_stop_loading(view_);
  tracker_.GaveUp();
}

void TWebBrowser::Engine::EndProbe() {
  if (probeTimer_) g_source_remove(probeTimer_);
  probeTimer_ = 0;
  if (probe_) probe_->Cancel();
  probe_.reset();
}

void TWebBrowser::Engine::MarkHung() {
  if (!tracker_.ProcessDead()) tracker_.ProcessEnded(PageFault::Hung, kHungText);
}

void TWebBrowser::Engine::Await(EngineCall& call, const char* what) {
  const bool answered =
      RunEventsUntil([&] { return call.Done() || tracker_.ProcessDead(); }, waitLimitMs_);
  if (tracker_.ProcessDead()) {
    call.Cancel();
    ThrowIfDead();
  }
  if (!answered) {
    call.Cancel();
    // A process that leaves a request unanswered for the whole limit takes
    // no later one either: end it, so that neither putting the browser back
    // nor the next load waits on it again.
    hang_.End();
    MarkHung();
    throw BrowserError(std::string(kHungText) + " while " + what, PageFault::Hung);
  }
}

void TWebBrowser::Engine::ThrowIfDead() const {
  if (tracker_.ProcessDead())
    throw BrowserError(tracker_.ProcessEnd().detail, tracker_.ProcessEnd().fault);
}

void TWebBrowser::Engine::AwaitPagesOwnLoad() {
  if (!tracker_.MovedOn()) return;
  // The load's own limit ends the wait; the margin is for its timers.
  RunEventsUntil([&] { return tracker_.ReadyState() == READYSTATE_COMPLETE; },
                 waitLimitMs_ + 1000);
}

int TWebBrowser::Engine::ReadPageNumber(const char* expression) {
  if (tracker_.ReadyState() == 0)
    throw BrowserError("No page has been loaded, so there is no document", PageFault::NoBody);
  for (;;) {
    AwaitPagesOwnLoad();
    ThrowIfDead();
    auto call = EngineCall::Evaluate(view_, expression);
    Await(*call, "reading the page size");
    if (!call->Error().empty())
      throw BrowserError("The page could not be measured: " + call->Error());
    JSCValue* value = call->Value();
    if (!value) throw BrowserError("The page gave no size");
    if (!jsc_value_is_string(value)) return PageNumber(value);
    // No body. A page whose script set location while it loaded stops
    // being read before its body and moves on a moment later: follow it.
    if (!tracker_.GaveUpAtLimit() &&
        RunEventsUntil([&] { return tracker_.ReadyState() != READYSTATE_COMPLETE; }, kMoveOnMs))
      continue;
    // Else say why, where the load tells more than the document.
    const std::string limit = std::to_string(tracker_.LimitSeconds()) + " s";
    if (tracker_.GaveUpAtLimit() && tracker_.MovedOn())
      throw BrowserError("The page kept moving on to other addresses; when the " + limit +
                             " limit came it showed none with a body to measure",
                         PageFault::MovedOn);
    if (tracker_.GaveUpAtLimit())
      throw BrowserError("The page was still arriving after " + limit +
                             ", too little of it yet to measure",
                         PageFault::TooSlow);
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    throw BrowserError(text.get(), PageFault::NoBody);
  }
}

int TWebBrowser::Engine::PageNumber(JSCValue* value) {
  const double number = jsc_value_is_number(value) ? jsc_value_to_double(value) : NAN;
  if (!std::isfinite(number) || number < 0 || number > 2147483647.0)
    throw BrowserError("The page gave no usable size");
  return static_cast<int>(number);
}

int TWebBrowser::Engine::ViewWidth(int width) const { return std::max(width, layoutWidth_); }

int TWebBrowser::Engine::ViewHeight(int height) const {
  // A layout height is the window's: the viewport keeps it however high
  // the area drawn grows.
  const int window = layoutHeight_ > 0 ? layoutHeight_ : kViewportMaxHeight;
  return std::max(std::min(height, window), layoutHeight_);
}

bool TWebBrowser::Engine::Resize(int width, int height) {
  AwaitPagesOwnLoad();
  const int viewWidth = ViewWidth(width);
  const int viewport = ViewHeight(height);
  if (!geometry_.Allocate(viewWidth, viewport)) return false;
  height_ = height;
  // Without a page there is nobody to report the viewport, and a dead one
  // never will; the size holds for the next load.
  if (tracker_.ReadyState() == 0 || tracker_.ProcessDead()) return true;
  auto call = geometry_.AwaitViewport(viewWidth, viewport);
  Await(*call, "resizing the page");
  if (!call->Error().empty()) throw BrowserError("The page could not be resized: " + call->Error());
  // Whether an image is still loading: a drawing right after the resize
  // then waits only when there is one to wait for.
  imagesLoaded_ = call->Value() && !jsc_value_to_boolean(call->Value());
  return true;
}

void TWebBrowser::Engine::Settle() {
  // A load stopped at its limit is drawn as far as it came.
  if (tracker_.ReadyState() != READYSTATE_COMPLETE || tracker_.ProcessDead() ||
      tracker_.GaveUpLoad())
    return;
  const std::int64_t now = g_get_monotonic_time();
  const std::int64_t grace = std::min<std::int64_t>(kSettleGraceUs, std::int64_t{waitLimitMs_} * 1000);
  settle_.Settle(std::max(tracker_.Deadline(), now + grace), TWebBrowser::MaxHeight);
}

void TWebBrowser::Engine::DrawRows(int first, int rows, const PartSink& sink) {
  // Within the engine's own wait limit, so that the drawing still comes.
  const unsigned imagesMs =
      tracker_.ReadyState() > 0 && !imagesLoaded_ ? std::min(kImagesMs, waitLimitMs_ / 2) : 0;
  imagesLoaded_ = false;  // holds for this drawing only
  drawing_.Draw(first, rows, imagesMs, sink);
}

void TWebBrowser::Engine::HoldDrawing(bool hold) {
  if (hold)
    drawing_.Hold(height_);
  else
    drawing_.Release();
}

void TWebBrowser::Engine::DrawArea(const TRect& area, int scale, IDrawingSink& sink) {
  ThrowIfDead();
  if (area.Width() <= 0 || area.Height() <= 0) return;
  // The area is in drawing pixels, `scale` of them a CSS pixel: the page's
  // rows that hold it, of those the area drawn has (the browser's height);
  // the sink leaves the rest white.
  const int first = std::max(0, area.Top) / scale;
  const int last = std::min((area.Bottom + scale - 1) / scale, height_);
  if (last <= first) return;
  DrawRows(first, last - first,
           [&](const Cairo::RefPtr<Cairo::ImageSurface>& part, const TRect& dest, int done) {
             const int down = first * scale - area.Top;
             sink.Part(part,
                       TRect{dest.Left * scale - area.Left, dest.Top * scale + down,
                             dest.Right * scale - area.Left, dest.Bottom * scale + down},
                       done * scale + down);
           });
}

// Signal handlers

void TWebBrowser::Engine::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED: engine->tracker_.Started(); break;
    case WEBKIT_LOAD_COMMITTED:
      engine->tracker_.Committed();
      engine->ReadResponse();
      engine->CheckRefusedAddress();
      break;
    case WEBKIT_LOAD_FINISHED: engine->tracker_.Finished(); break;
    default: break;
  }
  engine->StateChanged();
}

// The engine refuses some addresses without a failure (a port it does not
// allow, such as 1 or 9): it shows a blank page in their place.
void TWebBrowser::Engine::CheckRefusedAddress() {
  const char* shown = webkit_web_view_get_uri(view_);
  if (!shown || std::strcmp(shown, "about:blank") != 0) return;
  if (requested_.empty() || requested_.rfind("about:", 0) == 0) return;
  std::string detail = "The engine would not load " + requested_;
  if (GUri* uri = g_uri_parse(requested_.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (g_uri_get_port(uri) > 0)
      detail += ": it does not load pages from port " + std::to_string(g_uri_get_port(uri));
    g_uri_unref(uri);
  }
  tracker_.Failed(false, PageFault::LoadFailed, detail);
}

gboolean TWebBrowser::Engine::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                           GError* error, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    // Given up for a newer address when the view already shows that one; a
    // page that stops its own load (or our stop at the limit) ends it.
    const char* shown = webkit_web_view_get_uri(view);
    const bool forNewer = !uri || !shown || std::strcmp(uri, shown) != 0;
    engine->tracker_.Failed(forNewer, PageFault::None, "");
  } else if (!engine->policy_.RefusedType().empty()) {
    engine->tracker_.Failed(false, PageFault::LoadFailed,
                            "The address gives a file to download (" +
                                engine->policy_.RefusedType() + "), not a page");
  } else if (!engine->tlsFailure_.empty()) {
    engine->tracker_.Failed(false, PageFault::LoadFailed, engine->tlsFailure_);
  } else {
    engine->tracker_.Failed(false, Unreachable(error) ? PageFault::Unreachable : PageFault::LoadFailed,
                            error ? error->message : "");
  }
  engine->StateChanged();
  return FALSE;  // the engine shows its error page
}

gboolean TWebBrowser::Engine::OnLoadFailedWithTlsErrors(WebKitWebView*, gchar*, GTlsCertificate*,
                                                        GTlsCertificateFlags errors,
                                                        gpointer self) {
  // Never accepted: the load fails as any other, with this as its reason,
  // whether its failure came before this or comes after.
  auto* engine = static_cast<Engine*>(self);
  engine->tlsFailure_ = CertificateProblems(errors);
  engine->tracker_.Failed(false, PageFault::LoadFailed, engine->tlsFailure_);
  engine->StateChanged();
  return FALSE;
}

void TWebBrowser::Engine::OnIsLoading(GObject*, GParamSpec*, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  engine->tracker_.Busy(webkit_web_view_is_loading(engine->view_));
  engine->StateChanged();
}

void TWebBrowser::Engine::OnWebProcessTerminated(WebKitWebView*,
                                                 WebKitWebProcessTerminationReason reason,
                                                 gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  if (engine->hang_.TakeEndedForHanging()) {
    engine->tracker_.ProcessEnded(PageFault::Hung, kHungText);
  } else {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        engine->tracker_.ProcessEnded(PageFault::OutOfMemory,
                                      "The web page's process went over its memory limit of " +
                                          std::to_string(kWebProcessMemoryMb) +
                                          " MB and was ended");
        break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        engine->tracker_.ProcessEnded(PageFault::Crashed, "The web page's process was ended");
        break;
      case WEBKIT_WEB_PROCESS_CRASHED:
      default:
        engine->tracker_.ProcessEnded(PageFault::Crashed, "The web page's process crashed");
        break;
    }
  }
  engine->StateChanged();
}

}  // namespace brisvane

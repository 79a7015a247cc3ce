#include "browser/Engine.h"

#include <cairomm/context.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "browser/EngineContext.h"
#include "browser/EngineHelpers.h"
#include "browser/PageDevice.h"
#include "browser/PagePrint.h"
#include "browser/EventLoop.h"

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

// The part before any '#'.
std::string WithoutFragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

TWebBrowser::Engine::ContextReference::ContextReference(const PageSettings& settings)
    : context(settings.OwnSession()           ? NewPrivateContext(settings.ignoreTlsErrors, !settings.filterLists.empty())
              : !settings.filterLists.empty() ? FilteringContext()
                                              : SharedContext()),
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
      scripts_(view_, [this](EngineCall& call, const char* what) { Await(call, what); },
               [this] { return tracker_.ProcessDead(); }, [this] { ThrowIfDead(); },
               [this] {
                 hang_.End();
                 MarkHung();
               }),
      filters_(view_, settings_.filterLists, TellsBlocked(context_.context)),
      consent_(view_, settings_.consentDialogs, [this](EngineCall& call, const char* what) { Await(call, what); }),
      log_(view_, settings_.logConsole, settings_.logRequests),
      width_(width),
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
  // Without it a page's web process takes about half the CPU. Painted so,
  // a page's own scrolling boxes show their overlay scroll bars in the
  // picture; PageDrawing's style sheet hides them.
  webkit_settings_set_hardware_acceleration_policy(viewSettings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!settings_.userAgent.empty()) webkit_settings_set_user_agent(viewSettings, settings_.userAgent.c_str());
  // The page's scripts are left out of its document; ours, from outside,
  // still measure and draw it.
  if (!settings_.javascript) {
    webkit_settings_set_enable_javascript_markup(viewSettings, FALSE);
    scripts_.ShowNoscript();
  }
  // Its snapshots are not filled with white first: nothing is painted
  // where the page paints nothing.
  if (settings_.transparent) drawing_.SetTransparent(true);
  if (settings_.touch) TellOfTouchScreen(view_);
  PrepareForPrinting(view_);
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
  helpers_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  if (stateTimer_) g_source_remove(stateTimer_);
  if (settled_) settled_->Cancel();
  if (warmUp_) warmUp_->Cancel();
  EndProbe();
  gtk_container_remove(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
}

void TWebBrowser::Engine::SetWaitLimit(unsigned ms) {
  waitLimitMs_ = ms;
  tracker_.SetLimit(std::int64_t{ms} * 1000);
  hang_.SetLimit(ms);
  scripts_.SetWaitLimit(ms);
  StateChanged();
}

void TWebBrowser::Engine::Navigate(const std::string& uri) {
  // A process that does not respond would take no new load.
  if (hang_.EndIfHung()) hang_.TakeEndedForHanging();
  scripts_.Forget();
  filters_.Forget();
  consent_.Forget();
  log_.Forget();
  scripts_.SetCookies(uri, settings_.cookies, waitLimitMs_);
  policy_.Forget();
  policy_.SetLogin(settings_.login, uri);
  httpStatus_ = 0;
  untrusted_.clear();
  settle_.Forget();
  tlsFailure_.clear();
  leftTheWeb_.clear();
  imagesLoaded_ = false;
  helpers_.reset();
  navigatedAt_ = g_get_monotonic_time();
  loadUs_ = settleUs_ = 0;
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
  // A page that reloads itself for ever has no page to save.
  if (tracker_.MovingOnForEver()) throw BrowserError(tracker_.Result().detail, PageFault::MovedOn);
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

int TWebBrowser::Engine::ViewWidth(int width) const {
  // A layout width is the window's: the page keeps the layout it was
  // measured in however wide the area drawn grows (by the margin, or to a
  // document wider than its window), as a desktop browser draws a page
  // whole without laying it out again.
  return layoutWidth_ > 0 ? layoutWidth_ : width;
}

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
  width_ = width;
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
  // A load the page began itself (a link clicked) is waited for first.
  AwaitPagesOwnLoad();
  // A load stopped at its limit is drawn as far as it came.
  if (tracker_.ReadyState() != READYSTATE_COMPLETE || tracker_.ProcessDead() ||
      tracker_.GaveUpLoad())
    return;
  const std::int64_t now = g_get_monotonic_time();
  const std::int64_t grace = std::min<std::int64_t>(kSettleGraceUs, std::int64_t{waitLimitMs_} * 1000);
  const std::int64_t deadline = std::max(tracker_.Deadline(), now + grace);
  if (!loadUs_) loadUs_ = now - navigatedAt_;
  settle_.Settle(deadline, TWebBrowser::MaxHeight);
  // The page as served, then cleaned: what its consent dialog's refusal
  // changes (a fade, a reflow) settles in its turn.
  const AwaitCall await = [this](EngineCall& call, const char* what) { Await(call, what); };
  filters_.Collapse(await);
  if (consent_.Enabled() && consent_.Dismiss(deadline)) settle_.Settle(deadline, TWebBrowser::MaxHeight);
  settleUs_ += g_get_monotonic_time() - now;
}

PageActivity TWebBrowser::Engine::TakeActivity() {
  // The bytes of requests that ended are the engine's answers, which come
  // at once from a living process.
  return log_.Take(tracker_.ProcessDead() ? 0 : std::min(1000u, waitLimitMs_));
}

void TWebBrowser::Engine::DrawRows(const TRect& area, const PartSink& sink,
                                   const std::function<void(std::uint32_t)>& canvas,
                                   DrawingCrew* crew) {
  // Within the engine's own wait limit, so that the drawing still comes.
  const unsigned imagesMs =
      tracker_.ReadyState() > 0 && !imagesLoaded_ ? std::min(kImagesMs, waitLimitMs_ / 2) : 0;
  imagesLoaded_ = false;  // holds for this drawing only
  drawing_.Draw(area, imagesMs, sink, canvas, crew);
}

void TWebBrowser::Engine::Print(const std::string& path, const PrintPaper& paper) {
  ThrowIfDead();
  AwaitPagesOwnLoad();
  PrintToFile(view_, [this](EngineCall& call, const char* what) { Await(call, what); }, path, paper);
}

void TWebBrowser::Engine::HoldDrawing(bool hold) {
  if (hold) {
    drawing_.Hold(height_);
  } else {
    // Their pages as the drawings left them go with them.
    helpers_.reset();
    drawing_.Release();
  }
}

void TWebBrowser::Engine::DrawArea(const TRect& area, int scale, IDrawingSink& sink) {
  ThrowIfDead();
  if (area.Width() <= 0 || area.Height() <= 0) return;
  // The area is in drawing pixels, `scale` of them a CSS pixel: the page's
  // rows and columns that hold it, of those the area drawn has (the
  // browser's size); the sink gives the rest the page's canvas.
  const int first = std::max(0, area.Top) / scale;
  const int last = std::min((area.Bottom + scale - 1) / scale, height_);
  const int left = std::max(0, area.Left) / scale;
  const int right = std::min((area.Right + scale - 1) / scale, width_);
  if (last <= first || right <= left) return;
  const TRect rows{left, first, right, last};
  StartHelpers(rows);
  // A held drawing keeps its helpers for the next; else they have done
  // their part, however the drawing ended.
  struct Done {
    Engine& engine;
    ~Done() {
      engine.helpersUsed_ = engine.helpers_ ? engine.helpers_->Joined() : 0;
      if (!engine.drawing_.IsHeld()) engine.helpers_.reset();
    }
  } done{*this};
  DrawRows(rows,
           [&](const Cairo::RefPtr<Cairo::ImageSurface>& part, const TRect& dest, int done) {
             const int down = first * scale - area.Top;
             sink.Part(part,
                       TRect{dest.Left * scale - area.Left, dest.Top * scale + down,
                             dest.Right * scale - area.Left, dest.Bottom * scale + down},
                       done * scale + down);
           },
           [&](std::uint32_t argb) { sink.Background(argb); }, HelpersCrew());
}

}  // namespace brisvane

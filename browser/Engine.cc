#include "browser/Engine.h"

#include <cairo.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "browser/EventLoop.h"
#include "snapshot/Bitmap.h"

namespace brisvane {

namespace {

// Our own script world: a page's scripts cannot reach the objects our
// reads see, so they cannot change what we measure.
constexpr char kWorld[] = "brisvane-reader";

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// One context for the whole process, set up before its first web process
// starts: the sandbox can only be switched on then. Ephemeral, so no
// cookies, cache or storage are kept between runs or written under $HOME.
WebKitWebContext* SharedContext() {
  static WebKitWebContext* const context = [] {
    WebKitWebContext* created = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(created, TRUE);
    g_signal_connect(created, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
    return created;
  }();
  return context;
}

std::string TerminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "The web page's process ran out of memory and was ended";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "The web page's process was ended";
    case WEBKIT_WEB_PROCESS_CRASHED:
    default:
      return "The web page's process crashed";
  }
}

// How long the engine must stay idle, with no load begun for an address
// that should start one, before we take it that none will come. Between
// two quick requests it idles for a few milliseconds.
constexpr gint64 kQuietUs = 1000 * 1000;

// Waits for the images the view shows that are still loading: lazy ones
// are only asked for once an enlarged view reaches them. Images the view
// cannot show (hidden, clipped away) never load and are not waited for.
// They are looked at each frame, not on their load events, which a page
// can keep from us. Where it waited, two frames more, so that the page has
// painted them. `limit` (ms) bounds the whole wait whatever the page does.
constexpr char kAwaitImages[] = R"js(
const pending = new Set(Array.from(document.images || []).filter(image => !image.complete));
if (!pending.size) return;
const frame = () => new Promise(done => requestAnimationFrame(done));
let over = false;  // given up: stop looking
const loaded = new Promise(done => {
  const shown = new Set();
  const observer = new IntersectionObserver(entries => {
    for (const { target: image, isIntersecting } of entries) {
      observer.unobserve(image);
      if (isIntersecting) shown.add(image); else pending.delete(image);
    }
  });
  pending.forEach(image => observer.observe(image));
  const look = () => {
    for (const image of shown)
      if (image.complete) { shown.delete(image); pending.delete(image); }
    if (over) return;
    if (pending.size) requestAnimationFrame(look); else done();
  };
  requestAnimationFrame(look);
});
await Promise.race([loaded.then(frame).then(frame),
                    new Promise(done => setTimeout(done, limit))]);
over = true;
)js";

// How long a drawing waits at most for the images it shows.
constexpr unsigned kImagesMs = 5000;

// The part before any '#'.
std::string WithoutFragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

struct TWebBrowser::Engine::Call {
  Call() : cancellable(g_cancellable_new()) {}
  ~Call() {
    g_object_unref(cancellable);
    if (value) g_object_unref(value);
    if (surface) cairo_surface_destroy(surface);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  GCancellable* cancellable;
  bool done = false;
  std::string error;                   // set when the engine answered with an error
  JSCValue* value = nullptr;           // a script's result
  cairo_surface_t* surface = nullptr;  // a snapshot

  // The callback holds its own share of the call, so an answer that comes
  // after the waiter gave up (or after the engine is gone) lands safely.
  using Holder = std::shared_ptr<Call>;
  static gpointer Hold(const Holder& call) { return new Holder(call); }
  static Call& Take(gpointer data, std::unique_ptr<Holder>& holder) {
    holder.reset(static_cast<Holder*>(data));
    return **holder;
  }
  void Fail(GError* failure) {
    if (!failure) return;
    error = failure->message;
    g_error_free(failure);
  }
};

// The answer of a script call, however it was made.
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void TWebBrowser::Engine::OnScriptAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call::Holder> holder;
  Call& answer = Call::Take(data, holder);
  GError* error = nullptr;
  answer.value = Finish(WEBKIT_WEB_VIEW(source), result, &error);
  answer.Fail(error);
  answer.done = true;
}

TWebBrowser::Engine::Engine(int width, int height)
    : view_(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(SharedContext()))) {
  g_object_ref_sink(view_);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(OnIsLoading), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive",
                   G_CALLBACK(OnIsWebProcessResponsive), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermissionRequest), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(OnPrint), this);

  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_add(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
  // Shown so that it is laid out and renders; an offscreen window never
  // appears on the screen.
  window_.show_all();
}

TWebBrowser::Engine::~Engine() {
  g_signal_handlers_disconnect_by_data(view_, this);
  for (guint timer : {hangTimer_, quietTimer_, settleTimer_})
    if (timer) g_source_remove(timer);
  if (settled_) g_cancellable_cancel(settled_->cancellable);
  gtk_container_remove(GTK_CONTAINER(window_.gobj()), GTK_WIDGET(view_));
  g_object_unref(view_);
}

void TWebBrowser::Engine::Navigate(const std::string& uri) {
  ++navigations_;
  started_ = committed_ = finished_ = cancelled_ = false;
  imagesLoaded_ = false;
  dead_ = false;  // a load starts a new web process when the old one died
  deathText_.clear();
  if (settled_) g_cancellable_cancel(settled_->cancellable);

  const char* scheme = g_uri_peek_scheme(uri.c_str());
  scriptAddress_ = scheme && std::strcmp(scheme, "javascript") == 0;

  const char* current = webkit_web_view_get_uri(view_);
  const std::string before = current ? current : "";
  webkit_web_view_load_uri(view_, uri.c_str());
  // The engine's own form of the address, to compare with the page's.
  const char* requested = webkit_web_view_get_uri(view_);
  const std::string after = requested ? requested : "";
  // Only a change of fragment moves within the page; the same address
  // again is loaded anew.
  fragment_ = !before.empty() && after != before && after.find('#') != std::string::npos &&
              WithoutFragment(after) == WithoutFragment(before);

  navigatedAt_ = quietSince_ = g_get_monotonic_time();
  // The engine's idle state right after Navigate says nothing yet: the
  // answer to a script sent behind the address comes once the engine has
  // taken the address in.
  settled_ = Evaluate("0");
  WakeAfter(settleTimer_, gint64{waitLimitMs_} * 1000);
  WakeAfter(quietTimer_, kQuietUs);
}

void TWebBrowser::Engine::WakeAfter(guint& timer, gint64 us) {
  if (timer) g_source_remove(timer);
  struct Wake {
    guint* timer;
  };
  timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(us / 1000 + 1),
      [](gpointer data) -> gboolean {
        *static_cast<Wake*>(data)->timer = 0;
        return G_SOURCE_REMOVE;
      },
      new Wake{&timer}, [](gpointer data) { delete static_cast<Wake*>(data); });
}

int TWebBrowser::Engine::ReadyState() const {
  constexpr int kLoading = 1;
  constexpr int kInteractive = 3;
  if (navigations_ == 0) return 0;
  if (dead_) return READYSTATE_COMPLETE;  // nothing more will come; reads say why
  const int busy = committed_ ? kInteractive : kLoading;
  const gint64 now = g_get_monotonic_time();
  // A page that hangs the web process never answers; its load is then
  // judged on the engine's events alone.
  if (!settled_->done && now - navigatedAt_ <= gint64{waitLimitMs_} * 1000) return busy;

  // After a javascript: address the engine calls itself loading for ever.
  const bool loading = !scriptAddress_ && webkit_web_view_is_loading(view_);
  if (started_) {
    // Loading again after a finished load: the error page of a failed one.
    return finished_ && !loading ? READYSTATE_COMPLETE : busy;
  }
  if (loading) return busy;
  if (scriptAddress_ || fragment_) return READYSTATE_COMPLETE;
  // Two quick requests leave the engine idle for a moment before the
  // second load begins; only a longer quiet means no load is coming.
  return now - quietSince_ > kQuietUs ? READYSTATE_COMPLETE : busy;
}

std::shared_ptr<TWebBrowser::Engine::Call> TWebBrowser::Engine::Evaluate(const char* script) {
  auto call = std::make_shared<Call>();
  webkit_web_view_evaluate_javascript(
      view_, script, -1, kWorld, nullptr, call->cancellable,
      OnScriptAnswer<webkit_web_view_evaluate_javascript_finish>, Call::Hold(call));
  return call;
}

void TWebBrowser::Engine::Await(Call& call, const char* what) {
  RunEventsUntil([&] { return call.done || dead_; }, waitLimitMs_);
  if (dead_) {
    g_cancellable_cancel(call.cancellable);
    throw BrowserError(deathText_);
  }
  if (!call.done) {
    g_cancellable_cancel(call.cancellable);
    throw BrowserError(std::string("The web engine did not answer in time while ") + what);
  }
}

void TWebBrowser::Engine::Pause(unsigned ms) {
  RunEventsUntil([] { return false; }, ms);
}

void TWebBrowser::Engine::AwaitImages() {
  // Within the engine's own wait limit, so that the drawing still comes.
  const unsigned limit = std::min(kImagesMs, waitLimitMs_ / 2);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "limit", "u", limit);
  auto call = std::make_shared<Call>();
  webkit_web_view_call_async_javascript_function(
      view_, kAwaitImages, -1, g_variant_dict_end(&arguments), kWorld, nullptr, call->cancellable,
      OnScriptAnswer<webkit_web_view_call_async_javascript_function_finish>, Call::Hold(call));
  // A script error (a document without images to list) leaves the page to
  // be drawn as it is; only a dead or silent engine ends the drawing.
  Await(*call, "waiting for the page's images");
}

void TWebBrowser::Engine::ThrowIfDead() const {
  if (dead_) throw BrowserError(deathText_);
}

int TWebBrowser::Engine::ReadPageNumber(const char* expression) {
  if (navigations_ == 0) throw BrowserError("No page has been loaded, so there is no document");
  ThrowIfDead();
  auto call = Evaluate(expression);
  Await(*call, "reading the page size");
  if (!call->error.empty()) throw BrowserError("The page could not be measured: " + call->error);
  if (!call->value) throw BrowserError("The page gave no size");
  if (jsc_value_is_string(call->value)) {
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(call->value), &g_free);
    throw BrowserError(text.get());
  }
  const double number = jsc_value_is_number(call->value) ? jsc_value_to_double(call->value) : NAN;
  if (!std::isfinite(number) || number < 0 || number > 2147483647.0)
    throw BrowserError("The page gave no usable size");
  return static_cast<int>(number);
}

void TWebBrowser::Engine::Viewport(int& width, int& height) {
  // With it, whether an image is still loading: a drawing right after the
  // resize then asks the engine only when there is one to wait for.
  auto call = Evaluate(
      "[window.innerWidth, window.innerHeight,"
      " Array.prototype.some.call(document.images || [], image => !image.complete)]");
  Await(*call, "resizing the page");
  if (!call->error.empty()) throw BrowserError("The page could not be resized: " + call->error);
  if (!call->value || !jsc_value_is_array(call->value)) throw BrowserError("The page reported no viewport");
  for (int i = 0; i < 3; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(call->value, i);
    if (i < 2)
      (i == 0 ? width : height) = jsc_value_to_int32(item);
    else
      imagesLoaded_ = !jsc_value_to_boolean(item);
    g_object_unref(item);
  }
}

bool TWebBrowser::Engine::Allocate(int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view_));
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  // An X error that is not trapped ends the process. The offscreen window
  // makes its new surface (an X pixmap) while it is laid out, so lay it out
  // now, inside a trap, rather than later in the main loop.
  if (x11) gdk_x11_display_error_trap_push(display);
  gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
  gtk_container_check_resize(GTK_CONTAINER(window_.gobj()));
  return !x11 || gdk_x11_display_error_trap_pop(display) == 0;
}

bool TWebBrowser::Engine::Resize(int width, int height) {
  int oldWidth = 0;
  int oldHeight = 0;
  gtk_widget_get_size_request(GTK_WIDGET(view_), &oldWidth, &oldHeight);
  if (!Allocate(width, height)) {
    // Back to a surface the server did make, before anything draws on the
    // one it refused.
    Allocate(oldWidth, oldHeight);
    return false;
  }
  // Without a page there is nobody to report the viewport; the size holds
  // for the next load.
  if (navigations_ == 0 || dead_) return true;

  // The new size reaches the web process asynchronously; until it reports
  // it, reads and drawing would see the old layout.
  const gint64 deadline = g_get_monotonic_time() + gint64{waitLimitMs_} * 1000;
  for (;;) {
    int reportedWidth = 0;
    int reportedHeight = 0;
    Viewport(reportedWidth, reportedHeight);
    if (reportedWidth == width && reportedHeight == height) return true;
    if (g_get_monotonic_time() > deadline)
      throw BrowserError("The page did not take its new size of " + std::to_string(width) +
                         " x " + std::to_string(height) + " pixels in time");
    Pause(10);
    ThrowIfDead();
  }
}

void TWebBrowser::Engine::Draw(TBitmap& target, const TRect& bounds) {
  if (bounds.Width() <= 0 || bounds.Height() <= 0) return;
  auto surface = target.Surface();
  if (!surface) throw BrowserError("There is no bitmap to draw the page into");
  ThrowIfDead();
  if (navigations_ > 0 && !imagesLoaded_) AwaitImages();
  imagesLoaded_ = false;  // holds for this drawing only

  auto call = std::make_shared<Call>();
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, call->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call::Holder> holder;
        Call& answer = Call::Take(data, holder);
        GError* error = nullptr;
        answer.surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        answer.Fail(error);
        answer.done = true;
      },
      Call::Hold(call));
  Await(*call, "drawing the page");
  if (!call->error.empty()) throw BrowserError("The page could not be drawn: " + call->error);
  if (!call->surface || cairo_surface_status(call->surface) != CAIRO_STATUS_SUCCESS)
    throw BrowserError("The page could not be drawn");

  cairo_t* cr = cairo_create(surface->cobj());
  cairo_rectangle(cr, bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  cairo_clip(cr);
  cairo_set_source_surface(cr, call->surface, bounds.Left, bounds.Top);
  cairo_paint(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  surface->flush();
  if (status != CAIRO_STATUS_SUCCESS)
    throw BrowserError(std::string("The page could not be drawn: ") +
                       cairo_status_to_string(status));
}

// Signal handlers

void TWebBrowser::Engine::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      engine->started_ = true;
      engine->committed_ = engine->finished_ = engine->cancelled_ = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      engine->committed_ = true;
      break;
    case WEBKIT_LOAD_FINISHED:
      if (engine->cancelled_) {
        // The end of a load that gave way to a newer one: it says nothing
        // about whether the current load is done.
        engine->cancelled_ = false;
        engine->started_ = engine->committed_ = false;
        break;
      }
      engine->finished_ = true;
      break;
    default:
      break;
  }
}

gboolean TWebBrowser::Engine::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                           GError* error, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  // A load given up for a newer one (the view already shows the newer
  // address); its end is not the current load's. A page that stops its own
  // load ends it, though.
  const char* shown = webkit_web_view_get_uri(view);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
      (!uri || !shown || std::strcmp(uri, shown) != 0))
    engine->cancelled_ = true;
  return FALSE;  // the engine shows its error page
}

void TWebBrowser::Engine::OnIsLoading(GObject*, GParamSpec*, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  engine->quietSince_ = g_get_monotonic_time();
  if (engine->navigations_ > 0) engine->WakeAfter(engine->quietTimer_, kQuietUs);
}

// A page that keeps its web process busy for good (a script in an endless
// loop) would leave every later load waiting for ever: the process takes no
// more requests. Once it has not responded for the wait limit, end it; the
// next load starts a new one.
void TWebBrowser::Engine::OnIsWebProcessResponsive(GObject*, GParamSpec*, gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  if (webkit_web_view_get_is_web_process_responsive(engine->view_)) {
    if (engine->hangTimer_) g_source_remove(engine->hangTimer_);
    engine->hangTimer_ = 0;
  } else if (!engine->hangTimer_) {
    engine->hangTimer_ = g_timeout_add(engine->waitLimitMs_, OnHangTimeout, engine);
  }
}

gboolean TWebBrowser::Engine::OnHangTimeout(gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  engine->hangTimer_ = 0;
  if (!webkit_web_view_get_is_web_process_responsive(engine->view_)) {
    engine->ended_ = true;
    webkit_web_view_terminate_web_process(engine->view_);
  }
  return G_SOURCE_REMOVE;
}

void TWebBrowser::Engine::OnWebProcessTerminated(WebKitWebView*,
                                                 WebKitWebProcessTerminationReason reason,
                                                 gpointer self) {
  auto* engine = static_cast<Engine*>(self);
  engine->dead_ = true;
  engine->deathText_ =
      engine->ended_ ? "The web page stopped responding and was ended" : TerminationText(reason);
  engine->ended_ = false;
  if (engine->hangTimer_) g_source_remove(engine->hangTimer_);
  engine->hangTimer_ = 0;
}

gboolean TWebBrowser::Engine::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                             WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Show what can be shown; never turn a response into a download.
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* TWebBrowser::Engine::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no windows
}

gboolean TWebBrowser::Engine::OnPermissionRequest(WebKitWebView*,
                                                  WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean TWebBrowser::Engine::OnAuthenticate(WebKitWebView*,
                                             WebKitAuthenticationRequest* request, gpointer) {
  // Nobody sees the view to answer; the load goes on with the server's
  // refusal page.
  webkit_authentication_request_cancel(request);
  return TRUE;
}

gboolean TWebBrowser::Engine::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                             gpointer) {
  // Nobody can answer a dialog in a view nobody sees; one left open would
  // stall the page. Dismiss it, but let a page be left when asked.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

gboolean TWebBrowser::Engine::OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;  // a page's print() opens no print dialog
}

}  // namespace brisvane

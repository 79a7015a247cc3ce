#include "browser/Engine.h"

// The load's side of the engine: what the view's load events tell, the
// load's limit and the probe that tells a slow page from a hung one, and
// what the main response told.

#include <libsoup/soup.h>

#include <cstring>
#include <string>

#include "browser/EngineContext.h"

namespace brisvane {

namespace {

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

// Why a load of `requested` that failed at `failing` is no web page: the
// server sent a web address on to one of another kind (about:, data:,
// blob:, mailto:...), which no server's page leads to; empty when not.
std::string LeftTheWeb(const char* failing, const std::string& requested) {
  auto web = [](const char* scheme) {
    return scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
  };
  const char* scheme = failing ? g_uri_peek_scheme(failing) : nullptr;
  if (!web(g_uri_peek_scheme(requested.c_str())) || !scheme || web(scheme)) return {};
  return std::string("The server sent the page on to ") + failing + ": an address of the " + scheme +
         ": scheme is no web page";
}

}  // namespace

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
  if (!leftTheWeb_.empty()) return;  // said already, as it is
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
  if (std::string away = LeftTheWeb(uri, engine->requested_); !away.empty()) {
    // The engine's own words for it are of something else (a port, a cancel).
    engine->leftTheWeb_ = away;
    engine->tracker_.Failed(false, PageFault::LoadFailed, std::move(away));
  } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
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

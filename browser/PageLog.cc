#include "browser/PageLog.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browser/EngineCall.h"
#include "browser/EventLoop.h"

namespace brisvane {

namespace {

// The channel the page's console speaks to us on.
constexpr char kConsoleChannel[] = "brisvaneConsole";

// In the page's own world, before its first script: each console message,
// and each error the page leaves uncaught, is sent to us as the page
// says it (the console's own output goes on as before). Texts are cut
// short here already, so that a page that logs megabytes sends little.
constexpr char kConsoleScript[] = R"js(
(() => {
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.brisvaneConsole;
  if (!channel || typeof console !== 'object') return;
  const send = channel.postMessage.bind(channel);
  const most = 2000;
  const text = value => {
    try {
      if (typeof value === 'string') return value;
      if (value instanceof Error) return String(value);
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (e) {
      return String(value);
    }
  };
  const tell = (level, parts) => {
    try { send({ level, text: parts.map(text).join(' ').slice(0, most) }); } catch (e) {}
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const own = console[level];
    if (typeof own !== 'function') continue;
    console[level] = function (...parts) {
      tell(level, parts);
      return own.apply(this, parts);
    };
  }
  window.addEventListener('error', event =>
    tell('error', ['Uncaught ' + text(event.error !== undefined && event.error !== null ? event.error : event.message)]));
  window.addEventListener('unhandledrejection', event =>
    tell('error', ['Unhandled rejection: ' + text(event.reason)]));
})();
)js";

std::string Cut(std::string text) {
  if (text.size() <= PageLog::kMaxText) return text;
  // Not inside a character.
  std::size_t end = PageLog::kMaxText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

}  // namespace

// What was kept of the page, and when each request began: shared with the
// engine's answers about a request's bytes, which may come after a new
// page (or after us).
struct PageLog::Kept {
  PageActivity activity;
  std::vector<std::int64_t> began;  // of each request kept, on the monotonic clock
  std::size_t bytesAsked = 0;       // answers about bytes still to come
};

namespace {

// One request's bytes asked for: the entry they go into.
struct DataAsked {
  std::weak_ptr<void> kept;  // a PageLog::Kept, gone with its page
  std::size_t index;
};

}  // namespace

PageLog::PageLog(WebKitWebView* view, bool console, bool requests)
    : view_(view), console_(console), requests_(requests), kept_(std::make_shared<Kept>()) {
  if (console_) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    g_signal_connect(content, (std::string("script-message-received::") + kConsoleChannel).c_str(),
                     G_CALLBACK(OnMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kConsoleChannel);
    AddStartScript(view_, kConsoleScript, nullptr);
  }
  if (requests_)
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
}

PageLog::~PageLog() {
  Forget();
  if (console_) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(content, this);
    webkit_user_content_manager_unregister_script_message_handler(content, kConsoleChannel);
  }
  g_signal_handlers_disconnect_by_data(view_, this);
}

void PageLog::Forget() {
  for (const auto& [resource, index] : inFlight_) {
    g_signal_handlers_disconnect_by_data(resource, this);
    g_object_unref(resource);
  }
  inFlight_.clear();
  // Answers still to come for the old page land nowhere.
  kept_ = std::make_shared<Kept>();
}

void PageLog::OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* log = static_cast<PageLog*>(self);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!value || !jsc_value_is_object(value)) return;
  PageActivity& activity = log->kept_->activity;
  if (activity.console.size() >= kMaxMessages) {
    ++activity.consoleDropped;
    return;
  }
  activity.console.push_back({Cut(StringProperty(value, "level")), Cut(StringProperty(value, "text"))});
}

void PageLog::OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer self) {
  auto* log = static_cast<PageLog*>(self);
  Kept& kept = *log->kept_;
  if (log->inFlight_.count(resource)) return;
  if (kept.activity.requests.size() >= kMaxRequests) {
    ++kept.activity.requestsDropped;
    return;
  }
  RequestRecord record;
  const char* uri = webkit_uri_request_get_uri(request);
  record.url = Cut(uri ? uri : "");
  const char* method = webkit_uri_request_get_http_method(request);
  record.method = method ? method : "GET";
  kept.activity.requests.push_back(record);
  kept.began.push_back(g_get_monotonic_time());
  log->inFlight_.emplace(resource, kept.activity.requests.size() - 1);
  g_object_ref(resource);
  g_signal_connect(resource, "finished", G_CALLBACK(OnResourceFinished), self);
  g_signal_connect(resource, "failed", G_CALLBACK(OnResourceFailed), self);
}

void PageLog::OnResourceFinished(WebKitWebResource* resource, gpointer self) {
  static_cast<PageLog*>(self)->Ended(resource, nullptr);
}

void PageLog::OnResourceFailed(WebKitWebResource* resource, GError* error, gpointer self) {
  static_cast<PageLog*>(self)->Ended(resource, error);
}

void PageLog::Ended(WebKitWebResource* resource, const GError* error) {
  const auto found = inFlight_.find(resource);
  if (found == inFlight_.end()) return;
  const std::size_t index = found->second;
  inFlight_.erase(found);
  g_signal_handlers_disconnect_by_data(resource, this);
  RequestRecord& record = kept_->activity.requests[index];
  // A failed resource still says "finished" after: its first end counts.
  if (!record.ended) {
    record.ended = true;
    record.ms = (g_get_monotonic_time() - kept_->began[index]) / 1000;
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    record.status = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
    // What the server said it sends, until the engine tells what came.
    const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    if (length > 0) record.bytes = static_cast<long long>(length);
    if (error) {
      record.failure = Cut(error->message ? error->message : "failed");
    } else {
      // The body as received, asked of the engine; its answer may come
      // later, and is waited for a moment when the log is taken.
      ++kept_->bytesAsked;
      webkit_web_resource_get_data(resource, nullptr, OnData,
                                   new DataAsked{std::weak_ptr<void>(kept_), index});
    }
  }
  g_object_unref(resource);
}

void PageLog::OnData(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<DataAsked> asked(static_cast<DataAsked*>(data));
  gsize length = 0;
  GError* error = nullptr;
  g_free(webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error));
  const std::shared_ptr<void> alive = asked->kept.lock();
  if (!alive) {
    if (error) g_error_free(error);
    return;
  }
  Kept& kept = *static_cast<Kept*>(alive.get());
  --kept.bytesAsked;
  long long& bytes = kept.activity.requests[asked->index].bytes;
  // The engine keeps no body of what a page's script fetched, nor of an
  // image it could not show: it answers with a byte or none, and the
  // server's own length stands.
  if (error)
    g_error_free(error);
  else if (length > 1 || bytes < 0)
    bytes = static_cast<long long>(length);
}

PageActivity PageLog::Take(unsigned limitMs) {
  const std::shared_ptr<Kept> kept = kept_;
  if (kept->bytesAsked > 0) RunEventsUntil([&] { return kept->bytesAsked == 0; }, limitMs);
  PageActivity activity = kept->activity;
  const std::int64_t now = g_get_monotonic_time();
  for (std::size_t i = 0; i < activity.requests.size(); ++i)
    if (!activity.requests[i].ended) activity.requests[i].ms = (now - kept->began[i]) / 1000;
  return activity;
}

}  // namespace brisvane

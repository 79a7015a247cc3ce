#pragma once

// What a page said and fetched, for a caller that asked: its console
// messages (and its uncaught errors) and its requests, each with its
// status, bytes, time and failure. Kept from one Navigate to the next,
// within bounds, so that a page that logs or fetches without end costs
// little.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>

#include "browser/BrowserTypes.h"

namespace brisvane {

class PageLog {
 public:
  // Kept at most, of each; the rest are counted.
  static constexpr std::size_t kMaxMessages = 1000;
  static constexpr std::size_t kMaxRequests = 1000;
  // The longest text of a message and address of a request kept, in bytes.
  static constexpr std::size_t kMaxText = 2000;

  // Listens to `view` for what is asked: its console when `console` (a
  // script put at the start of every page in its own world, where its
  // console is), its requests when `requests`.
  PageLog(WebKitWebView* view, bool console, bool requests);
  ~PageLog();
  PageLog(const PageLog&) = delete;
  PageLog& operator=(const PageLog&) = delete;

  // A new page: what was kept goes.
  void Forget();
  // What was kept since the last Forget, the bytes of requests that have
  // ended waited for (up to `limitMs`); a request still under way is told
  // as such.
  PageActivity Take(unsigned limitMs);

 private:
  struct Kept;  // shared with the answers to get the bytes of a request

  static void OnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer self);
  static void OnResourceFinished(WebKitWebResource* resource, gpointer self);
  static void OnResourceFailed(WebKitWebResource* resource, GError* error, gpointer self);
  static void OnData(GObject* source, GAsyncResult* result, gpointer data);
  void Ended(WebKitWebResource* resource, const GError* error);

  WebKitWebView* view_;
  bool console_;
  bool requests_;
  std::shared_ptr<Kept> kept_;
  // Requests under way (each holds a reference), and their entries.
  std::map<WebKitWebResource*, std::size_t> inFlight_;
};

}  // namespace brisvane

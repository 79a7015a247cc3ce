#pragma once

// After the load event a page often goes on: it fetches what it shows, its
// web fonts arrive, panels fade in (by CSS, or by a timer a moment later),
// charts grow frame by frame, and some content appears only once it is
// scrolled into view. The settle waits for all of that, within a
// deadline, so that the drawing shows the page as a reader sees it a
// moment after it loaded, nothing caught half-faded.
//
// Requests are counted from the engine's own events; the page's timers and
// animation frames from a script put at the start of every page, in its
// own world. A page that registered content shown only as it scrolls into
// view is walked down once (PageWalk).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>

#include "browser/EngineCall.h"
#include "browser/PageWalk.h"

namespace brisvane {

class PageSettle {
 public:
  // `dead` tells that the page's web process is gone: nothing more will
  // come, and the settle ends at once.
  PageSettle(WebKitWebView* view, AwaitCall await, std::function<bool()> dead);
  ~PageSettle();
  PageSettle(const PageSettle&) = delete;
  PageSettle& operator=(const PageSettle&) = delete;

  // A new load begins: the old page's requests are no longer counted.
  void Forget();

  // Waits until the page has settled, or until `deadline` (microseconds on
  // the monotonic clock) has passed; what is there by then is what is
  // drawn. `maxRows` bounds how far down a walk goes on a page that grows
  // as it is scrolled. Leaves the page scrolled to its top. Throws
  // BrowserError when the engine stops answering (through `await`).
  void Settle(std::int64_t deadline, int maxRows);

  // How long a request must have ended before the page counts as quiet,
  // and how long one may take before it counts as one that never ends (a
  // long poll, a stream), in microseconds.
  static constexpr std::int64_t kQuietUs = 30 * 1000;
  static constexpr std::int64_t kEndlessUs = 5 * 1000 * 1000;
  // How long, at most over one settle, the page's one-shot timers due soon
  // and its animation frames are waited for.
  static constexpr std::int64_t kTimersUs = 3 * 1000 * 1000;
  static constexpr std::int64_t kFramesUs = 2 * 1000 * 1000;

 private:
  // No request in flight but endless ones, and (where `waitAfter`) none
  // began or ended for kQuietUs; else when that may next hold.
  bool Quiet(std::int64_t now, std::int64_t& next, bool waitAfter = true) const;
  // Until quiet, or `deadline`. Without kQuietUs after the last request
  // once `mayFetch` (kMayFetch's call, when given) answers that nothing of
  // the page's own can start another.
  void WaitQuiet(std::int64_t deadline, const EngineCall* mayFetch = nullptr);
  struct Shown {
    bool scrollWatched = false;  // the page registered content that only scrolling shows
    bool clockWaited = false;    // a timer due soon or an animation frame was waited for
  };
  // The page's timers due soon and its animation frames waited for (within
  // what is left of kTimersUs and kFramesUs), web fonts ready and finite
  // animations at their end.
  Shown SettleShown(std::int64_t deadline);
  // SettleShown, and again after the quiet each time it waited for the
  // page's clock; whether the page watches its scrolling.
  bool SettleUntilStill(std::int64_t deadline);

  static void OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                    WebKitURIRequest*, gpointer self);
  static void OnResourceFinished(WebKitWebResource* resource, gpointer self);
  static void OnResourceFailed(WebKitWebResource* resource, GError*, gpointer self);
  void Ended(WebKitWebResource* resource);

  WebKitWebView* view_;
  AwaitCall await_;
  std::function<bool()> dead_;
  PageWalk walk_;
  // Requests in flight (each holds a reference), and when each began.
  std::map<WebKitWebResource*, std::int64_t> inFlight_;
  std::int64_t lastActivity_ = 0;
  // What is left of the waits for the page's clock in this settle.
  std::int64_t timersLeftUs_ = kTimersUs;
  std::int64_t framesLeftUs_ = kFramesUs;
};

}  // namespace brisvane

#pragma once

// The walk down a page that shows content only as it is scrolled into view
// (an IntersectionObserver's targets, a scroll handler of the window): a
// window's height at a time to the page's end, waiting there for what it
// fetches, then back to the top, with the page's own scrolled boxes put
// back where they stood.
//
// A page registers such content in its own script world, which ours cannot
// see: a script put at the start of every page tells our world when it
// does (as `globalThis.brisvaneScrollWatched`, which the settle reads), so
// that a page which registered nothing is never scrolled.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>

#include "browser/EngineCall.h"

namespace brisvane {

class PageWalk {
 public:
  // `dead` tells that the page's web process is gone: the walk ends.
  PageWalk(WebKitWebView* view, AwaitCall await, std::function<bool()> dead);
  PageWalk(const PageWalk&) = delete;
  PageWalk& operator=(const PageWalk&) = delete;

  // Down to the page's end, at most `maxRows` down (a page that grows as
  // it is scrolled), until `deadline`, then back to its top. `waitQuiet`
  // waits, until the time it is given, for what the page fetches.
  void Walk(std::int64_t deadline, int maxRows, const std::function<void(std::int64_t)>& waitQuiet);

 private:
  WebKitWebView* view_;
  AwaitCall await_;
  std::function<bool()> dead_;
};

}  // namespace brisvane

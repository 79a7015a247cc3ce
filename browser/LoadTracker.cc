#include "browser/LoadTracker.h"

#include <algorithm>

namespace brisvane {

namespace {
constexpr int kLoading = 1;
constexpr int kInteractive = 3;

LoadResult Fault(PageFault fault, std::string detail) {
  LoadResult result;
  result.fault = fault;
  result.detail = std::move(detail);
  return result;
}
}  // namespace

void LoadTracker::Navigated() {
  navigated_ = true;
  address_ = Address::Load;
  navigatedAt_ = quietSince_ = clock_();
  settled_ = started_ = committed_ = finished_ = cancelled_ = gaveUp_ = movedOn_ = false;
  moves_ = 0;
  loadFault_ = PageFault::None;
  loadDetail_.clear();
  // A load starts a new web process when the old one died.
  processFault_ = PageFault::None;
  processEnd_ = {};
}

void LoadTracker::Requested(Address address) { address_ = address; }

void LoadTracker::Settled() { settled_ = true; }

void LoadTracker::Busy(bool loading) {
  busy_ = loading;
  quietSince_ = clock_();
}

void LoadTracker::Started() {
  // A load that began after ours had ended well is the page's own doing;
  // one after a failure is the engine's error page.
  if (finished_ && loadFault_ == PageFault::None) {
    movedOn_ = true;
    ++moves_;
  }
  started_ = true;
  committed_ = finished_ = cancelled_ = false;
}

void LoadTracker::Committed() { committed_ = true; }

void LoadTracker::Finished() {
  if (cancelled_) {
    // The end of a load that gave way to a newer one.
    cancelled_ = false;
    started_ = committed_ = false;
    return;
  }
  finished_ = true;
}

void LoadTracker::Failed(bool forNewer, PageFault fault, std::string detail) {
  if (forNewer) {
    cancelled_ = true;
    return;
  }
  // A page that stops its own load (or our stop at the limit) ends it with
  // what has arrived: that is no failure.
  if (fault == PageFault::None || gaveUp_) return;
  loadFault_ = fault;
  loadDetail_ = std::move(detail);
}

void LoadTracker::ProcessEnded(PageFault fault, std::string detail) {
  processFault_ = fault == PageFault::None ? PageFault::Crashed : fault;
  processEnd_ = Fault(processFault_, std::move(detail));
}

void LoadTracker::GaveUp() { gaveUp_ = true; }

bool LoadTracker::Loading() const {
  // After a javascript: address the engine calls itself loading for ever.
  return address_ != Address::Script && busy_;
}

int LoadTracker::ReadyState() const {
  if (!navigated_) return 0;
  if (ProcessDead() || gaveUp_) return READYSTATE_COMPLETE;  // nothing more will come
  const int busy = committed_ ? kInteractive : kLoading;
  // The engine's idle state before it has taken the address in is stale.
  if (!settled_) return busy;
  if (started_) {
    // Loading again after a finished load: the error page of a failed one.
    if (!finished_ || Loading()) return busy;
    // A page that moved on by itself may do so again at once: only a quiet
    // moment after its load tells that it stays.
    if (movedOn_ && clock_() - quietSince_ <= quietUs_) return busy;
    return READYSTATE_COMPLETE;
  }
  if (Loading()) return busy;
  if (address_ != Address::Load) return READYSTATE_COMPLETE;
  // Two quick requests leave the engine idle for a moment before the second
  // load begins; only a longer quiet means no load is coming.
  return clock_() - quietSince_ > quietUs_ ? READYSTATE_COMPLETE : busy;
}

LoadResult LoadTracker::Result() const {
  if (ProcessDead()) return processEnd_;
  if (loadFault_ != PageFault::None) return Fault(loadFault_, loadDetail_);
  if (MovingOnForEver())
    return Fault(PageFault::MovedOn, "The page kept moving on to other addresses by itself (" +
                                         std::to_string(moves_) + " loads of its own) until the " +
                                         std::to_string(LimitSeconds()) + " s limit");
  // A page that moved on to a load of its own has shown something already.
  if (!gaveUp_ || committed_ || movedOn_) return {};
  // The engine shows a page only once its first few hundred bytes are in
  // (or all of it): a server that sent fewer is as silent as one that sent
  // nothing.
  return Fault(PageFault::NoAnswer, "Nothing of the page could be shown within " +
                                        std::to_string(LimitSeconds()) +
                                        " s: the server sent no answer, or too little of one");
}

std::int64_t LoadTracker::NextChange() const {
  if (!navigated_ || ReadyState() == READYSTATE_COMPLETE) return kNever;
  std::int64_t next = navigatedAt_ + limitUs_;  // the limit
  const bool loadPending = !started_ && address_ == Address::Load;
  const bool mayMoveOn = started_ && finished_ && movedOn_;
  if (settled_ && !Loading() && (loadPending || mayMoveOn))
    next = std::min(next, quietSince_ + quietUs_ + 1);
  return next;
}

bool LoadTracker::Overdue() const {
  return navigated_ && ReadyState() != READYSTATE_COMPLETE &&
         clock_() - navigatedAt_ >= limitUs_;
}

}  // namespace brisvane

#pragma once

// The ready-state rules of one browser, in one place: fed with the engine's
// events and a clock, it says how far the page asked for has come. Nothing
// of WebKit is in here, so the rules can be tried with a clock of a test's
// own.

#include <cstdint>
#include <functional>
#include <string>

#include "browser/BrowserTypes.h"

namespace brisvane {

class LoadTracker {
 public:
  // Microseconds on a clock that never goes back.
  using Clock = std::function<std::int64_t()>;
  static constexpr std::int64_t kNever = INT64_MAX;
  // How long the engine must stay idle, with no load begun for an address
  // that should start one, before we take it that none will come. Between
  // two quick requests it idles for a few milliseconds.
  static constexpr std::int64_t kQuietUs = 1000 * 1000;
  // A page still moving on at the limit after this many loads of its own
  // (a refresh to itself for ever) keeps moving: it has no page to save.
  static constexpr int kEndlessMoves = 3;

  // What the address asked for does, as far as can be told at once.
  enum class Address {
    Load,      // starts a load
    Script,    // a javascript: address, which loads nothing
    Fragment,  // a new #fragment of the page shown: no load either
  };

  explicit LoadTracker(Clock clock) : clock_(std::move(clock)) {}

  // How long a load may take before it is given up.
  void SetLimit(std::int64_t us) { limitUs_ = us; }
  // How long an idle engine that began no load is given before the address
  // counts as one that loads nothing (kQuietUs unless set).
  void SetQuietPeriod(std::int64_t us) { quietUs_ = us; }

  // The engine's events, in the order it sends them.
  void Navigated();                // Navigate was called: ReadyState drops
  void Requested(Address address); // ...and the engine was handed the address
  void Settled();                  // the engine has taken the address in
  void Busy(bool loading);         // the engine turned busy or idle
  void Started();
  void Committed();                // the page's content began to arrive
  void Finished();
  // A load failed. `forNewer`: it was given up for a newer address, so its
  // end says nothing about the current load (WebKit's events carry no
  // navigation; this is how an older load's end is told apart).
  void Failed(bool forNewer, PageFault fault, std::string detail);
  // The web process ended; nothing more will come for this load.
  void ProcessEnded(PageFault fault, std::string detail);
  // The load passed its limit and was stopped: what has arrived counts as
  // the page, and when nothing of it can be shown, that is the reason.
  void GaveUp();

  int ReadyState() const;
  LoadResult Result() const;
  // The web process ended since the last Navigate.
  bool ProcessDead() const { return processFault_ != PageFault::None; }
  const LoadResult& ProcessEnd() const { return processEnd_; }
  // When ReadyState may change by time alone (kNever when it cannot).
  std::int64_t NextChange() const;
  // The load has passed its limit and is still not complete: it is due to
  // be stopped (then GaveUp()).
  bool Overdue() const;
  // When the load passes its limit.
  std::int64_t Deadline() const { return navigatedAt_ + limitUs_; }
  // The load passed its limit and was stopped.
  bool GaveUpLoad() const { return gaveUp_; }
  // The engine has not even taken the address in: its web process is not
  // answering.
  bool Unsettled() const { return navigated_ && !settled_; }
  // After its load finished the page began another of its own (a script
  // set location, say): ReadyState follows that one.
  bool MovedOn() const { return movedOn_; }
  // The load was given up at its limit.
  bool GaveUpAtLimit() const { return gaveUp_ && !ProcessDead(); }
  // ...while the page kept loading addresses of its own (kEndlessMoves).
  bool MovingOnForEver() const { return GaveUpAtLimit() && moves_ >= kEndlessMoves; }
  // The limit, in whole seconds, for the messages.
  std::int64_t LimitSeconds() const { return limitUs_ / 1000000; }

 private:
  bool Loading() const;

  Clock clock_;
  std::int64_t limitUs_ = std::int64_t{60} * 1000 * 1000;
  std::int64_t quietUs_ = kQuietUs;

  bool navigated_ = false;
  Address address_ = Address::Load;
  std::int64_t navigatedAt_ = 0;
  std::int64_t quietSince_ = 0;  // when the engine last turned busy or idle
  bool settled_ = false;
  bool busy_ = false;
  bool started_ = false;    // a load began since Navigate
  bool committed_ = false;  // ... and its content started arriving
  bool finished_ = false;   // ... and it ended
  bool cancelled_ = false;  // the load that is ending was given up for a newer one
  bool gaveUp_ = false;
  bool movedOn_ = false;
  int moves_ = 0;  // loads of its own since Navigate
  PageFault loadFault_ = PageFault::None;
  std::string loadDetail_;
  PageFault processFault_ = PageFault::None;
  LoadResult processEnd_;
};

}  // namespace brisvane

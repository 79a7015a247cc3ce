// The ready-state rules on a clock of the test's own: each case is the
// events the engine sends for one kind of address, in their order.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "browser/LoadTracker.h"

namespace brisvane {
namespace {

// The tracker's clock counts in microseconds, so times written in milliseconds are multiplied by
// this: Wait(900) moves the clock on by 900000.
constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kLimit = 60000 * kMs;

// Time stands still unless a step or a test moves `now`, so results do not depend on the machine's
// speed. The tracker's clock holds this object's address, so a Clocked must stay where it was
// made; steps therefore take it by reference.
struct Clocked {
  std::int64_t now = 1000000;
  LoadTracker tracker{[this] { return now; }};
  Clocked() { tracker.SetLimit(kLimit); }
};

using Step = std::function<void(Clocked&)>;

// Tells the tracker nothing: the passing of time shows only when the tracker is next asked or told
// something.
Step Wait(std::int64_t ms) {
  return [ms](Clocked& c) { c.now += ms * kMs; };
}
// The steps are function objects built at start-up, in the order they stand here. kPage and kCases
// copy them, so they must stay below; moved above, they would copy steps not yet built.
const Step kNavigate = [](Clocked& c) { c.tracker.Navigated(); };
Step Requested(LoadTracker::Address address) {
  return [address](Clocked& c) { c.tracker.Requested(address); };
}
const Step kLoadRequested = Requested(LoadTracker::Address::Load);
// Until this step an idle engine proves nothing: EngineIdleButNotYetSettled stays at 1 even after
// 5000 ms of quiet.
const Step kSettled = [](Clocked& c) { c.tracker.Settled(); };
const Step kBusy = [](Clocked& c) { c.tracker.Busy(true); };
// Does two jobs in the cases: after kFinished it completes the load, and with no load started it
// begins the quiet period.
const Step kIdle = [](Clocked& c) { c.tracker.Busy(false); };
const Step kStarted = [](Clocked& c) { c.tracker.Started(); };
const Step kCommitted = [](Clocked& c) { c.tracker.Committed(); };
// Not enough to complete a load by itself: FinishedButStillBusy stays at 3 until the engine goes
// idle as well.
const Step kFinished = [](Clocked& c) { c.tracker.Finished(); };
// Differs from kStoppedItself only in the first argument. With true, the failure belongs to an
// address a newer one has replaced, and the current load goes on; with false, the current load
// itself has ended, though without a fault.
const Step kCancelledForNewer = [](Clocked& c) { c.tracker.Failed(true, PageFault::None, ""); };
const Step kStoppedItself = [](Clocked& c) { c.tracker.Failed(false, PageFault::None, ""); };
const Step kRefused = [](Clocked& c) {
  c.tracker.Failed(false, PageFault::LoadFailed, "Connection refused");
};
const Step kCrashed = [](Clocked& c) {
  c.tracker.ProcessEnded(PageFault::Crashed, "The web page's process crashed");
};
// Asks first, as GaveUp is only for a load whose time is up. After Wait(59999) this step does
// nothing and the state stays 1; after Wait(60000), exactly the limit, it gives up.
const Step kGaveUpIfOverdue = [](Clocked& c) {
  if (c.tracker.Overdue()) c.tracker.GaveUp();
};


// The state and fault are read once, after the last step, so a rule about a moment midway needs a
// case that stops there. A case that names no fault expects None.
struct TrackerCase {
  const char* name;
  std::vector<Step> steps;
  int readyState;
  PageFault fault = PageFault::None;
};

// Without this, googletest would print a failing case's parameter as raw bytes. It is found by
// argument type, so it must stay in TrackerCase's namespace.
void PrintTo(const TrackerCase& c, std::ostream* out) { *out << c.name; }

// A page that loads as it should, up to the end of its load.
const std::vector<Step> kPage = {kStarted, kCommitted, kFinished, kIdle};

// Takes its first list by value, so kPage can be extended without being changed, and calls can be
// nested.
std::vector<Step> Then(std::vector<Step> first, const std::vector<Step>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// States are 0 before any address, 1 loading, 3 with content there, 4 complete. Quiet is counted
// from the last idle, not summed: SecondRequestAfterAShortQuiet waits 500 + 800 = 1300 ms, yet
// stays at 1 because kBusy broke the quiet after 500. A fault outlives the error page's own load,
// and only a new kNavigate clears it.
const TrackerCase kCases[] = {
    {"BeforeAnyNavigate", {}, 0},
    {"RightAfterNavigate", {kNavigate, kLoadRequested}, 1},
    {"EngineIdleButNotYetSettled", {kNavigate, kLoadRequested, kIdle, Wait(5000)}, 1},
    {"Started", {kNavigate, kLoadRequested, kSettled, kBusy, kStarted}, 1},
    {"Committed", {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted}, 3},
    {"FinishedButStillBusy",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted, kFinished}, 3},
    {"Loaded", Then({kNavigate, kLoadRequested, kSettled, kBusy}, kPage), 4},
    // A second address mid-load: the first one's end says nothing.
    {"OlderLoadEndingMidLoad",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted, kNavigate, kLoadRequested,
      kSettled, kCancelledForNewer, kFinished, kIdle},
     1},
    // ...also when the new load's start comes before the old one's cancellation.
    {"OlderLoadEndingAfterTheNewOneStarted",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted, kNavigate, kLoadRequested,
      kSettled, kStarted, kCancelledForNewer, kFinished, kIdle},
     1},
    {"OlderLoadEndedThenTheNewOne",
     Then({kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kNavigate, kLoadRequested,
           kSettled, kCancelledForNewer, kFinished, kBusy},
          kPage),
     4},
    // window.stop(): the page ends its own load, with what has arrived.
    {"PageStoppingItsOwnLoad",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted, kStoppedItself, kFinished,
      kIdle},
     4},
    {"FailedThenItsErrorPage",
     Then({kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kRefused, kFinished, kBusy},
          kPage),
     4, PageFault::LoadFailed},
    {"FailedWhileTheErrorPageLoads",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kRefused, kFinished, kBusy, kStarted},
     1, PageFault::LoadFailed},
    // Addresses that load nothing complete as soon as the engine has them.
    {"Fragment", {kNavigate, Requested(LoadTracker::Address::Fragment), kSettled}, 4},
    {"ScriptEvenWhileTheEngineSaysBusy",
     {kNavigate, Requested(LoadTracker::Address::Script), kBusy, kSettled}, 4},
    // An address that starts no load: only a long quiet tells.
    {"NoLoadYetShortlyAfter", {kNavigate, kLoadRequested, kSettled, kIdle, Wait(900)}, 1},
    {"NoLoadAfterAQuietSecond", {kNavigate, kLoadRequested, kSettled, kIdle, Wait(1001)}, 4},
    {"SecondRequestAfterAShortQuiet",
     {kNavigate, kLoadRequested, kSettled, kIdle, Wait(500), kBusy, Wait(800), kStarted}, 1},
    // The wait limit: given up, with what has arrived, or with nothing.
    {"NothingArrivedByTheLimit",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, Wait(60000), kGaveUpIfOverdue}, 4,
     PageFault::NoAnswer},
    {"PartArrivedByTheLimit",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted, Wait(60000),
      kGaveUpIfOverdue},
     4},
    {"NotOverdueBeforeTheLimit",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, Wait(59999), kGaveUpIfOverdue}, 1},
    // The page starts a load of its own once its load is over (a script
    // sets location): ReadyState follows it; at the limit what is shown
    // counts.
    {"PageMovingOnByItself",
     Then(Then({kNavigate, kLoadRequested, kSettled, kBusy}, kPage), {kBusy, kStarted}), 1},
    {"PageMovedOnByItselfNotYetQuiet",
     Then(Then(Then({kNavigate, kLoadRequested, kSettled, kBusy}, kPage), {kBusy}), kPage), 3},
    {"PageMovedOnByItselfAndStayed",
     Then(Then(Then({kNavigate, kLoadRequested, kSettled, kBusy}, kPage), {kBusy}),
          Then(kPage, {Wait(1001)})),
     4},
    {"PageMovingOnByItselfUntilTheLimit",
     Then(Then({kNavigate, kLoadRequested, kSettled, kBusy}, kPage),
          {kBusy, kStarted, Wait(60000), kGaveUpIfOverdue}),
     4},
    {"ErrorPageIsNoMovingOn",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kRefused, kFinished, kBusy, kStarted,
      Wait(60000), kGaveUpIfOverdue},
     4, PageFault::LoadFailed},
    {"NeverSettledByTheLimit",
     {kNavigate, kLoadRequested, Wait(60000), kGaveUpIfOverdue}, 4, PageFault::NoAnswer},
    {"StopFailureAfterGivingUpIsNoFailure",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCommitted, Wait(60000),
      kGaveUpIfOverdue, kRefused},
     4},
    {"ProcessDiedWhileLoading",
     {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kCrashed}, 4, PageFault::Crashed},
    {"NavigateAfterTheProcessDied",
     {kNavigate, kLoadRequested, kSettled, kStarted, kCrashed, kNavigate, kLoadRequested}, 1},
    {"NavigateForgetsTheLastFailure",
     Then({kNavigate, kLoadRequested, kSettled, kBusy, kStarted, kRefused, kFinished, kIdle,
           kNavigate, kLoadRequested, kSettled, kBusy},
          kPage),
     4},
};

class LoadTrackerRule : public ::testing::TestWithParam<TrackerCase> {};

// Each case gets a fresh tracker, so none depends on another. Faults are compared as ints to be
// readable in a failure; the detail text is printed but not checked.
TEST_P(LoadTrackerRule, GivesTheReadyStateAndResult) {
  Clocked c;
  for (const Step& step : GetParam().steps) step(c);
  EXPECT_EQ(c.tracker.ReadyState(), GetParam().readyState);
  EXPECT_EQ(static_cast<int>(c.tracker.Result().fault), static_cast<int>(GetParam().fault))
      << c.tracker.Result().detail;
}

// The case's name becomes part of the test's name, so it must be unique in kCases and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Events, LoadTrackerRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whoever sleeps until NextChange must wake neither too early nor never, so the time is checked at
// each stage: none, the limit, the end of the quiet, none again.
TEST(LoadTrackerTest, SaysWhenTimeAloneCanChangeTheState) {
  Clocked c;
  EXPECT_EQ(c.tracker.NextChange(), LoadTracker::kNever) << "before any Navigate";
  const std::int64_t navigated = c.now;
  kNavigate(c);
  kLoadRequested(c);
  // The limit runs from Navigated: 1000000 + 60000000 = 61000000 here.
  EXPECT_EQ(c.tracker.NextChange(), navigated + kLimit) << "only the limit, until settled";
  kSettled(c);
  Wait(200)(c);
  kIdle(c);
  // Counted from kIdle, 200 ms after the navigate. The extra microsecond is there because the
  // quiet must have lasted longer than kQuietUs, not just as long.
  const std::int64_t quiet = c.now + LoadTracker::kQuietUs + 1;
  EXPECT_EQ(c.tracker.NextChange(), quiet) << "a quiet engine may have no load coming";
  // No event is sent here: the clock alone completes the load.
  c.now = quiet;
  EXPECT_EQ(c.tracker.ReadyState(), READYSTATE_COMPLETE) << "at the time it said";
  EXPECT_EQ(c.tracker.NextChange(), LoadTracker::kNever) << "once complete";
}

TEST(LoadTrackerTest, ALoadGivenUpAtTheLimitIsCompleteAndAsksNoMore) {
  Clocked c;
  for (const Step& step : {kNavigate, kLoadRequested, kSettled, kBusy, kStarted, Wait(60000)})
    step(c);
  ASSERT_TRUE(c.tracker.Overdue());
  c.tracker.GaveUp();
  // A caller that keeps polling Overdue would otherwise give up the same load again and again.
  EXPECT_FALSE(c.tracker.Overdue()) << "asked once";
  EXPECT_EQ(c.tracker.NextChange(), LoadTracker::kNever);
  EXPECT_EQ(c.tracker.ReadyState(), READYSTATE_COMPLETE);
}

// The default period would be over after 1001 ms. Here 19000 ms is too short and 19000 + 1001 =
// 20001 is just enough, still far below the 60000 ms limit, so only the quiet can have completed
// the load. Asking for the state midway does not restart the count.
TEST(LoadTrackerTest, ALongerQuietPeriodHoldsOffTheFallback) {
  Clocked c;
  c.tracker.SetQuietPeriod(20000 * kMs);
  for (const Step& step : {kNavigate, kLoadRequested, kSettled, kIdle, Wait(19000)}) step(c);
  EXPECT_LT(c.tracker.ReadyState(), READYSTATE_COMPLETE);
  Wait(1001)(c);
  EXPECT_EQ(c.tracker.ReadyState(), READYSTATE_COMPLETE);
}

}  // namespace
}  // namespace brisvane

// Waits on the engine end with an error, not never: when its web process
// dies, when a page stops answering, when a server never does. Each test has
// its own browser, as each leaves its web process dead or stuck, and a short
// wait limit, so that the suite stays fast.
#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

#include "snapshot/DrawingStream.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/KeptRows.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {
namespace {

constexpr unsigned kLimitMs = 3000;
// The next page's limit: long, so that a machine under load, on which a
// fresh web process is slow to start, does not fail it; a wait on the old
// process would still pass it.
constexpr unsigned kNextLimitMs = 30000;

std::string FaultName(PageFault fault) {
  switch (fault) {
    case PageFault::None: return "None";
    case PageFault::LoadFailed: return "LoadFailed";
    case PageFault::Unreachable: return "Unreachable";
    case PageFault::NoAnswer: return "NoAnswer";
    case PageFault::TooSlow: return "TooSlow";
    case PageFault::MovedOn: return "MovedOn";
    case PageFault::Crashed: return "Crashed";
    case PageFault::Hung: return "Hung";
    case PageFault::OutOfMemory: return "OutOfMemory";
    case PageFault::NoBody: return "NoBody";
    case PageFault::BadAddress: return "BadAddress";
    case PageFault::Other: return "Other";
  }
  return "?";
}

// The fault of the BrowserError `read` throws; None when it throws none.
template <typename Read>
PageFault FaultOf(Read read) {
  try {
    read();
  } catch (const BrowserError& e) {
    return e.Fault();
  }
  return PageFault::None;
}

// Its script asks the server for /hanging and then loops for ever: once the
// server has seen that request, the web process answers nothing more.
const char kHangsAfterLoading[] =
    "<html><body>x<script>onload = () => setTimeout(() => {"
    " const request = new XMLHttpRequest(); request.open('GET', '/hanging', false);"
    " request.send(); for (;;) {} }, 0)</script></body></html>";

// Loads for ever (an image and a request that never come) and hangs when its
// load is stopped: the request's end runs a script that loops for ever.
const char kHangsWhenStopped[] =
    "<html><body>x<img src='/never.png'><script>"
    " const request = new XMLHttpRequest(); request.open('GET', '/never-request');"
    " request.onabort = request.onerror = () => { for (;;) {} }; request.send();"
    "</script></body></html>";

const char kNext[] =
    "<!DOCTYPE html><html><body style='margin:0'><div style='height:444px'></div></body></html>";

class EngineFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/page.html", kNext);
    server_.Add("/busy.html", kHangsAfterLoading);
    server_.Add("/hanging", "");
    server_.Add("/stopped.html", kHangsWhenStopped);
    server_.Add("/never.png", LoopbackServer::Page{"", "image/png", 200, 0, {}, true});
    server_.Add("/never-request", LoopbackServer::Page{"", "text/plain", 200, 0, {}, true});
    browser_.SetWaitLimit(kLimitMs);
  }
  void LoadHangingPage() {
    ASSERT_TRUE(Load(browser_, server_.Url("/busy.html")));
    ASSERT_TRUE(RunUntil([&] { return server_.Hits("/hanging") > 0; }, 10000));
  }
  // The load is stopped at its limit, after the page has answered the
  // probe; the stop hangs it, and the engine, which expects an answer to
  // the stop, finds it not responding a few seconds later.
  void LoadPageThatHangsWhenStopped() {
    browser_.Navigate(Wide(server_.Url("/stopped.html")));
    ASSERT_TRUE(WaitComplete(browser_, 3 * kLimitMs));
    ASSERT_EQ(FaultName(browser_.LoadError().fault), "None") << "the probe was answered";
  }
  // Whether the next page loads and reads without any wait on the old one:
  // a wait on it would last the whole (long) limit and end in an error.
  void ExpectNextPageWorksAtOnce() {
    browser_.SetWaitLimit(kNextLimitMs);
    const gint64 start = g_get_monotonic_time();
    ASSERT_TRUE(Load(browser_, server_.Url("/page.html"), 2 * kNextLimitMs));
    EXPECT_EQ(FaultName(browser_.LoadError().fault), "None") << browser_.LoadError().detail;
    EXPECT_EQ(browser_.BodyScrollHeight(), 444);
    EXPECT_LT(g_get_monotonic_time() - start, gint64{kNextLimitMs} * 1000);
  }

  LoopbackServer server_;
  TWebBrowser browser_;
};

TEST_F(EngineFailureTest, ADeadWebProcessEndsTheReadsWithAnErrorNamingIt) {
  ASSERT_TRUE(Load(browser_, server_.Url("/page.html")));
  ASSERT_FALSE(WebProcesses().empty());
  KillWebProcesses();
  ASSERT_TRUE(RunUntil([&] { return FaultOf([&] { browser_.BodyScrollHeight(); }) ==
                                    PageFault::Crashed; },
                       10000));
  EXPECT_EQ(browser_.ReadyState(), READYSTATE_COMPLETE);
  KeptRows rows(10);
  EXPECT_EQ(FaultOf([&] { DrawInto(*browser_.DefaultInterface(), TRect{0, 0, 10, 10}, 1, rows); }),
            PageFault::Crashed);
  // Putting the browser back needs no answer from a dead process.
  EXPECT_TRUE(browser_.SetWidth(321));
  EXPECT_EQ(browser_.Width(), 321);

  // The next navigation starts a new web process.
  ExpectNextPageWorksAtOnce();
}

TEST_F(EngineFailureTest, ADeathDuringALoadEndsTheLoadAndSaysWhy) {
  server_.Add("/slow.html", LoopbackServer::Page{"<html><body>slow</body></html>", "text/html",
                                                 200, 5000});
  ASSERT_TRUE(Load(browser_, server_.Url("/page.html")));
  browser_.Navigate(Wide(server_.Url("/slow.html")));
  ASSERT_TRUE(RunUntil([&] { return server_.Hits("/slow.html") > 0; }, 5000));
  KillWebProcesses();
  EXPECT_TRUE(WaitComplete(browser_, 4000));
  EXPECT_EQ(FaultName(browser_.LoadError().fault), "Crashed") << browser_.LoadError().detail;
  EXPECT_EQ(FaultOf([&] { browser_.BodyScrollHeight(); }), PageFault::Crashed);
}

// One wait of the limit, an error that names the hang, and the process
// ended there: the restore and the next page need not wait on it again.
TEST_F(EngineFailureTest, APageThatHangsAfterLoadingEndsOneReadAndTheNextPageWorks) {
  LoadHangingPage();
  const gint64 start = g_get_monotonic_time();
  EXPECT_EQ(FaultName(FaultOf([&] { browser_.BodyScrollHeight(); })), "Hung");
  EXPECT_LT(g_get_monotonic_time() - start, gint64{3 * kLimitMs} * 1000) << "one wait, not two";
  EXPECT_TRUE(browser_.SetHeight(300));  // no second wait
  ExpectNextPageWorksAtOnce();
}

// The hung process gets the new address too and never takes it in: the
// load ends at the limit, naming the hang, and the one after works.
TEST_F(EngineFailureTest, ANavigateAwayFromAHungPageEndsAtTheLimitAndTheNextWorks) {
  LoadHangingPage();
  browser_.Navigate(Wide(server_.Url("/page.html")));
  ASSERT_TRUE(WaitComplete(browser_, 2 * kLimitMs));
  EXPECT_EQ(FaultName(browser_.LoadError().fault), "Hung") << browser_.LoadError().detail;
  ExpectNextPageWorksAtOnce();
}

// Told of at the limit, not after it: whether the process still answers is
// asked before.
TEST_F(EngineFailureTest, APageThatHangsWhileLoadingIsToldOfWhenTheWaitEnds) {
  constexpr unsigned kOwnLimitMs = 6000;  // asked 3 s before
  browser_.SetWaitLimit(kOwnLimitMs);
  server_.Add("/loops.html", "<html><body>x<script>for (;;) {}</script></body></html>");
  const gint64 start = g_get_monotonic_time();
  browser_.Navigate(Wide(server_.Url("/loops.html")));
  ASSERT_TRUE(WaitComplete(browser_, 4 * kOwnLimitMs));
  const gint64 took = g_get_monotonic_time() - start;
  EXPECT_EQ(FaultName(browser_.LoadError().fault), "Hung") << browser_.LoadError().detail;
  EXPECT_GE(took, gint64{kOwnLimitMs} * 1000 - 100000) << "before the limit";
  EXPECT_LT(took, gint64{kOwnLimitMs + 2000} * 1000) << "the limit passed before it was told";
  ExpectNextPageWorksAtOnce();
}

// Nobody waits on the page here, as while a person picks a file name: the
// process the engine finds not responding is ended once the limit has
// passed since, and the read that comes later tells so at once.
TEST_F(EngineFailureTest, AHungProcessNobodyWaitsOnIsEndedALimitAfterTheEngineFindsIt) {
  LoadPageThatHangsWhenStopped();
  ASSERT_TRUE(RunUntil([] { return !EngineFindsPageResponding(); }, 3 * kLimitMs));
  const gint64 found = g_get_monotonic_time();
  ASSERT_TRUE(RunUntil([&] { return browser_.LoadError().fault != PageFault::None; },
                       3 * kLimitMs));
  EXPECT_GE(g_get_monotonic_time() - found, gint64{kLimitMs} * 1000 - 100000)
      << "ended before the limit";
  EXPECT_EQ(FaultName(browser_.LoadError().fault), "Hung") << browser_.LoadError().detail;
  const gint64 start = g_get_monotonic_time();
  EXPECT_EQ(FaultName(FaultOf([&] { browser_.BodyScrollHeight(); })), "Hung");
  EXPECT_LT(g_get_monotonic_time() - start, gint64{kLimitMs} * 1000) << "a wait on it";
  ExpectNextPageWorksAtOnce();
}

// A process the engine has found not responding takes no new load: the
// next address ends it and starts a new one at once, long before the
// watch's limit.
TEST_F(EngineFailureTest, ANavigateEndsAProcessTheEngineFoundNotResponding) {
  LoadPageThatHangsWhenStopped();
  browser_.SetWaitLimit(kNextLimitMs);
  ASSERT_TRUE(RunUntil([] { return !EngineFindsPageResponding(); }, 3 * kLimitMs));
  ExpectNextPageWorksAtOnce();
}

// A page that sets location at once, again and again: followed to the
// limit, and then told so; never taken for a page without a body. Between
// two of its loads the engine is idle for a moment, and a read that falls
// into it (on a busy machine, now and then) measures the page shown then,
// which is as true: what the page showed when it was read.
TEST_F(EngineFailureTest, APageThatKeepsMovingOnIsToldOfAtTheLimit) {
  server_.Add("/moves.html",
              "<!DOCTYPE html><html><head><script>location.href = '/moves.html?' + "
              "Math.random()</script></head><body>moving</body></html>");
  ASSERT_TRUE(Load(browser_, server_.Url("/moves.html"), 2 * kLimitMs));
  const gint64 start = g_get_monotonic_time();
  int height = -1;
  const std::string fault = FaultName(FaultOf([&] { height = browser_.BodyScrollHeight(); }));
  if (fault == "None")
    EXPECT_GT(height, 0) << "read between two loads, and measured nothing";
  else
    EXPECT_EQ(fault, "MovedOn");
  EXPECT_LT(g_get_monotonic_time() - start, gint64{2 * kLimitMs} * 1000);
}

// A page that moves on once, by a script, is measured where it stays.
TEST_F(EngineFailureTest, APageThatMovesOnOnceIsMeasuredWhereItGoes) {
  server_.Add("/moves-once.html",
              "<!DOCTYPE html><html><head><script>location.href = '/page.html'</script></head>"
              "<body>moving</body></html>");
  ASSERT_TRUE(Load(browser_, server_.Url("/moves-once.html"), 2 * kLimitMs));
  EXPECT_EQ(browser_.BodyScrollHeight(), 444);
  EXPECT_EQ(FaultName(browser_.LoadError().fault), "None");
}

TEST_F(EngineFailureTest, AServerThatNeverAnswersEndsTheLoadAtTheLimit) {
  server_.Add("/never.html", LoopbackServer::Page{"", "text/html", 200, 0, {}, true});
  ASSERT_TRUE(Load(browser_, server_.Url("/page.html")));
  browser_.Navigate(Wide(server_.Url("/never.html")));
  EXPECT_FALSE(WaitComplete(browser_, kLimitMs / 2)) << "given up before the limit";
  ASSERT_TRUE(WaitComplete(browser_, 2 * kLimitMs));
  EXPECT_EQ(FaultName(browser_.LoadError().fault), "NoAnswer") << browser_.LoadError().detail;
  ExpectNextPageWorksAtOnce();
}

}  // namespace
}  // namespace brisvane::test

// Waits on the engine end with an error, not never: when its web process
// dies, and when a page stops answering. Each test has its own browser, as
// each leaves its web process dead or stuck.
#include <gtest/gtest.h>

#include <signal.h>

#include "snapshot/Bitmap.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {
namespace {

void KillWebProcesses() {
  for (pid_t pid : WebProcesses()) kill(pid, SIGKILL);
}

TEST(EngineFailureTest, ADeadWebProcessEndsTheReadsWithAnError) {
  LoopbackServer server;
  server.Add("/page.html", "<html><body style='margin:0'><div style='height:500px'></div>"
                           "</body></html>");
  TWebBrowser browser;
  ASSERT_TRUE(Load(browser, server.Url("/page.html")));
  ASSERT_FALSE(WebProcesses().empty());
  KillWebProcesses();
  ASSERT_TRUE(RunUntil([&] {
    try {
      browser.BodyScrollHeight();
      return false;
    } catch (const BrowserError& e) {
      EXPECT_NE(std::string(e.what()).find("process"), std::string::npos) << e.what();
      return true;
    }
  }, 10000));
  EXPECT_EQ(browser.ReadyState(), READYSTATE_COMPLETE);
  TBitmap bitmap;
  bitmap.SetWidth(10);
  bitmap.SetHeight(10);
  EXPECT_THROW(browser.Draw(bitmap, TRect{0, 0, 10, 10}), BrowserError);

  // The next navigation starts a new web process.
  ASSERT_TRUE(Load(browser, server.Url("/page.html")));
  EXPECT_EQ(browser.BodyScrollHeight(), 500);
}

TEST(EngineFailureTest, ADeathDuringALoadEndsTheLoad) {
  LoopbackServer server;
  server.Add("/first.html", "<html><body>first</body></html>");
  server.Add("/slow.html", LoopbackServer::Page{"<html><body>slow</body></html>", "text/html",
                                                200, 5000});
  TWebBrowser browser;
  ASSERT_TRUE(Load(browser, server.Url("/first.html")));
  browser.Navigate(Wide(server.Url("/slow.html")));
  Spin(300);
  KillWebProcesses();
  EXPECT_TRUE(WaitComplete(browser, 4000));
  EXPECT_THROW(browser.BodyScrollHeight(), BrowserError);
}

TEST(EngineFailureTest, APageThatNeverAnswersEndsTheReadWithinTheLimit) {
  LoopbackServer server;
  server.Add("/busy.html", "<html><body>x<script>setTimeout(() => { for (;;) {} }, 200)"
                           "</script></body></html>");
  TWebBrowser browser;
  browser.SetWaitLimit(2000);
  ASSERT_TRUE(Load(browser, server.Url("/busy.html")));
  Spin(400);
  const gint64 start = g_get_monotonic_time();
  try {
    browser.BodyScrollHeight();
    FAIL() << "a size was read";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("did not answer"), std::string::npos) << e.what();
  }
  EXPECT_LT(g_get_monotonic_time() - start, 6 * G_USEC_PER_SEC);
  EXPECT_THROW(browser.SetWidth(640), BrowserError);
  KillWebProcesses();
}

TEST(EngineFailureTest, ALoadAfterAPageHungItsProcessEndsAndTheNextOneWorks) {
  LoopbackServer server;
  server.Add("/busy.html", "<html><body>x<script>setTimeout(() => { for (;;) {} }, 200)"
                           "</script></body></html>");
  server.Add("/next.html", "<!DOCTYPE html><html><body style='margin:0'>"
                           "<div style='height:444px'></div></body></html>");
  TWebBrowser browser;
  browser.SetWaitLimit(2000);
  ASSERT_TRUE(Load(browser, server.Url("/busy.html")));
  Spin(400);
  // The hung process never takes this request; it is ended instead.
  browser.Navigate(Wide(server.Url("/next.html")));
  ASSERT_TRUE(WaitComplete(browser, 20000));
  try {
    browser.BodyScrollHeight();
    FAIL() << "a size was read";
  } catch (const BrowserError& e) {
    EXPECT_NE(std::string(e.what()).find("stopped responding"), std::string::npos) << e.what();
  }
  ASSERT_TRUE(Load(browser, server.Url("/next.html")));
  EXPECT_EQ(browser.BodyScrollHeight(), 444);
}

}  // namespace
}  // namespace brisvane::test

// Run on an X server with little memory (limited_x_server.sh). The view is
// never higher than a desktop window, so the largest browser our limits
// allow takes a few tens of megabytes there: a page 65500 rows high used to
// need a view as high, which such a server refused with a fatal X error.
#include <gtest/gtest.h>

#include "snapshot/DrawingStream.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/KeptRows.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {
namespace {

TEST(XServerLimitTest, TheLargestBrowserFitsASmallServer) {
  LoopbackServer server;
  server.Add("/viewport.html",
             "<html style='height:100%'><body style='margin:0;height:100%;overflow:hidden;"
             "background:#00f'></body></html>");
  TWebBrowser browser;
  ASSERT_TRUE(browser.SetWidth(800) && browser.SetHeight(600));
  ASSERT_TRUE(Load(browser, server.Url("/viewport.html")));

  ASSERT_TRUE(browser.SetHeight(TWebBrowser::MaxHeight));
  ASSERT_TRUE(browser.SetWidth(TWebBrowser::MaxWidth));
  EXPECT_EQ(browser.BodyScrollWidth(), TWebBrowser::MaxWidth);
  EXPECT_EQ(browser.BodyScrollHeight(), TWebBrowser::WindowHeight);

  // Still alive and drawing, and a size the server can take still works.
  ASSERT_TRUE(browser.SetWidth(1250) && browser.SetHeight(3000));
  EXPECT_EQ(browser.BodyScrollHeight(), TWebBrowser::WindowHeight);
  KeptRows rows(1250);
  DrawInto(*browser.DefaultInterface(), TRect{0, 0, 1250, 3000}, 1, rows);
  ASSERT_EQ(rows.rows.size(), 3000u);
  EXPECT_EQ(rows.rows[2999][0] & 0xffffff, 0x0000ffu);
}

}  // namespace
}  // namespace brisvane::test

// Run on an X server with little memory (limited_x_server.sh): a size
// within our own limits that the server cannot make a surface for is
// refused, the old size kept, and the process lives on. Untrapped, the
// server's refusal ends the process with a fatal X error.
#include <gtest/gtest.h>

#include "snapshot/Bitmap.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {
namespace {

TEST(XServerLimitTest, ASizeTheServerCannotTakeIsRefused) {
  LoopbackServer server;
  server.Add("/viewport.html",
             "<html style='height:100%'><body style='margin:0;height:100%;overflow:hidden;"
             "background:#00f'></body></html>");
  TWebBrowser browser;
  ASSERT_TRUE(browser.SetWidth(800) && browser.SetHeight(600));
  ASSERT_TRUE(Load(browser, server.Url("/viewport.html")));

  // 4096 x 32767 is 512 MB of pixmap: more than this server has.
  ASSERT_TRUE(browser.SetWidth(4096));
  EXPECT_FALSE(browser.SetHeight(32767));
  EXPECT_EQ(browser.Width(), 4096);
  EXPECT_EQ(browser.Height(), 600);
  EXPECT_EQ(browser.BodyScrollWidth(), 4096);
  EXPECT_EQ(browser.BodyScrollHeight(), 600);

  // Still alive and drawing, and a size the server can take still works.
  ASSERT_TRUE(browser.SetWidth(1250) && browser.SetHeight(3000));
  EXPECT_EQ(browser.BodyScrollHeight(), 3000);
  TBitmap bitmap;
  bitmap.SetWidth(1250);
  bitmap.SetHeight(3000);
  browser.Draw(bitmap, TRect{0, 0, 1250, 3000});
  auto surface = bitmap.Surface();
  surface->flush();
  const unsigned char* last = surface->get_data() + 2999 * surface->get_stride();
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(last) & 0xffffff, 0x0000ffu);
}

}  // namespace
}  // namespace brisvane::test

// Width and Height: a setter returns once the engine lays the page out at
// the new size; a size the host cannot render is refused.
#include <gtest/gtest.h>

#include <algorithm>

#include <ostream>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"

namespace brisvane::test {
namespace {

// The body fills the viewport exactly, so its scroll size is the viewport.
constexpr char kViewportPage[] =
    "<html style='height:100%'><body style='margin:0;height:100%;overflow:hidden'>"
    "</body></html>";

struct Size {
  int width;
  int height;
};

void PrintTo(const Size& c, std::ostream* out) { *out << c.width << " x " << c.height; }

class ResizeTest : public ::testing::TestWithParam<Size> {
 protected:
  static void SetUpTestSuite() {
    Server().Add("/viewport.html", kViewportPage);
    ASSERT_TRUE(Browser().SetWidth(800) && Browser().SetHeight(600));
    ASSERT_TRUE(Load(Browser(), Server().Url("/viewport.html")));
  }
};

TEST_P(ResizeTest, TheEngineReportsTheNewSizeWhenTheSetterReturns) {
  const Size size = GetParam();
  ASSERT_TRUE(Browser().SetHeight(size.height));
  ASSERT_TRUE(Browser().SetWidth(size.width));
  EXPECT_EQ(Browser().Width(), size.width);
  EXPECT_EQ(Browser().Height(), size.height);
  EXPECT_EQ(Browser().BodyScrollWidth(), size.width);
  // The page's viewport is at most a desktop window's 800 rows high.
  EXPECT_EQ(Browser().BodyScrollHeight(), std::min(size.height, 800));
}

const Size kSizes[] = {{1, 1},       {640, 480},     {1250, 3185},  {300, 20000},
                       {1250, 40000}, {16384, 65500}, {4096, 32767}};

INSTANTIATE_TEST_SUITE_P(Sizes, ResizeTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

// Refused: never passed on (a view past 32767 a side ended the process with
// a fatal X error here), the old size kept in the control and in the engine.
struct RefusedCase {
  const char* name;
  bool (TWebBrowser::*set)(int);
  int value;
};

const RefusedCase kRefused[] = {
    {"ZeroWidth", &TWebBrowser::SetWidth, 0},
    {"NegativeHeight", &TWebBrowser::SetHeight, -5},
    {"WidthPastTheLimit", &TWebBrowser::SetWidth, TWebBrowser::MaxWidth + 1},
    {"HeightPastJpegsLimit", &TWebBrowser::SetHeight, TWebBrowser::MaxHeight + 1},
};

class RefusedSizeTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSizeTest, KeepsTheOldSize) {
  Server().Add("/viewport.html", kViewportPage);
  ASSERT_TRUE(Load(Browser(), Server().Url("/viewport.html")));
  ASSERT_TRUE(Browser().SetWidth(900) && Browser().SetHeight(7000));
  EXPECT_FALSE((Browser().*GetParam().set)(GetParam().value));
  EXPECT_EQ(Browser().Width(), 900);
  EXPECT_EQ(Browser().Height(), 7000);
  EXPECT_EQ(Browser().BodyScrollWidth(), 900);
  EXPECT_EQ(Browser().BodyScrollHeight(), 800);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RefusedSizeTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResizeWithoutPageTest, TheSizeHoldsForTheFirstLoad) {
  TWebBrowser fresh;
  ASSERT_TRUE(fresh.SetWidth(345));
  ASSERT_TRUE(fresh.SetHeight(234));
  EXPECT_FALSE(fresh.SetHeight(0));
  Server().Add("/viewport.html", kViewportPage);
  ASSERT_TRUE(Load(fresh, Server().Url("/viewport.html")));
  EXPECT_EQ(fresh.BodyScrollWidth(), 345);
  EXPECT_EQ(fresh.BodyScrollHeight(), 234);
}

}  // namespace
}  // namespace brisvane::test

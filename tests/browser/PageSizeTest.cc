// The page-size reads, measured at the view's current size.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"

namespace brisvane::test {
namespace {

// One page, the view it is loaded in, and the body scroll size expected there. The name ends up in
// both the served path and the test's name, so it must be unique and made of letters, digits or
// underscores.
struct GeometryCase {
  const char* name;
  const char* html;
  int viewWidth;
  int viewHeight;
  int scrollWidth;
  int scrollHeight;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure would show the struct's raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

// A fixed 640 x 480 block: wider than a narrow view, and as wide as the
// view when the view is wider. Twenty 100 x 50 boxes that wrap: the height
// follows the width.
constexpr char kFixedBlock[] =
    "<!DOCTYPE html><html><body style='margin:0'><div style='width:640px;height:480px'></div></body></html>";
constexpr char kWrapping[] =
    "<!DOCTYPE html><html><body style='margin:0;display:flex;flex-wrap:wrap'>"
    "<script>for (let i = 0; i < 20; ++i) document.write("
    "\"<div style='flex:none;width:100px;height:50px'></div>\")</script></body></html>";

// The wrapping heights come from whole boxes per row: 1000 / 100 gives 10 across, so 2 rows of 50
// make 100; at 450 only 4 fit, so 5 rows make 250. The quirks case has 480 pixels of content but
// reads the view's 700.
const GeometryCase kGeometry[] = {
    {"FixedBlockInANarrowView", kFixedBlock, 300, 200, 640, 480},
    {"FixedBlockInAWideView", kFixedBlock, 1000, 700, 1000, 480},
    {"WrappingAtTenAcross", kWrapping, 1000, 600, 1000, 100},
    {"WrappingAtFourAcross", kWrapping, 450, 600, 450, 250},
    // Without a doctype the body is the page's scroller: never shorter than
    // the view.
    {"QuirksModeBodyFillsTheView",
     "<html><body style='margin:0'><div style='width:640px;height:480px'></div></body></html>",
     1000, 700, 1000, 700},
};

class PageSizeTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PageSizeTest, ReadsTheBodyAtTheViewSize) {
  const GeometryCase& c = GetParam();
  Server().Add(std::string("/geometry-") + c.name, c.html);
  // The browser is shared and keeps the size an earlier test left, so both sides are set here,
  // before the load.
  ASSERT_TRUE(Browser().SetWidth(c.viewWidth) && Browser().SetHeight(c.viewHeight));
  ASSERT_TRUE(Load(Browser(), Server().Url(std::string("/geometry-") + c.name)));
  EXPECT_EQ(Browser().BodyScrollWidth(), c.scrollWidth);
  EXPECT_EQ(Browser().BodyScrollHeight(), c.scrollHeight);
}

// The generator replaces the default numeric suffix, so a failing case is known by its name.
INSTANTIATE_TEST_SUITE_P(Pages, PageSizeTest, ::testing::ValuesIn(kGeometry),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageSizeReadTest, FollowsAResizeOfTheLoadedPage) {
  Server().Add("/wrapping.html", kWrapping);
  ASSERT_TRUE(Browser().SetWidth(1000) && Browser().SetHeight(600));
  ASSERT_TRUE(Load(Browser(), Server().Url("/wrapping.html")));
  ASSERT_EQ(Browser().BodyScrollHeight(), 100);
  // No reload follows: 250 pixels hold 2 boxes across, so the 20 boxes take 10 rows of 50, and the
  // next read must already see 500.
  ASSERT_TRUE(Browser().SetWidth(250));
  EXPECT_EQ(Browser().BodyScrollHeight(), 500);
  EXPECT_EQ(Browser().BodyScrollWidth(), 250);
}

TEST(PageSizeReadTest, APageCannotChangeWhatIsRead) {
  // The page's own script makes every scroll size read 7 to itself; had the
  // redefinition failed, the body would be 10 pixels high instead of 1234.
  Server().Add("/liar.html",
               "<html><body style='margin:0'><script>"
               "for (const proto of [Element.prototype, HTMLElement.prototype,"
               "                     HTMLBodyElement.prototype]) {"
               "  Object.defineProperty(proto, 'scrollHeight', {get() { return 7; }});"
               "  Object.defineProperty(proto, 'scrollWidth', {get() { return 7; }});"
               "}"
               "Object.defineProperty(window, 'innerWidth', {get() { return 7; }});"
               "Object.defineProperty(Document.prototype, 'body', {get() { return null; }});"
               "document.documentElement.lastChild.style.height ="
               "    document.documentElement.lastChild.scrollHeight === 7 ? '1234px' : '10px';"
               "</script></body></html>");
  ASSERT_TRUE(Browser().SetWidth(800) && Browser().SetHeight(600));
  ASSERT_TRUE(Load(Browser(), Server().Url("/liar.html")));
  // A read through the page's own properties would give 7, or find no body at all; 1234 shows both
  // that the redefinition took hold and that the read went around it.
  EXPECT_EQ(Browser().BodyScrollHeight(), 1234);
  EXPECT_EQ(Browser().BodyScrollWidth(), 800);
  // The resize waits on the page's viewport, which the page also redefined.
  EXPECT_TRUE(Browser().SetWidth(700));
  EXPECT_EQ(Browser().BodyScrollWidth(), 700);
}

struct NoBodyCase {
  const char* name;
  const char* contentType;
  const char* body;
};

void PrintTo(const NoBodyCase& c, std::ostream* out) { *out << c.name; }

// Both are XML documents without an html root, so they load normally but have no body to measure.
// The content type makes the engine parse them as such.
const NoBodyCase kNoBody[] = {
    {"Svg", "image/svg+xml",
     "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
     "<rect width='200' height='100' fill='red'/></svg>"},
    {"Xml", "application/xml", "<?xml version='1.0'?><root><item>1</item></root>"},
};

class NoBodyTest : public ::testing::TestWithParam<NoBodyCase> {};

TEST_P(NoBodyTest, ReadingTheSizeFailsWithAClearText) {
  const NoBodyCase& c = GetParam();
  Server().Add(std::string("/nobody-") + c.name, LoopbackServer::Page{c.body, c.contentType});
  ASSERT_TRUE(Load(Browser(), Server().Url(std::string("/nobody-") + c.name)));
  // Both reads have the same member function type, which lets one braced list hold them.
  for (auto read : {&TWebBrowser::BodyScrollHeight, &TWebBrowser::BodyScrollWidth}) {
    try {
      (Browser().*read)();
      // Unlike FAIL, this does not return from the test, so the second read is still tried.
      ADD_FAILURE() << "a size was read";
    } catch (const BrowserError& e) {
      EXPECT_NE(std::string(e.what()).find("no body"), std::string::npos) << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, NoBodyTest, ::testing::ValuesIn(kNoBody),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageSizeReadTest, ABareImageIsMeasuredAsItsPage) {
  // A 1 x 1 GIF: the engine shows it in a page of its own, which has a body.
  static const unsigned char kGif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff,
      0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c,
      0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  // Built from a pointer range because the image holds zero bytes, where a plain C string would
  // end.
  Server().Add("/dot.gif", LoopbackServer::Page{std::string(kGif, kGif + sizeof kGif),
                                                "image/gif"});
  ASSERT_TRUE(Load(Browser(), Server().Url("/dot.gif")));
  // The engine builds this page and the view's size is left over from earlier tests, so only a
  // positive height is expected.
  EXPECT_GT(Browser().BodyScrollHeight(), 0);
}

TEST(PageSizeReadTest, BeforeAnyPageThereIsNoDocument) {
  // A browser of its own, since the shared one may already have a page loaded.
  TWebBrowser fresh;
  EXPECT_THROW(fresh.BodyScrollHeight(), BrowserError);
  EXPECT_THROW(fresh.BodyScrollWidth(), BrowserError);
}

TEST(PageSizeReadTest, ANewBrowserLaysPagesOutAtItsOwnSize) {
  TWebBrowser fresh;
  Server().Add("/fills-the-view.html",
               "<html style='height:100%'><body style='margin:0;height:100%;overflow:hidden'>"
               "</body></html>");
  ASSERT_TRUE(Load(fresh, Server().Url("/fills-the-view.html")));
  // Compared with the control's own values, so the default size can change without touching the
  // test. The height can match only up to 800, the viewport limit that ResizeTest expects.
  EXPECT_EQ(fresh.BodyScrollWidth(), fresh.Width());
  EXPECT_EQ(fresh.BodyScrollHeight(), fresh.Height());
}

}  // namespace
}  // namespace brisvane::test

// A tall page drawn by more than one view: other views load the page anew
// and draw some of its parts. The picture must be the one the page's own
// view draws alone, to the byte; a page another load would not show the
// same is drawn by its own view alone. The real engine on loopback pages,
// the real save road, real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "app/PageSave.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

// Bands 500 rows high, each of its own colour, with a line of text, over
// `rows` rows: a part drawn in the wrong place, or twice, shows.
std::string Bands(int rows, const std::string& head, const std::string& tail) {
  std::string html = "<!DOCTYPE html><html><head><style>body{margin:0;font:16px serif}"
                     ".band{height:500px}</style>" + head + "</head><body>";
  for (int i = 0; i * 500 < rows; ++i)
    html += "<div class=band style='background:hsl(" + std::to_string(i * 47 % 360) +
            ",60%,60%)'>band " + std::to_string(i) + "</div>";
  return html + tail + "</body></html>";
}

struct HelperCase {
  const char* label;
  std::string html;
  bool helped;  // whether helpers may draw it
  const char* style = nullptr;  // added by the caller before the save
  bool oneColour = false;  // every band of a load has the same colour
};

void PrintTo(const HelperCase& c, std::ostream* out) { *out << c.label; }

const HelperCase kCases[] = {
    {"AStillPageIsHelped", Bands(24000, "", ""), true},
    // Another load draws it in other colours.
    {"APageThatDiffersEachLoad",
     Bands(24000, "",
           "<script>const hue = Math.floor(Math.random() * 360);"
           "document.querySelectorAll('.band').forEach(b => b.style.background = `hsl(${hue},60%,60%)`);"
           "</script>"),
     false, nullptr, true},
    // What a canvas shows is not in the document.
    {"APageWithACanvas", Bands(24000, "", "<canvas width=10 height=10 style='position:absolute;top:0'></canvas>"), false},
    // Changed by the caller, as --style does, far below the first part:
    // another load lacks it.
    {"APageTheCallerStyled", Bands(24000, "", ""), false,
     ".band:nth-child(40){background:#123456 !important}"},
};

class DrawingHelpers : public ::testing::TestWithParam<HelperCase> {
 protected:
  // Saves the page as the Save command does, with at most `helpers`
  // helpers for any drawing of a part or more; the file's bytes.
  std::string Save(const std::string& path, int helpers, int& used) {
    TWebBrowser browser;
    browser.SetWidth(50);
    browser.SetHeight(312);
    browser.SetLayoutSize(kMeasureWidth, kMeasureHeight);
    browser.SetDrawingHelpers(helpers, 1);
    browser.Navigate(ToWide(server_.Url(path)));
    EXPECT_TRUE(WaitForPage(browser));
    if (GetParam().style) browser.AddStyle(GetParam().style, true);
    const std::string file = dir_ / "page.jpg";
    const PageSaveResult result =
        SaveShownPage(browser, JpegTarget::File(file), [] { return std::uint8_t{85}; });
    EXPECT_TRUE(result.written) << result.reason;
    used = browser.DrawingHelpersUsed();
    return test::ReadWholeFile(file);
  }

  test::LoopbackServer server_;
  test::TempDir dir_{"drawing-helpers-test"};
};

TEST_P(DrawingHelpers, DrawTheSamePictureOrNone) {
  const HelperCase& c = GetParam();
  server_.Add("/page.html", c.html);
  int alone = 0, helped = 0;
  const std::string own = Save("/page.html", 0, alone);
  const std::string shared = Save("/page.html", 2, helped);
  EXPECT_EQ(alone, 0);
  if (c.helped) {
    EXPECT_GE(helped, 1) << "no helper drew";
    EXPECT_TRUE(own == shared) << "the picture differs from the view's own";
  } else {
    EXPECT_EQ(helped, 0);
  }
  const test::JpegFile jpeg = test::DecodeJpeg(reinterpret_cast<const unsigned char*>(shared.data()),
                                               shared.size());
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  ASSERT_EQ(jpeg.height, 24000 + 50);
  if (c.oneColour) {
    // One load's bands all the way down, not another's below.
    const unsigned char* top = jpeg.At(600, 250);
    const unsigned char* bottom = jpeg.At(600, 23750);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(top[k], bottom[k], 12) << "channel " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Save, DrawingHelpers, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A helper whose page draws other pixels than the view's, though its
// document is the same (a style sheet the server changed between the two
// loads), draws nothing.
TEST(DrawingHelpersPixels, AHelperWhoseFirstPartDiffersDrawsNothing) {
  test::LoopbackServer server;
  test::TempDir dir{"drawing-helpers-pixels"};
  const std::vector<std::pair<std::string, std::string>> noStore = {{"Cache-Control", "no-store"}};
  server.Add("/style.css", test::LoopbackServer::Page{".band:first-child{background:#00ff00 !important}",
                                                      "text/css", 200, 0, noStore});
  server.Add("/page.html", Bands(24000, "<link rel=stylesheet href=/style.css>", ""));
  TWebBrowser browser;
  browser.SetWidth(50);
  browser.SetHeight(312);
  browser.SetLayoutSize(kMeasureWidth, kMeasureHeight);
  browser.SetDrawingHelpers(2, 1);
  browser.Navigate(ToWide(server.Url("/page.html")));
  ASSERT_TRUE(WaitForPage(browser));
  // The helpers' loads get another colour for the first band.
  server.Add("/style.css", test::LoopbackServer::Page{".band:first-child{background:#ff00ff !important}",
                                                      "text/css", 200, 0, noStore});
  const std::string file = dir / "page.jpg";
  const PageSaveResult result =
      SaveShownPage(browser, JpegTarget::File(file), [] { return std::uint8_t{85}; });
  ASSERT_TRUE(result.written) << result.reason;
  EXPECT_EQ(browser.DrawingHelpersUsed(), 0);
  EXPECT_GE(server.Hits("/style.css"), 2) << "no helper loaded the page";
  const test::JpegFile jpeg = test::ReadJpeg(file);
  ASSERT_TRUE(jpeg.ok) << jpeg.error;
  const unsigned char* top = jpeg.At(600, 250);
  EXPECT_LT(top[0], 64) << "the view's own first band, green";
  EXPECT_GT(top[1], 192);
}

}  // namespace
}  // namespace brisvane

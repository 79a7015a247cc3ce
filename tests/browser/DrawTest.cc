// Drawing a real page through SnapshotToJpeg: the JPEG shows the page's
// blocks where the page put them, at exactly the size asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "snapshot/Bitmap.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"
#include "tests/support/JpegFile.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

struct Block {
  int left, top, width, height;
  unsigned char r, g, b;
};

std::string PageWith(const std::vector<Block>& blocks, int pageHeight) {
  std::string html = "<!DOCTYPE html><html><body style='margin:0;background:#fff;height:" +
                     std::to_string(pageHeight) + "px'>";
  char style[200];
  for (const Block& b : blocks) {
    std::snprintf(style, sizeof style,
                  "<div style='position:absolute;left:%dpx;top:%dpx;width:%dpx;height:%dpx;"
                  "background:rgb(%d,%d,%d)'></div>",
                  b.left, b.top, b.width, b.height, b.r, b.g, b.b);
    html += style;
  }
  return html + "</body></html>";
}

// JPEG at quality 85 moves a flat colour by a few levels; 40 keeps red,
// green, blue, black and white apart with room to spare.
::testing::AssertionResult Near(const JpegFile& image, int x, int y, int r, int g, int b) {
  const unsigned char* p = image.At(x, y);
  if (std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << x << ", " << y << ") is " << int(p[0]) << "," << int(p[1]) << ","
         << int(p[2]) << ", expected about " << r << "," << g << "," << b;
}

struct DrawCase {
  const char* name;
  int pageHeight;  // the view is sized to the body's scroll size + 50
  std::vector<Block> blocks;
};

const DrawCase kPages[] = {
    {"Small",
     470,
     {{0, 0, 200, 100, 255, 0, 0},
      {300, 150, 100, 100, 0, 160, 0},
      {50, 360, 150, 80, 0, 0, 255}}},
    // Taller than the screen: the view renders past what a screen would show.
    {"Tall",
     6000,
     {{0, 0, 1250, 60, 255, 0, 0},
      {600, 3000, 120, 120, 0, 160, 0},
      {1130, 5880, 120, 120, 0, 0, 255}}},
};

class DrawTest : public ::testing::TestWithParam<DrawCase> {
 protected:
  void TearDown() override { Browser().SetVisible(true); }
  TempDir dir_{"brisvane-draw"};
};

TEST_P(DrawTest, TheJpegShowsTheBlocksWhereThePagePutThem) {
  const DrawCase& c = GetParam();
  Server().Add(std::string("/draw-") + c.name, PageWith(c.blocks, c.pageHeight));
  ASSERT_TRUE(Browser().SetWidth(1250) && Browser().SetHeight(600));
  ASSERT_TRUE(Load(Browser(), Server().Url(std::string("/draw-") + c.name)));

  // As the Save command does it: hidden, then sized to the whole page.
  Browser().SetVisible(false);
  const int height = Browser().BodyScrollHeight() + 50;
  ASSERT_TRUE(Browser().SetHeight(height));
  const int width = Browser().BodyScrollWidth() + 50;
  ASSERT_TRUE(Browser().SetWidth(width));
  ASSERT_EQ(height, c.pageHeight + 50);

  const std::string file = dir_ / "page.jpg";
  const SnapshotResult result = SnapshotToJpeg(Browser().DefaultInterface(), file, height, width,
                                               height, width, 85);
  ASSERT_TRUE(result.Written()) << result.detail;

  const JpegFile image = ReadJpeg(file);
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  for (const Block& b : c.blocks) {
    const int right = b.left + b.width - 1;
    const int bottom = b.top + b.height - 1;
    EXPECT_TRUE(Near(image, b.left + b.width / 2, b.top + b.height / 2, b.r, b.g, b.b));
    // Its corners, a few pixels in, and white just outside where there is
    // room: the block is in its place, not shifted or scaled.
    EXPECT_TRUE(Near(image, b.left + 3, b.top + 3, b.r, b.g, b.b));
    EXPECT_TRUE(Near(image, right - 3, bottom - 3, b.r, b.g, b.b));
    if (right + 4 < width) {
      EXPECT_TRUE(Near(image, right + 4, b.top + b.height / 2, 255, 255, 255));
    }
    if (bottom + 4 < height) {
      EXPECT_TRUE(Near(image, b.left + b.width / 2, bottom + 4, 255, 255, 255));
    }
  }
  EXPECT_TRUE(Near(image, width - 3, height - 3, 255, 255, 255)) << "the margin is white";
}

INSTANTIATE_TEST_SUITE_P(Pages, DrawTest, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrawIntoBitmapTest, PaintsFromTheTopLeftOverTheBounds) {
  Server().Add("/corner.html", PageWith({{0, 0, 20, 10, 0, 0, 255}}, 100));
  ASSERT_TRUE(Browser().SetWidth(200) && Browser().SetHeight(100));
  ASSERT_TRUE(Load(Browser(), Server().Url("/corner.html")));

  // A bitmap larger than the bounds: outside them it stays white.
  TBitmap bitmap;
  bitmap.SetWidth(300);
  bitmap.SetHeight(150);
  Browser().Draw(bitmap, TRect{0, 0, 200, 100});
  auto surface = bitmap.Surface();
  surface->flush();
  auto pixel = [&](int x, int y) {
    const unsigned char* row = surface->get_data() + y * surface->get_stride();
    return *reinterpret_cast<const std::uint32_t*>(row + x * 4) & 0xffffff;
  };
  EXPECT_EQ(pixel(5, 5), 0x0000ffu);
  EXPECT_EQ(pixel(25, 5), 0xffffffu);
  EXPECT_EQ(pixel(250, 120), 0xffffffu);
}

TEST(DrawIntoBitmapTest, AnEmptyBitmapIsAnError) {
  TBitmap empty;
  EXPECT_THROW(Browser().Draw(empty, TRect{0, 0, 10, 10}), BrowserError);
}

}  // namespace
}  // namespace brisvane::test

// Drawing a real page through SnapshotToJpeg and the drawing stream: the
// JPEG shows the page's blocks where the page put them, at exactly the size
// asked for.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

#include <gtk/gtk.h>

#include "snapshot/DrawingStream.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"
#include "tests/support/JpegFile.h"
#include "tests/support/KeptRows.h"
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

void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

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

// A 4 x 4 PNG of one colour; the page scales it to the box it gives it.
std::string SolidPng(double r, double g, double b) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// Images that arrive after the page has loaded: a lazy one far below the
// small view is only asked for once the view is enlarged to the whole page,
// so it is still on its way when the page is drawn right after the resize.
struct ImageCase {
  const char* name;
  const char* loading;  // the img's loading attribute
  int top;              // where the image sits on a 4000 px page
  int status;           // the server's answer for the image...
  unsigned delayMs;     // ...held back this long
  const char* script = "";  // the page's own
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

// Longer than a drawing waits for its images.
constexpr unsigned kNeverMs = 20000;

const ImageCase kImages[] = {
    {"LazyFarDown", "lazy", 3000, 200, 300},
    {"LazyAtTheEnd", "lazy", 3790, 200, 300},
    {"LazyAtOnce", "lazy", 3000, 200, 0},
    // The page's load waits for it: already there when the page is complete.
    {"EagerFarDown", "eager", 3000, 200, 300},
    // An image that fails still ends the wait: the page is drawn without it.
    {"LazyMissing", "lazy", 3000, 404, 300},
    // One that never comes is given up: the page is drawn without it.
    {"LazyNeverComes", "lazy", 3000, 200, kNeverMs},
    // A page that keeps every load and error event to itself.
    {"EventsSwallowed", "lazy", 3000, 200, 300,
     "for (const type of ['load', 'error'])"
     "  document.addEventListener(type, e => e.stopImmediatePropagation(), true);"},
};

class DrawImageTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  void TearDown() override { Browser().SetVisible(true); }
  TempDir dir_{"brisvane-draw-image"};
};

TEST_P(DrawImageTest, ImagesTheEnlargedViewShowsAreDrawn) {
  const ImageCase& c = GetParam();
  constexpr int kPageHeight = 4000;
  constexpr int kSide = 200;
  // New addresses each run, so that the server's counts and the engine's
  // memory cache start afresh.
  static int runs = 0;
  const std::string page = std::string("/image-") + c.name + "-" + std::to_string(++runs);
  const std::string image = page + ".png";
  const std::string hidden = page + "-hidden.png";
  const std::string clipped = page + "-clipped.png";
  if (c.status == 200)
    Server().Add(image, LoopbackServer::Page{SolidPng(0, 0, 1), "image/png", 200, c.delayMs});
  else
    Server().Add(image, LoopbackServer::Page{"gone", "text/plain", c.status, c.delayMs});
  Server().Add(hidden, LoopbackServer::Page{SolidPng(0, 1, 0), "image/png"});
  Server().Add(clipped, LoopbackServer::Page{SolidPng(0, 1, 0), "image/png"});
  // Beside the image, two lazy ones the view never shows (not displayed;
  // clipped away by their box): the engine never loads them, so a drawing
  // must not wait for them.
  Server().Add(page,
               "<!DOCTYPE html><html><body style='margin:0;background:#fff;position:relative;"
               "width:400px;height:" + std::to_string(kPageHeight) +
               "px'><script>" + c.script + "</script><div style='position:absolute;left:0;top:0;width:400px;height:20px;"
               "background:#f00'></div><img loading='" + c.loading + "' src='" + image +
               "' alt='' style='position:absolute;left:100px;top:" + std::to_string(c.top) +
               "px;width:" + std::to_string(kSide) + "px;height:" + std::to_string(kSide) +
               "px;border:0'><img loading='lazy' src='" + hidden +
               "' alt='' style='display:none'><div style='position:absolute;left:0;top:1000px;"
               "width:100px;height:100px;overflow:hidden'><img loading='lazy' src='" + clipped +
               "' alt='' style='margin-left:900px;width:50px;height:50px'></div></body></html>");

  // The main window's browser size, then as the Save command does it.
  ASSERT_TRUE(Browser().SetWidth(50) && Browser().SetHeight(312));
  ASSERT_TRUE(Load(Browser(), Server().Url(page)));
  const int hitsAtLoad = Server().Hits(image);
  Browser().SetVisible(false);
  const int height = Browser().BodyScrollHeight() + 50;
  ASSERT_TRUE(Browser().SetHeight(height));
  const int width = Browser().BodyScrollWidth() + 50;
  ASSERT_TRUE(Browser().SetWidth(width));
  ASSERT_EQ(height, kPageHeight + 50);
  ASSERT_EQ(width, 400 + 50);

  const std::string file = dir_ / "page.jpg";
  const gint64 start = g_get_monotonic_time();
  const SnapshotResult result = SnapshotToJpeg(Browser().DefaultInterface(), file, height, width,
                                               height, width, 85);
  const gint64 tookMs = (g_get_monotonic_time() - start) / 1000;
  ASSERT_TRUE(result.Written()) << result.detail;
  if (std::string(c.loading) == "lazy") {
    EXPECT_EQ(hitsAtLoad, 0) << "a lazy image far below the view was asked for with the page";
  } else {
    EXPECT_EQ(hitsAtLoad, 1) << "the page completed before its eager image was asked for";
  }
  EXPECT_EQ(Server().Hits(image), 1);
  EXPECT_EQ(Server().Hits(hidden) + Server().Hits(clipped), 0);
  // Not held up by the images that never load, nor for long by one that
  // never comes (a drawing waits 5 s at most).
  const bool comes = c.delayMs < kNeverMs;
  EXPECT_LT(tookMs, comes ? 3000 : 9000);

  const JpegFile jpeg = ReadJpeg(file);
  ASSERT_EQ(jpeg.width, width);
  ASSERT_EQ(jpeg.height, height);
  EXPECT_TRUE(Near(jpeg, 200, 10, 255, 0, 0)) << "the page itself is drawn";
  const int middle = c.top + kSide / 2;
  if (c.status == 200 && comes) {
    EXPECT_TRUE(Near(jpeg, 100 + kSide / 2, middle, 0, 0, 255)) << "the image is drawn";
    EXPECT_TRUE(Near(jpeg, 100 + 3, c.top + 3, 0, 0, 255));
    EXPECT_TRUE(Near(jpeg, 100 + kSide - 4, c.top + kSide - 4, 0, 0, 255));
  } else {
    EXPECT_FALSE(Near(jpeg, 100 + kSide / 2, middle, 0, 0, 255));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, DrawImageTest, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DrawIntoTest, DrawsFromTheTopLeftAndWhiteBeyondTheBrowser) {
  Server().Add("/corner.html", PageWith({{0, 0, 20, 10, 0, 0, 255}}, 100));
  ASSERT_TRUE(Browser().SetWidth(200) && Browser().SetHeight(100));
  ASSERT_TRUE(Load(Browser(), Server().Url("/corner.html")));

  // An area larger than the browser: beyond it, white.
  KeptRows rows(300);
  DrawInto(*Browser().DefaultInterface(), TRect{0, 0, 300, 150}, 1, rows);
  ASSERT_EQ(rows.rows.size(), 150u);
  auto pixel = [&](int x, int y) { return rows.rows[y][x] & 0xffffff; };
  EXPECT_EQ(pixel(5, 5), 0x0000ffu);
  EXPECT_EQ(pixel(25, 5), 0xffffffu);
  EXPECT_EQ(pixel(250, 120), 0xffffffu);
  EXPECT_EQ(pixel(100, 120), 0xffffffu);
}


// The box of an element, as another tool asks for it: a rectangle from a
// row and a column of the page, below the first part and across parts, at
// the display's scale. Its pixels are those of the whole page there.
TEST(DrawAreaTest, AnAreaIsThePixelsOfTheWholePageThere) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "<p>Line " + std::to_string(i) + " of text beside the blocks.</p>";
  Server().Add("/area.html",
               "<!DOCTYPE html><html><body style='margin:0;font:16px sans-serif'>"
               "<div style='position:absolute;left:40px;top:1100px;width:300px;height:900px;"
               "background:#c03;border-bottom:400px solid #03c'></div>" + text +
               "<div style='height:3000px'></div></body></html>");
  ASSERT_TRUE(Browser().SetWidth(600) && Browser().SetHeight(600));
  ASSERT_TRUE(Load(Browser(), Server().Url("/area.html")));
  ASSERT_TRUE(Browser().SetHeight(Browser().DocumentScrollHeight()));
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));

  const TRect whole{0, 0, 600, 2400};
  const TRect area{37, 1003, 437, 2210};  // across the parts of a window 800 high
  KeptRows all(whole.Width() * scale), part(area.Width() * scale);
  DrawInto(*Browser().DefaultInterface(), whole, scale, all);
  DrawInto(*Browser().DefaultInterface(), area, scale, part);
  ASSERT_EQ(static_cast<int>(part.rows.size()), area.Height() * scale);
  int wrong = 0;
  for (int y = 0; y < area.Height() * scale && wrong < 5; ++y)
    for (int x = 0; x < area.Width() * scale && wrong < 5; ++x) {
      const std::uint32_t expected = all.rows[area.Top * scale + y][area.Left * scale + x] & 0xFFFFFF;
      if ((part.rows[y][x] & 0xFFFFFF) != expected) {
        ++wrong;
        ADD_FAILURE() << "(" << x << ", " << y << ") of the area: " << std::hex << part.rows[y][x]
                      << ", the whole page there " << expected;
      }
    }
  // The box is in it: not the page's top, nor white.
  EXPECT_NE(part.rows[(1500 - area.Top) * scale][(200 - area.Left) * scale] & 0xFFFFFF, 0xFFFFFFu);

  // Drawn one after another with the page held as drawn (a tall page's
  // cuts, then its parts), from its top too: the same pixels; let go, the
  // page is as it was.
  KeptRows heldTop(whole.Width() * scale), heldPart(area.Width() * scale), after(whole.Width() * scale);
  const int measured = Browser().DocumentScrollHeight();
  {
    TDrawingHold hold(*Browser().DefaultInterface());
    DrawInto(*Browser().DefaultInterface(), area, scale, heldPart);
    DrawInto(*Browser().DefaultInterface(), {0, 0, 600, 1000}, scale, heldTop);
  }
  EXPECT_EQ(Browser().DocumentScrollHeight(), measured) << "the page was not put back";
  DrawInto(*Browser().DefaultInterface(), whole, scale, after);
  EXPECT_TRUE(heldPart.rows == part.rows) << "an area drawn while held differs";
  EXPECT_TRUE(std::equal(heldTop.rows.begin(), heldTop.rows.end(), all.rows.begin()))
      << "the page's top drawn while held differs";
  EXPECT_TRUE(after.rows == all.rows) << "the page was not put back";
}

TEST(DrawAreaTest, AnEmptyAreaHandsOnNothing) {
  struct Count : IDrawingSink {
    int parts = 0;
    void Part(const Cairo::RefPtr<Cairo::ImageSurface>&, const TRect&, int) override { ++parts; }
  } count;
  for (const TRect& area : {TRect{0, 0, 0, 10}, TRect{0, 0, 10, 0}, TRect{5, 5, 1, 1}})
    Browser().DefaultInterface()->DrawArea(area, count);
  EXPECT_EQ(count.parts, 0);
}

}  // namespace
}  // namespace brisvane::test

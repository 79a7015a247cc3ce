// Bitmaps taller than one cairo surface: bands, painting parts across
// band edges, stretching across them.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "SnapshotTestSupport.h"
#include "snapshot/Bitmap.h"

namespace brisvane::test {
namespace {

constexpr int kNarrow = 8;        // a small width keeps tall bitmaps cheap
constexpr int kTall = 40000;      // more rows than one cairo surface holds
constexpr int kBandEdge = 32767;  // where the second band starts

const Rgb kWhite{255, 255, 255};

void ExpectRowsCoded(const TBitmap& bitmap, int left, int right, int from, int to) {
  for (int y = from; y < to; ++y)
    for (int x = left; x < right; ++x) ASSERT_EQ(PixelAt(bitmap, x, y), RowCode(x, y)) << x << "," << y;
}

void ExpectRowsCoded(const TBitmap& bitmap, int from, int to) {
  ExpectRowsCoded(bitmap, 0, bitmap.Width(), from, to);
}

TEST(TBitmapBands, ATallBitmapIsBandsOverItsRows) {
  TBitmap bitmap;
  bitmap.SetWidth(kNarrow);
  bitmap.SetHeight(kTall);
  const auto& bands = bitmap.Bands();
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].top, 0);
  EXPECT_EQ(bands[0].surface->get_height(), kBandEdge);
  EXPECT_EQ(bands[1].top, kBandEdge);
  EXPECT_EQ(bands[1].surface->get_height(), kTall - kBandEdge);
  // One block: the second band's first row follows the first band's last.
  EXPECT_EQ(bands[1].surface->get_data(),
            bands[0].surface->get_data() + std::size_t(kBandEdge) * bands[0].surface->get_stride());
  EXPECT_FALSE(bitmap.Surface()) << "no single surface for a bitmap of two bands";
  for (const int y : {0, kBandEdge - 1, kBandEdge, kTall - 1})
    EXPECT_EQ(PixelAt(bitmap, kNarrow - 1, y), kWhite) << y;
}

TEST(TBitmapBands, ABitmapOfOneBandKeepsItsSurface) {
  TBitmap bitmap;
  bitmap.SetWidth(kNarrow);
  bitmap.SetHeight(kBandEdge);
  ASSERT_TRUE(bitmap.Surface());
  EXPECT_EQ(bitmap.Surface()->get_height(), kBandEdge);
  EXPECT_EQ(bitmap.Surface(), bitmap.Bands().front().surface);
}

// ---- Paint -----------------------------------------------------------------

struct PaintCase {
  const char* name;
  int height;       // of the bitmap
  int partRows;     // the engine's parts
  int deviceScale;  // pixels per page pixel in each part
};

void PrintTo(const PaintCase& c, std::ostream* out) {
  *out << c.name << " (" << kNarrow << " x " << c.height << ", parts of " << c.partRows
       << " rows at scale " << c.deviceScale << ")";
}

class TBitmapPaint : public ::testing::TestWithParam<PaintCase> {};

// Parts whose edges fall on neither side of the band edge, at 1:1: every
// row of the page lands where it belongs, exactly.
TEST(TBitmapPaint, EqualSizesCopyEveryRowAcrossTheBandEdge) {
  TBitmap bitmap;
  bitmap.SetWidth(kNarrow);
  bitmap.SetHeight(kTall);
  PartsView view(3001);  // parts 30010 .. 33011 and on: one straddles the edge
  view.Draw(bitmap, {0, 0, kNarrow, kTall});
  ExpectRowsCoded(bitmap, 0, kTall);
}

// A source of the dest's size in pixels but with a device scale set (its
// user space half as large) is still one pixel for one.
TEST(TBitmapPaint, ADeviceScaleAtEqualPixelsStillCopies) {
  TBitmap bitmap;
  bitmap.SetWidth(kNarrow);
  bitmap.SetHeight(kTall);
  PartsView view(1);
  const int top = kBandEdge - 700, rows = 1500;
  auto part = view.Part(0, kNarrow, top, rows);
  cairo_surface_set_device_scale(part->cobj(), 2, 2);
  bitmap.Paint(part, {0, top, kNarrow, top + rows}, {0, 0, kNarrow, kTall});
  ExpectRowsCoded(bitmap, top, top + rows);
  EXPECT_EQ(PixelAt(bitmap, 0, top - 1), kWhite);
  EXPECT_EQ(PixelAt(bitmap, 0, top + rows), kWhite);
}

// HiDPI parts at twice the pixels painted at 1:1 page pixels: rows near a
// band edge come out as they do in a bitmap of one band where the same
// rows lie far from any edge, so no seam, and they fill their rows.
TEST_P(TBitmapPaint, ScaledPartsShowNoSeamAtBandEdges) {
  const PaintCase& c = GetParam();
  TBitmap tall;
  tall.SetWidth(kNarrow);
  tall.SetHeight(c.height);
  PartsView view(c.partRows, c.deviceScale);
  view.Draw(tall, {0, 0, kNarrow, c.height});

  // The same page rows around each band edge, painted by the same parts
  // into a bitmap of one band.
  for (std::size_t b = 1; b < tall.Bands().size(); ++b) {
    const int edge = tall.Bands()[b].top;
    const int from = edge - 2000, to = std::min(edge + 2000, c.height);
    TBitmap near;
    near.SetWidth(kNarrow);
    near.SetHeight(to - from);
    for (int top = 0; top < c.height; top += c.partRows) {
      const int rows = std::min(c.partRows, c.height - top);
      if (top + rows <= from || top >= to) continue;
      near.Paint(view.Part(0, kNarrow, top, rows), {0, top - from, kNarrow, top - from + rows},
                 {0, 0, kNarrow, to - from});
    }
    for (int y = from; y < to; ++y)
      for (int x = 0; x < kNarrow; ++x)
        ASSERT_EQ(PixelAt(tall, x, y), PixelAt(near, x, y - from)) << "row " << y << " column " << x;
  }
  // Every row painted with its own row's colour: a part painted at the
  // wrong size or place leaves rows white or shows other rows.
  for (int y = 0; y < c.height; ++y) {
    const Rgb got = PixelAt(tall, 3, y), want = RowCode(3, y);
    ASSERT_EQ(got, want) << "row " << y;
  }
}

const PaintCase kScaled[] = {
    {"TwoBands", kTall, 2999, 2},
    {"NearJpegsLimit", 65500, 4000, 2},  // large offsets in the second band
    {"PartEndsOnTheEdge", kTall, kBandEdge / 7, 2},
};

INSTANTIATE_TEST_SUITE_P(Parts, TBitmapPaint, ::testing::ValuesIn(kScaled),
                         [](const auto& info) { return std::string(info.param.name); });

// A downscale averages: rows alternately black and white become grey, not
// one of the two as a nearest-pixel copy would give.
TEST(TBitmapPaint, DownscalingFilters) {
  auto stripes = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 2 * kNarrow, 400);
  auto cr = Cairo::Context::create(stripes);
  cr->set_source_rgb(1, 1, 1);
  cr->paint();
  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < 400; y += 2) cr->rectangle(0, y, 2 * kNarrow, 1);
  cr->fill();
  stripes->flush();

  TBitmap bitmap;
  bitmap.SetWidth(kNarrow);
  bitmap.SetHeight(kTall);
  bitmap.Paint(stripes, {0, kBandEdge - 100, kNarrow, kBandEdge + 100}, {0, 0, kNarrow, kTall});
  for (int y = kBandEdge - 100; y < kBandEdge + 100; ++y) {
    const Rgb got = PixelAt(bitmap, 4, y);
    ASSERT_NEAR(got.g, 128, 8) << "row " << y;
  }
}

TEST(TBitmapPaint, StaysInsideTheClipAndTheBitmap) {
  TBitmap bitmap;
  bitmap.SetWidth(kNarrow);
  bitmap.SetHeight(kTall);
  PartsView view(1);
  // A dest reaching past the bottom, clipped to a few rows each side of
  // the band edge.
  bitmap.Paint(view.Part(0, kNarrow, kBandEdge - 100, 8000), {0, kBandEdge - 100, kNarrow, kBandEdge + 7900},
               {2, kBandEdge - 3, 6, kTall + 500});
  ExpectRowsCoded(bitmap, 2, 6, kBandEdge - 3, kTall);
  for (const int y : {kBandEdge - 4, kBandEdge + 10})
    for (const int x : {0, 1, 6, 7}) EXPECT_EQ(PixelAt(bitmap, x, y), kWhite);
  EXPECT_EQ(PixelAt(bitmap, 3, kBandEdge - 4), kWhite);
}

// ---- StretchDraw -------------------------------------------------------------

struct StretchCase {
  const char* name;
  int sourceHeight, targetWidth, targetHeight;
};

void PrintTo(const StretchCase& c, std::ostream* out) {
  *out << c.name << " (" << kNarrow << " x " << c.sourceHeight << " to " << c.targetWidth << " x "
       << c.targetHeight << ")";
}

class TBitmapStretchBands : public ::testing::TestWithParam<StretchCase> {};

// Each target pixel is the source pixel under its centre, whichever bands
// either lies in.
TEST_P(TBitmapStretchBands, TakesTheNearestSourcePixel) {
  const StretchCase& c = GetParam();
  TBitmap source, target;
  source.SetWidth(kNarrow);
  source.SetHeight(c.sourceHeight);
  PartsView(4096).Draw(source, {0, 0, kNarrow, c.sourceHeight});
  target.SetWidth(c.targetWidth);
  target.SetHeight(c.targetHeight);
  target.StretchDraw({0, 0, c.targetWidth, c.targetHeight}, source);

  const double sx = static_cast<double>(kNarrow) / c.targetWidth;
  const double sy = static_cast<double>(c.sourceHeight) / c.targetHeight;
  for (int y = 0; y < c.targetHeight; ++y) {
    for (int x = 0; x < c.targetWidth; ++x) {
      const Rgb got = PixelAt(target, x, y);
      const int fromY = got.r * 256 + got.g;
      ASSERT_LE(std::fabs(fromY + 0.5 - (y + 0.5) * sy), 0.5 + 1e-6) << "row " << y;
      const int fromX = got.b / 29;
      ASSERT_LE(std::fabs(fromX + 0.5 - (x + 0.5) * sx), 0.5 + 1e-6) << "column " << x;
      ASSERT_EQ(got, RowCode(fromX, fromY)) << "not a source pixel at " << x << "," << y;
    }
  }
}

const StretchCase kStretch[] = {
    {"HalveIntoOneBand", kTall, 4, kTall / 2},
    {"DoubleIntoTwoBands", kTall / 2, 8, kTall},
    {"ShrinkBandsIntoBands", kTall, 8, 32000},
    {"HalveAFullSurface", kBandEdge, 8, 16383},  // cairo draws nothing from a scaled 32767-row source
};

INSTANTIATE_TEST_SUITE_P(Sizes, TBitmapStretchBands, ::testing::ValuesIn(kStretch),
                         [](const auto& info) { return std::string(info.param.name); });

// cairo draws nothing from a scaled source as wide as it allows.
TEST(TBitmapStretchDraw, ShrinksTheWidestSource) {
  TBitmap source, target;
  source.SetWidth(TBitmap::kMaxSide);
  source.SetHeight(2);
  for (int x = 0; x < TBitmap::kMaxSide; ++x)
    for (const int y : {0, 1})
      SetPixel(source, x, y, {static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(x), 7});
  const int width = TBitmap::kMaxSide / 2;
  target.SetWidth(width);
  target.SetHeight(1);
  target.StretchDraw({0, 0, width, 1}, source);
  const double sx = static_cast<double>(TBitmap::kMaxSide) / width;
  for (int x = 0; x < width; ++x) {
    const Rgb got = PixelAt(target, x, 0);
    ASSERT_EQ(got.b, 7) << "column " << x << " not drawn";
    ASSERT_LE(std::fabs(got.r * 256 + got.g + 0.5 - (x + 0.5) * sx), 0.5 + 1e-6) << "column " << x;
  }
}

}  // namespace
}  // namespace brisvane::test

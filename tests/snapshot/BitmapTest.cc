/*
 * Checks how a bitmap takes its size and how StretchDraw picks source pixels. The sizing tests set
 * one side at a time and look at the surface, the pixels and the sides after each success or
 * refusal. The stretching tests fill a source through FillPattern, whose colours tell the column
 * and row they stand for, so a pixel read from the target shows where it came from.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "SnapshotTestSupport.h"
#include "snapshot/Bitmap.h"

namespace brisvane::test {
namespace {

TEST(TBitmap, IsWhiteOnceGivenBothSides) {
  TBitmap bitmap;
  bitmap.SetWidth(7);
  EXPECT_FALSE(bitmap.Surface()) << "no surface while the height is 0";
  bitmap.SetHeight(5);
  ASSERT_TRUE(bitmap.Surface());
  EXPECT_EQ(bitmap.Surface()->get_format(), Cairo::FORMAT_RGB24);
  EXPECT_EQ(bitmap.Surface()->get_width(), 7);
  EXPECT_EQ(bitmap.Surface()->get_height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(PixelAt(bitmap, x, y), (Rgb{255, 255, 255})) << x << "," << y;
}

TEST(TBitmap, ResizingStartsWhiteAgain) {
  TBitmap bitmap;
  bitmap.SetWidth(4);
  bitmap.SetHeight(4);
  SetPixel(bitmap, 1, 1, {1, 2, 3});
  // Changing one side alone is enough to lose the pixel set above, so anything drawn must come
  // after both sides are final.
  bitmap.SetWidth(6);
  EXPECT_EQ(PixelAt(bitmap, 1, 1), (Rgb{255, 255, 255}));
  EXPECT_EQ(bitmap.Surface()->get_width(), 6);
}

struct SizeCase {
  const char* name;
  int width, height;
};

class TBitmapTooLarge : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TBitmapTooLarge, ThrowsAndKeepsTheOldSize) {
  const SizeCase& c = GetParam();
  TBitmap bitmap;
  bitmap.SetWidth(3);
  bitmap.SetHeight(2);
  const auto before = bitmap.Surface();
  EXPECT_THROW(
      {
        bitmap.SetWidth(c.width);
        bitmap.SetHeight(c.height);
      },
      EBitmapTooLarge);
  // Whichever setter threw left the bitmap whole.
  ASSERT_TRUE(bitmap.Surface());
  // Compared with the bitmap's own sides, not with 3 x 2, because the first setter may have
  // succeeded: 32767 x 2 is a valid size, so in MoreThanMemory only the height is refused.
  EXPECT_EQ(bitmap.Surface()->get_width(), bitmap.Width());
  EXPECT_EQ(bitmap.Surface()->get_height(), bitmap.Height());
}

const SizeCase kTooLarge[] = {
    {"WiderThanCairo", 32768, 1},
    {"MoreThanMemory", 32767, 2000000000},  // 262 GB
    {"FarBeyond", 2000000000, 2000000000},
};

// The case's name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, TBitmapTooLarge, ::testing::ValuesIn(kTooLarge),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TBitmap, NegativeSideThrows) {
  TBitmap bitmap;
  EXPECT_THROW(bitmap.SetWidth(-1), std::invalid_argument);
  EXPECT_THROW(bitmap.SetHeight(-5), std::invalid_argument);
  // A refused side is not stored: both still read 0.
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
}

TEST(TBitmap, LargestSideIsAccepted) {
  TBitmap bitmap;
  bitmap.SetWidth(TBitmap::kMaxSide);
  bitmap.SetHeight(2);
  ASSERT_TRUE(bitmap.Surface());
  EXPECT_EQ(PixelAt(bitmap, TBitmap::kMaxSide - 1, 1), (Rgb{255, 255, 255}));
}

// Sizes the bitmap before drawing, since a later resize would turn it white again.
void FillPattern(TBitmap& bitmap, int width, int height) {
  bitmap.SetWidth(width);
  bitmap.SetHeight(height);
  PatternView view;
  view.Draw(bitmap, {0, 0, width, height});
}

TEST(TBitmapStretchDraw, EqualSizesCopyExactly) {
  TBitmap source, target;
  FillPattern(source, 67, 45);
  target.SetPixelFormat(TBitmap::PixelFormat::Bit32);
  // Height first here, width first in FillPattern: either order must work.
  target.SetHeight(45);
  target.SetWidth(67);
  target.StretchDraw({0, 0, 67, 45}, source);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 67; ++x) ASSERT_EQ(PixelAt(target, x, y), PatternAt(x, y)) << x << "," << y;
}

struct StretchCase {
  const char* name;
  int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

class TBitmapStretchNearest : public ::testing::TestWithParam<StretchCase> {};

// Every target pixel is one whole source pixel: the one under the target
// pixel's centre. Whole columns and rows are dropped or repeated, nothing
// is averaged.
TEST_P(TBitmapStretchNearest, TakesTheSourcePixelUnderEachCentre) {
  const StretchCase& c = GetParam();
  TBitmap source, target;
  FillPattern(source, c.sourceWidth, c.sourceHeight);
  target.SetHeight(c.targetHeight);
  target.SetWidth(c.targetWidth);
  target.StretchDraw({0, 0, c.targetWidth, c.targetHeight}, source);

  const double sx = static_cast<double>(c.sourceWidth) / c.targetWidth;
  const double sy = static_cast<double>(c.sourceHeight) / c.targetHeight;
  std::vector<int> columnOf(c.targetWidth, -1);
  for (int y = 0; y < c.targetHeight; ++y) {
    for (int x = 0; x < c.targetWidth; ++x) {
      const Rgb got = PixelAt(target, x, y);
      // The channels are bytes, so this can tell columns only up to 85 and rows up to 51; keep
      // sources within that.
      const int fromX = got.r / 3, fromY = got.g / 5;
      ASSERT_EQ(got, PatternAt(fromX, fromY)) << "not a source pixel at " << x << "," << y;
      // The centre, scaled to the source, must lie within half a pixel of the chosen pixel's
      // centre. From 67 to 30 columns, target column 1 maps to 1.5 * 67 / 30 = 3.35, inside source
      // column 3. When halving, column 0 maps to 1.0, the border of two columns, and either
      // passes.
      ASSERT_LE(std::fabs(fromX + 0.5 - (x + 0.5) * sx), 0.5 + 1e-6) << "column " << x;
      ASSERT_LE(std::fabs(fromY + 0.5 - (y + 0.5) * sy), 0.5 + 1e-6) << "row " << y;
      // The first row records each column's source, and later rows must agree with it.
      if (columnOf[x] < 0) columnOf[x] = fromX;
      ASSERT_EQ(columnOf[x], fromX) << "column " << x << " mixes source columns";
    }
  }
}

const StretchCase kStretch[] = {
    {"Halve", 66, 44, 33, 22},
    {"ShrinkUneven", 67, 45, 30, 20},
    {"ToOnePixel", 67, 45, 1, 1},
    {"Enlarge", 20, 15, 67, 45},
    {"WiderButLower", 30, 45, 67, 20},
};

INSTANTIATE_TEST_SUITE_P(Sizes, TBitmapStretchNearest, ::testing::ValuesIn(kStretch),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TBitmapStretchDraw, StaysInsideTheTargetRectangle) {
  TBitmap source, target;
  FillPattern(source, 10, 10);
  target.SetWidth(20);
  target.SetHeight(20);
  // Right and bottom are exclusive: the 10 x 10 source lands unscaled on 5 to 14, so 15 stays
  // white.
  target.StretchDraw({5, 5, 15, 15}, source);
  EXPECT_EQ(PixelAt(target, 4, 4), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(target, 15, 15), (Rgb{255, 255, 255}));
  EXPECT_EQ(PixelAt(target, 5, 5), PatternAt(0, 0));
  EXPECT_EQ(PixelAt(target, 14, 14), PatternAt(9, 9));
}

}  // namespace
}  // namespace brisvane::test

// A bitmap stretched at the same size and a JPEG image share the pixels
// they were given; each must still see them as they were when the other
// side is drawn on.

#include <cstring>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "SnapshotTestSupport.h"
#include "snapshot/Bitmap.h"
#include "snapshot/JpegImage.h"

namespace brisvane::test {
namespace {

constexpr int kWidth = 67;
constexpr int kHeight = 45;
const Rgb kInk{9, 200, 40};

void Fill(TBitmap& bitmap) {
  bitmap.SetWidth(kWidth);
  bitmap.SetHeight(kHeight);
  PatternView().Draw(bitmap, {0, 0, kWidth, kHeight});
}

bool ShowsThePattern(const TBitmap& bitmap) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if (!(PixelAt(bitmap, x, y) == PatternAt(x, y))) return false;
  return true;
}

bool SameStream(const TJPEGStream& a, const TJPEGStream& b) {
  return a.size == b.size && std::memcmp(a.data.get(), b.data.get(), a.size) == 0;
}

// The ways a bitmap is drawn on after it was handed on; each leaves pixel
// (5, 7) in kInk.
struct Drawing {
  const char* name;
  std::function<void(TBitmap&)> draw;
};

void PrintTo(const Drawing& d, std::ostream* out) { *out << d.name; }

Cairo::RefPtr<Cairo::ImageSurface> InkSurface(int width, int height) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(kInk.r / 255.0, kInk.g / 255.0, kInk.b / 255.0);
  cr->paint();
  surface->flush();
  return surface;
}

const Drawing kDrawings[] = {
    {"SetPixelThroughTheBands", [](TBitmap& b) { SetPixel(b, 5, 7, kInk); }},
    {"CairoOnTheSurface",
     [](TBitmap& b) {
       auto cr = Cairo::Context::create(b.Surface());
       cr->set_source_rgb(kInk.r / 255.0, kInk.g / 255.0, kInk.b / 255.0);
       cr->rectangle(5, 7, 1, 1);
       cr->fill();
     }},
    {"Paint", [](TBitmap& b) { b.Paint(InkSurface(3, 3), {4, 6, 7, 9}, {0, 0, kWidth, kHeight}); }},
    {"StretchDrawOfAnotherSize",
     [](TBitmap& b) {
       TBitmap ink;
       ink.SetWidth(2);
       ink.SetHeight(2);
       ink.Paint(InkSurface(2, 2), {0, 0, 2, 2}, {0, 0, 2, 2});
       b.StretchDraw({5, 7, 6, 8}, ink);
     }},
};

class DrawnOnLater : public ::testing::TestWithParam<Drawing> {};

TEST_P(DrawnOnLater, TheJpegImageKeepsWhatItWasGiven) {
  TBitmap bitmap;
  Fill(bitmap);
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  const TJPEGStream before = jpeg.Encode();

  GetParam().draw(bitmap);
  ASSERT_EQ(PixelAt(bitmap, 5, 7), kInk) << "the drawing did not reach the bitmap";
  EXPECT_TRUE(SameStream(before, jpeg.Encode()));
}

TEST_P(DrawnOnLater, AStretchedCopyAndItsSourceStayApart) {
  for (const bool drawOnSource : {true, false}) {
    SCOPED_TRACE(drawOnSource ? "drawing on the source" : "drawing on the copy");
    TBitmap source, copy;
    Fill(source);
    copy.SetWidth(kWidth);
    copy.SetHeight(kHeight);
    copy.StretchDraw({0, 0, kWidth, kHeight}, source);

    TBitmap& drawn = drawOnSource ? source : copy;
    TBitmap& kept = drawOnSource ? copy : source;
    GetParam().draw(drawn);
    EXPECT_EQ(PixelAt(drawn, 5, 7), kInk);
    EXPECT_TRUE(ShowsThePattern(kept));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, DrawnOnLater, ::testing::ValuesIn(kDrawings),
                         [](const auto& info) { return std::string(info.param.name); });

// The point of sharing: a page-sized copy costs no second block.
TEST(SharedPixels, AStretchAtTheSameSizeTakesNoSecondBlock) {
  TBitmap source, target;
  Fill(source);
  target.SetWidth(kWidth);
  target.SetHeight(kHeight);
  target.StretchDraw({0, 0, kWidth, kHeight}, source);
  EXPECT_EQ(target.Share(), source.Share());
  TJPEGImage jpeg;
  jpeg.Assign(target);
  EXPECT_EQ(target.Share(), source.Share());
}

// A surface taken before the bitmap was handed on can still be drawn on;
// the image must not see that either.
TEST(SharedPixels, ASurfaceHeldFromBeforeCannotReachTheImage) {
  TBitmap bitmap;
  Fill(bitmap);
  const auto held = bitmap.Surface();
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  const TJPEGStream before = jpeg.Encode();

  auto cr = Cairo::Context::create(held);
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  held->flush();
  EXPECT_TRUE(SameStream(before, jpeg.Encode()));
}

}  // namespace
}  // namespace brisvane::test

// The drawing stream paints the engine's parts into a strip of rows and
// hands each row on once no later part can reach it, white where no part
// did. Whatever parts come, and whatever the drawer tells of them, the rows
// handed on must be those of a picture that was white from the start with
// each part painted over it in turn (rows already handed on stay as they
// went): each sequence below runs on a stream and on a plain model of that
// picture, and the two must agree.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <cairomm/context.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include "SnapshotTestSupport.h"
#include "snapshot/Bitmap.h"
#include "snapshot/DrawingStream.h"
#include "tests/support/KeptRows.h"

namespace brisvane::test {
namespace {

const Rgb kWhite{255, 255, 255};

// Each part's own colours, never white.
Rgb Ink(int seed, int x, int y) {
  return {static_cast<std::uint8_t>((x * 37 + seed * 61) % 250),
          static_cast<std::uint8_t>((y * 11 + seed * 29) % 250),
          static_cast<std::uint8_t>((x * y + seed * 97 + 13) % 250)};
}

// A stream of an area of `width` x `height` CSS pixels at `scale`, and the
// picture its rows should show, in output pixels.
struct World {
  World(int w, int h, int s)
      : width(w * s), height(h * s), scale(s), model(std::size_t(width) * height, kWhite), out(width),
        stream(w, h, s, out) {}

  // Paints the model over `dest` (CSS pixels), below the rows handed on.
  void Set(const TRect& dest, const std::function<Rgb(int, int)>& colour) {
    const int from = static_cast<int>(out.rows.size());
    for (int y = std::max({dest.Top * scale, 0, from}); y < std::min(dest.Bottom * scale, height); ++y)
      for (int x = std::max(dest.Left * scale, 0); x < std::min(dest.Right * scale, width); ++x)
        model[std::size_t(y) * width + x] = colour(x, y);
  }
  // The rows handed on by now: as far as any word told, within the area.
  void ExpectToldRows(int done) {
    told = std::max(told, std::min(height, done * scale));
    EXPECT_EQ(static_cast<int>(out.rows.size()), told) << "rows handed on";
    EXPECT_EQ(stream.RowsOut(), told);
  }

  int width, height, scale;
  std::vector<Rgb> model;
  KeptRows out;
  TDrawingStream stream;
  int told = 0;
};

struct Step {
  std::string what;
  std::function<void(World&)> run;
};

std::string Rect(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

// A part over `dest` in seed's ink, as the engine hands it: `scale` pixels
// a CSS pixel and that device scale set; then rows [0, done) told final.
Step Paint(TRect dest, int seed, int done = 0) {
  return {"part " + Rect(dest) + ", " + std::to_string(done) + " rows final", [=](World& w) {
            const int s = w.scale;
            auto part = Surface(dest.Width() * s, dest.Height() * s,
                                [&](int x, int y) { return Ink(seed, dest.Left * s + x, dest.Top * s + y); });
            cairo_surface_set_device_scale(part->cobj(), s, s);
            w.Set(dest, [=](int x, int y) { return Ink(seed, x, y); });
            w.stream.Part(part, dest, done);
            w.ExpectToldRows(done);
          }};
}
// Full-width rows [top, bottom) of an area `width` wide.
Step PaintRows(int width, int top, int bottom, int seed, int done = 0) {
  return Paint({0, top, width, bottom}, seed, done);
}

// A part of one colour whose pixels are not the dest's (`columns` x `rows`):
// filtered to fit, one colour comes out, whatever the filter.
Step PaintScaled(TRect dest, int columns, int rows, Rgb colour) {
  return {"part of " + std::to_string(columns) + " x " + std::to_string(rows) + " pixels over " + Rect(dest),
          [=](World& w) {
            auto part = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, columns, rows);
            auto cr = Cairo::Context::create(part);
            cr->set_source_rgb(colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
            cr->paint();
            part->flush();
            w.Set(dest, [=](int, int) { return colour; });
            w.stream.Part(part, dest, 0);
            w.ExpectToldRows(0);
          }};
}

// The word alone: rows [0, done) are final.
Step Tell(int done) {
  return {std::to_string(done) + " rows final", [=](World& w) {
            w.stream.Part({}, {}, done);
            w.ExpectToldRows(done);
          }};
}

struct Sequence {
  const char* name;
  int width, height, scale;
  std::vector<Step> steps;
};

void PrintTo(const Sequence& s, std::ostream* out) {
  *out << s.name << " (" << s.width << " x " << s.height << " at " << s.scale << ")";
}

constexpr int W = 11, H = 9;  // small areas
constexpr int N = 3;          // a tall one: narrow...
constexpr int T = 3700;       // ...and more rows than the stream's strip holds at first
const Rgb kRed{200, 10, 20}, kBlue{5, 60, 230};

// clang-format off
const Sequence kSequences[] = {
  {"NothingDrawn", W, H, 1, {}},
  {"FullRowsInTheMiddle", W, H, 1, {PaintRows(W, 3, 6, 1)}},
  {"FullRowsBelowAGap", W, H, 1, {PaintRows(W, 0, 2, 1), PaintRows(W, 5, 7, 2)}},
  {"FullRowsFromTheBottomUp", W, H, 1, {PaintRows(W, 6, 9, 1), PaintRows(W, 1, 3, 2)}},
  {"PartOfTheWidth", W, H, 1, {Paint({2, 1, 7, 4}, 1)}},
  {"PartOfTheWidthReachingTheRightEdge", W, H, 1, {Paint({1, 2, W, 5}, 1), PaintRows(W, 6, 7, 2)}},
  {"ReachingBeyondTheArea", W, H, 1, {Paint({-2, 3, W + 2, 6}, 1), Paint({-1, 7, W, H + 4}, 2)}},
  {"PartThenFullRowsOverIt", W, H, 1, {Paint({3, 2, 6, 7}, 1), PaintRows(W, 4, 6, 2)}},
  {"FullRowsThenPartOverThemAndAbove", W, H, 1, {PaintRows(W, 4, 8, 1), Paint({1, 1, 5, 6}, 2)}},
  {"Scaled", W, H, 1, {PaintScaled({0, 2, W, 6}, 5, 2, kRed), PaintScaled({3, 7, 8, 9}, 11, 7, kBlue)}},
  // A part reaching rows told final paints only below them.
  {"ToldFinalPartWay", W, H, 1, {PaintRows(W, 0, 5, 1, 3), Paint({2, 1, 9, 7}, 2, 6), PaintRows(W, 6, 9, 3, 9)}},
  {"ToldFinalGoingBack", W, H, 1, {PaintRows(W, 0, 4, 1, 4), Tell(2), Tell(0), Tell(-5), PaintRows(W, 2, 9, 2, 7)}},
  // Rows painted below the final ones wait for their word.
  {"RowsBelowTheFinalOnesWait", W, H, 1, {PaintRows(W, 0, 8, 1, 2), Paint({0, 3, 4, 6}, 2, 5), Tell(9)}},
  {"ToldBeyondTheHeight", W, H, 1, {PaintRows(W, 0, H, 1, 40), Tell(H + 1000)}},
  {"TallerThanTheStrip", N, T, 1, {PaintRows(N, 0, 1000, 1), PaintRows(N, 1000, 3000, 2),
                                   Paint({1, 2999, 2, T}, 3, T)}},
  {"WhiteRowsToldFinalPastTheStrip", N, T, 1, {PaintRows(N, 0, 10, 1, 10), Tell(3600), PaintRows(N, 3600, T, 2, T)}},
  {"ToldFinalWithoutAPart", N, T, 1, {Tell(T)}},
  {"TwiceTheScale", W, H, 2, {PaintRows(W, 0, 4, 1, 2), Paint({3, 2, 8, 7}, 2, 5), PaintScaled({0, 6, W, 9}, 3, 3, kRed)}},
  {"TwiceTheScaleTall", N, T, 2, {PaintRows(N, 0, 900, 1, 800), Paint({1, 790, 3, 2000}, 2, 1999), PaintRows(N, 3000, T, 3)}},
};
// clang-format on

class DrawingStreamRows : public ::testing::TestWithParam<Sequence> {
 protected:
  // Memory not yet made white is noise, not white left over from earlier.
  void SetUp() override { mallopt(M_PERTURB, 0x5A); }
  void TearDown() override { mallopt(M_PERTURB, 0); }
};

std::string RowDiff(const std::vector<std::uint32_t>& row, const World& w, int y) {
  for (int x = 0; x < w.width; ++x) {
    const Rgb got{static_cast<std::uint8_t>(row[x] >> 16), static_cast<std::uint8_t>(row[x] >> 8),
                  static_cast<std::uint8_t>(row[x])};
    const Rgb& want = w.model[std::size_t(y) * w.width + x];
    if (!(got == want)) {
      std::ostringstream text;
      text << "pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << "," << int(got.b)
           << ", not " << int(want.r) << "," << int(want.g) << "," << int(want.b);
      return text.str();
    }
  }
  return {};
}

TEST_P(DrawingStreamRows, AreThePictureAsIfWhiteFromTheStart) {
  const Sequence& s = GetParam();
  World world(s.width, s.height, s.scale);
  for (const Step& step : s.steps) {
    SCOPED_TRACE(step.what);
    step.run(world);
  }
  world.stream.Finish();
  ASSERT_EQ(static_cast<int>(world.out.rows.size()), world.height) << "every row once";
  for (int y = 0; y < world.height; ++y) ASSERT_EQ(RowDiff(world.out.rows[y], world, y), "");
}

INSTANTIATE_TEST_SUITE_P(Sequences, DrawingStreamRows, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// A part of the dest's size in pixels but with a device scale set (its user
// space half as large) is still one pixel for one.
TEST(DrawingStream, ADeviceScaleAtEqualPixelsStillCopies) {
  KeptRows out(8);
  TDrawingStream stream(8, 40, 1, out);
  auto part = Surface(8, 30, [](int x, int y) { return RowCode(x, y); });
  cairo_surface_set_device_scale(part->cobj(), 2, 2);
  stream.Part(part, {0, 5, 8, 35}, 40);
  ASSERT_EQ(out.rows.size(), 40u);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 8; ++x) {
      const Rgb c = y >= 5 && y < 35 ? RowCode(x, y - 5) : kWhite;
      const std::uint32_t want = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      ASSERT_EQ(out.rows[y][x] & 0xFFFFFF, want) << x << "," << y;
    }
}

// A downscale averages: rows alternately black and white become grey, not
// one of the two as a nearest-pixel copy would give.
TEST(DrawingStream, DownscaledPartsAreFiltered) {
  auto stripes = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 16, 400);
  auto cr = Cairo::Context::create(stripes);
  cr->set_source_rgb(1, 1, 1);
  cr->paint();
  cr->set_source_rgb(0, 0, 0);
  for (int y = 0; y < 400; y += 2) cr->rectangle(0, y, 16, 1);
  cr->fill();
  stripes->flush();
  KeptRows out(8);
  TDrawingStream stream(8, 200, 1, out);
  stream.Part(stripes, {0, 0, 8, 200}, 200);
  ASSERT_EQ(out.rows.size(), 200u);
  for (int y = 0; y < 200; ++y) ASSERT_NEAR(static_cast<int>((out.rows[y][4] >> 8) & 0xFF), 128, 8) << "row " << y;
}

TEST(DrawingStream, AnAreaWiderThanCairoAllowsIsRefused) {
  KeptRows out(1);
  EXPECT_THROW(TDrawingStream(32768, 10, 1, out), EBitmapTooLarge);
  EXPECT_THROW(TDrawingStream(16384, 10, 2, out), EBitmapTooLarge);
  EXPECT_NO_THROW(TDrawingStream(32767, 10, 1, out));
}

}  // namespace
}  // namespace brisvane::test

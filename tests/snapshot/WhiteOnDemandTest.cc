// A bitmap's rows are made white only when first read or drawn on, and
// not at all where a drawing replaces them first. Whatever is drawn, and
// in whatever order, it must look as if it had been white from the start:
// each sequence below runs on real bitmaps and on a plain model of their
// pixels, and the two must agree at every read and at the end.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "SnapshotTestSupport.h"
#include "snapshot/Bitmap.h"
#include "snapshot/PixelStore.h"

namespace brisvane::test {
namespace {

const Rgb kWhite{255, 255, 255};
constexpr int kBandEdge = 32767;

// Each drawing's own colours, never white.
Rgb Ink(int seed, int x, int y) {
  return {static_cast<std::uint8_t>((x * 37 + seed * 61) % 250),
          static_cast<std::uint8_t>((y * 11 + seed * 29) % 250),
          static_cast<std::uint8_t>((x * y + seed * 97 + 13) % 250)};
}

std::uint32_t Word(Rgb c) {
  return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// Two bitmaps of one size, which sequences may share pixels between, and
// what each should show.
struct World {
  int width, height;
  TBitmap bitmap[2];
  std::vector<Rgb> model[2];
  // Pixels kept by a reader (TBitmap::Share), with what they showed then.
  std::vector<std::pair<std::shared_ptr<const TBitmap::Store>, std::vector<Rgb>>> kept;

  World(int w, int h) : width(w), height(h) {
    for (int side = 0; side < 2; ++side) {
      bitmap[side].SetWidth(w);
      bitmap[side].SetHeight(h);
      model[side].assign(std::size_t(w) * h, kWhite);
    }
  }
  Rgb& At(int side, int x, int y) { return model[side][std::size_t(y) * width + x]; }
  // Sets the model over `rect` within the bitmap.
  void Set(int side, const TRect& rect, const std::function<Rgb(int, int)>& colour) {
    for (int y = std::max(rect.Top, 0); y < std::min(rect.Bottom, height); ++y)
      for (int x = std::max(rect.Left, 0); x < std::min(rect.Right, width); ++x)
        At(side, x, y) = colour(x, y);
  }
};

// Where a row differs from the model, or empty.
std::string RowDiff(const unsigned char* row, const std::vector<Rgb>& model, int width, int y) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, row + 4 * x, 4);
    const Rgb got{static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                  static_cast<std::uint8_t>(word)};
    const Rgb& want = model[std::size_t(y) * width + x];
    if (!(got == want)) {
      std::ostringstream out;
      out << "pixel " << x << "," << y << " is " << int(got.r) << "," << int(got.g) << "," << int(got.b)
          << ", not " << int(want.r) << "," << int(want.g) << "," << int(want.b);
      return out.str();
    }
  }
  return {};
}

struct Step {
  std::string what;
  std::function<void(World&)> run;
};

std::string Name(int side) { return side == 0 ? "the bitmap" : "the other bitmap"; }
std::string Rect(const TRect& r) {
  return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom) + ")";
}

// An opaque surface of `width` x `height` in seed's ink, as laid over
// `dest` at 1:1.
Cairo::RefPtr<Cairo::ImageSurface> InkSurface(int seed, const TRect& dest) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, dest.Width(), dest.Height());
  for (int y = 0; y < dest.Height(); ++y)
    for (int x = 0; x < dest.Width(); ++x) {
      const std::uint32_t word = Word(Ink(seed, dest.Left + x, dest.Top + y));
      std::memcpy(surface->get_data() + y * surface->get_stride() + 4 * x, &word, 4);
    }
  surface->mark_dirty();
  return surface;
}

// Paint at 1:1 over `dest`, only inside `clip`.
Step Paint(int side, TRect dest, TRect clip, int seed) {
  return {"Paint " + Rect(dest) + " clipped to " + Rect(clip) + " on " + Name(side), [=](World& w) {
            w.bitmap[side].Paint(InkSurface(seed, dest), dest, clip);
            const TRect area{std::max(dest.Left, clip.Left), std::max(dest.Top, clip.Top),
                             std::min(dest.Right, clip.Right), std::min(dest.Bottom, clip.Bottom)};
            w.Set(side, area, [=](int x, int y) { return Ink(seed, x, y); });
          }};
}
Step Paint(int side, TRect dest, int seed) {
  return Paint(side, dest, {-100000, -100000, 100000, 100000}, seed);
}
// Full-width rows [top, bottom).
Step PaintRows(int side, int width, int top, int bottom, int seed) {
  return Paint(side, {0, top, width, bottom}, seed);
}

// A source of one colour, `columns` x `rows` pixels, scaled (filtered) to
// fill `dest`: one colour comes out, whatever the filter.
Step PaintScaled(int side, TRect dest, int columns, int rows, Rgb colour) {
  return {"Paint " + std::to_string(columns) + " x " + std::to_string(rows) + " scaled to " + Rect(dest) +
              " on " + Name(side),
          [=](World& w) {
            auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, columns, rows);
            auto cr = Cairo::Context::create(surface);
            cr->set_source_rgb(colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
            cr->paint();
            surface->flush();
            w.bitmap[side].Paint(surface, dest, {0, 0, w.width, w.height});
            w.Set(side, dest, [=](int, int) { return colour; });
          }};
}

// Another bitmap of `columns` x `rows`, its top `inkRows` rows in seed's
// ink and the rest never drawn, stretched into dest (twice its size or
// its own, so that no target centre falls on an edge).
Step Stretch(int side, TRect dest, int columns, int rows, int inkRows, int seed) {
  return {"StretchDraw " + std::to_string(columns) + " x " + std::to_string(rows) + " into " + Rect(dest) +
              " on " + Name(side),
          [=](World& w) {
            TBitmap source;
            source.SetWidth(columns);
            source.SetHeight(rows);
            source.Paint(InkSurface(seed, {0, 0, columns, inkRows}), {0, 0, columns, inkRows},
                         {0, 0, columns, rows});
            w.bitmap[side].StretchDraw(dest, source);
            const int dx = dest.Width() / columns, dy = dest.Height() / rows;
            w.Set(side, dest, [=](int x, int y) {
              const int fromY = (y - dest.Top) / dy;
              return fromY < inkRows ? Ink(seed, (x - dest.Left) / dx, fromY) : kWhite;
            });
          }};
}

// `to` gets `from` stretched at 1:1 with its corner at (left, top): not
// the whole bitmap, so pixels are drawn, not shared.
Step StretchOffset(int from, int to, int left, int top) {
  return {Name(from) + " stretched onto " + Name(to) + " at " + std::to_string(left) + "," +
              std::to_string(top),
          [=](World& w) {
            const TRect dest{left, top, left + w.width, top + w.height};
            w.bitmap[to].StretchDraw(dest, w.bitmap[from]);
            const std::vector<Rgb> source = w.model[from];
            w.Set(to, dest, [&](int x, int y) { return source[std::size_t(y - top) * w.width + x - left]; });
          }};
}

// A caller's own cairo drawing: a filled rectangle on Surface(), or on each
// of Bands() for a bitmap of several.
Step Fill(int side, TRect rect, Rgb colour) {
  return {"Fill " + Rect(rect) + " through the surfaces of " + Name(side), [=](World& w) {
            TBitmap& bitmap = w.bitmap[side];
            std::vector<TBitmap::Band> bands;
            if (auto surface = bitmap.Surface())
              bands.push_back({0, surface});
            else
              bands = bitmap.Bands();
            for (const TBitmap::Band& band : bands) {
              auto cr = Cairo::Context::create(band.surface);
              cr->set_source_rgb(colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
              cr->rectangle(rect.Left, rect.Top - band.top, rect.Width(), rect.Height());
              cr->fill();
              band.surface->flush();
            }
            w.Set(side, rect, [=](int, int) { return colour; });
          }};
}

// Reads row y through ScanLine: as the model has it, now.
Step Read(int side, int y) {
  return {"ScanLine " + std::to_string(y) + " of " + Name(side), [=](World& w) {
            EXPECT_EQ(RowDiff(w.bitmap[side].ScanLine(y), w.model[side], w.width, y), "");
          }};
}

// `to` takes `from`'s pixels by a stretch at the same size: shared until
// either is drawn on.
Step Share(int from, int to) {
  return {Name(to) + " stretched from " + Name(from), [=](World& w) {
            w.bitmap[to].StretchDraw({0, 0, w.width, w.height}, w.bitmap[from]);
            w.model[to] = w.model[from];
          }};
}

// A reader keeps the pixels as they are now.
Step Keep(int side) {
  return {"Share() of " + Name(side),
          [=](World& w) { w.kept.push_back({w.bitmap[side].Share(), w.model[side]}); }};
}

// Rows made ready ahead of a drawing: no pixel changes.
Step Prepare(int side, int rows) {
  return {"PrepareRows " + std::to_string(rows) + " of " + Name(side),
          [=](World& w) { w.bitmap[side].PrepareRows(rows); }};
}

// New pixels of the same size: white again.
Step Resize(int side) {
  return {"SetHeight of " + Name(side), [=](World& w) {
            w.bitmap[side].SetHeight(w.height);
            w.model[side].assign(w.model[side].size(), kWhite);
          }};
}

struct Sequence {
  const char* name;
  int width, height;
  std::vector<Step> steps;
};

void PrintTo(const Sequence& s, std::ostream* out) {
  *out << s.name << " (" << s.width << " x " << s.height << ")";
}

constexpr int W = 11, H = 9;  // small bitmaps
constexpr int N = 3;          // the tall one: narrow
constexpr int T = kBandEdge + 37;
const Rgb kRed{200, 10, 20}, kBlue{5, 60, 230};

// clang-format off
const Sequence kSequences[] = {
  {"NothingDrawn", W, H, {Read(0, 4)}},
  {"FullRowsInTheMiddle", W, H, {PaintRows(0, W, 3, 6, 1)}},
  {"FullRowsBelowAGap", W, H, {PaintRows(0, W, 0, 2, 1), PaintRows(0, W, 5, 7, 2)}},
  {"FullRowsFromTheBottomUp", W, H, {PaintRows(0, W, 6, 9, 1), PaintRows(0, W, 1, 3, 2), Read(0, 4)}},
  {"PartOfTheWidth", W, H, {Paint(0, {2, 1, 7, 4}, 1)}},
  {"PartOfTheWidthReachingTheRightEdge", W, H, {Paint(0, {1, 2, W, 5}, 1), PaintRows(0, W, 6, 7, 2)}},
  {"FullWidthClippedToPart", W, H, {Paint(0, {0, 2, W, 6}, {3, 0, 8, H}, 1)}},
  {"FullWidthClippedToRows", W, H, {Paint(0, {0, 0, W, H}, {0, 4, W, 6}, 1), Read(0, 7)}},
  {"ReachingBeyondTheBitmap", W, H, {Paint(0, {-2, 3, W + 2, 6}, 1), Paint(0, {-1, 7, W, H + 4}, 2)}},
  {"PartThenFullRowsOverIt", W, H, {Paint(0, {3, 2, 6, 7}, 1), PaintRows(0, W, 4, 6, 2)}},
  {"FullRowsThenPartOverThemAndAbove", W, H, {PaintRows(0, W, 4, 8, 1), Paint(0, {1, 1, 5, 6}, 2)}},
  {"Scaled", W, H, {PaintScaled(0, {0, 2, W, 6}, 5, 2, kRed), PaintScaled(0, {3, 7, 8, 9}, 11, 7, kBlue)}},
  {"ReadsInBetween", W, H, {Read(0, 2), PaintRows(0, W, 1, 5, 1), Read(0, 6), Paint(0, {4, 5, 9, 8}, 2),
                            PaintRows(0, W, 7, 9, 3), Read(0, 8)}},
  {"StretchDrawIntoPart", W, H, {PaintRows(0, W, 0, 2, 1), Stretch(0, {2, 3, 8, 7}, 3, 2, 2, 2), PaintRows(0, W, 8, 9, 3)}},
  {"StretchDrawReachingBeyond", W, H, {Stretch(0, {W - 4, H - 4, W + 4, H + 4}, 4, 4, 1, 1)}},
  {"StretchDrawOfAPartlyDrawnBitmap", W, H, {PaintRows(1, W, 1, 3, 1), Paint(1, {4, 5, 7, 6}, 2),
                                             StretchOffset(1, 0, 2, 1), Read(1, 8)}},
  {"DrawnOnTheSurface", W, H, {PaintRows(0, W, 1, 3, 1), Fill(0, {2, 4, 6, 6}, kRed), PaintRows(0, W, 7, 9, 2)}},
  {"SharedThenDrawnOnEachSide", W, H, {PaintRows(0, W, 0, 3, 1), Share(0, 1), PaintRows(1, W, 2, 5, 2),
                                       Paint(0, {1, 4, 5, 8}, 3), Read(1, 6), PaintRows(0, W, 7, 9, 4)}},
  {"SharedBeforeAnythingDrawn", W, H, {Share(0, 1), PaintRows(0, W, 3, 5, 1), Read(1, 8), PaintRows(1, W, 6, 8, 2)}},
  {"SharedAfterAReadThenFilled", W, H, {Read(0, 3), Share(0, 1), Fill(1, {0, 5, W, 7}, kBlue),
                                        PaintRows(0, W, 4, 6, 1)}},
  {"KeptByAReader", W, H, {PaintRows(0, W, 2, 4, 1), Keep(0), PaintRows(0, W, 5, 8, 2), Paint(0, {0, 0, 4, 3}, 3),
                           Keep(0), Fill(0, {6, 1, 9, 9}, kRed)}},
  {"ResizedAfterDrawing", W, H, {PaintRows(0, W, 0, 5, 1), Resize(0), Paint(0, {2, 2, 6, 4}, 2), PaintRows(0, W, 6, 8, 3)}},
  {"AcrossTheBandEdge", N, T, {PaintRows(0, N, kBandEdge - 20, kBandEdge + 10, 1),
                               Paint(0, {1, kBandEdge + 15, 2, kBandEdge + 30}, 2), Read(0, kBandEdge + 20),
                               PaintRows(0, N, kBandEdge + 25, T, 3)}},
  {"JustBelowTheBandEdge", N, T, {PaintRows(0, N, kBandEdge, kBandEdge + 5, 1), Read(0, kBandEdge - 1)}},
  {"ScaledAcrossTheBandEdge", N, T, {PaintScaled(0, {0, kBandEdge - 8, N, kBandEdge + 8}, 2, 3, kRed)}},
  {"BandsFilledAcrossTheEdge", N, T, {PaintRows(0, N, kBandEdge - 30, kBandEdge - 10, 1),
                                      Fill(0, {1, kBandEdge - 5, 3, kBandEdge + 5}, kBlue),
                                      PaintRows(0, N, kBandEdge + 8, kBandEdge + 12, 2)}},
  {"StretchDrawAcrossTheBandEdge", N, T, {Stretch(0, {0, kBandEdge - 6, 2, kBandEdge + 6}, 1, 6, 4, 1)}},
  {"SharedAcrossTheBandEdge", N, T, {PaintRows(0, N, kBandEdge - 3, kBandEdge + 3, 1), Share(0, 1),
                                     PaintRows(1, N, kBandEdge, kBandEdge + 9, 2), Keep(1),
                                     Paint(0, {0, kBandEdge + 4, 1, kBandEdge + 7}, 3)}},
  {"PreparedThenPainted", W, H, {Prepare(0, 4), PaintRows(0, W, 2, 6, 1), Prepare(0, 7), Paint(0, {3, 6, 8, 9}, 2)}},
  {"PreparedBelowPaintedRows", W, H, {PaintRows(0, W, 0, 5, 1), Prepare(0, 3), Prepare(0, H + 5), Read(0, 6)}},
  {"PreparedWhileShared", W, H, {PaintRows(0, W, 0, 2, 1), Share(0, 1), Prepare(1, 6), PaintRows(0, W, 3, 5, 2),
                                 PaintRows(1, W, 4, 8, 3)}},
  {"PreparedAcrossTheBandEdge", N, T, {PaintRows(0, N, 0, 10, 1), Prepare(0, kBandEdge + 3),
                                       PaintRows(0, N, kBandEdge - 2, kBandEdge + 8, 2)}},
};
// clang-format on

class WhiteOnDemand : public ::testing::TestWithParam<Sequence> {
 protected:
  // Rows not yet made white are noise, not white left over from an earlier
  // bitmap in the same memory.
  void SetUp() override { mallopt(M_PERTURB, 0x5A); }
  void TearDown() override { mallopt(M_PERTURB, 0); }
};

TEST_P(WhiteOnDemand, LooksAsIfWhiteFromTheStart) {
  const Sequence& s = GetParam();
  World world(s.width, s.height);
  for (const Step& step : s.steps) {
    SCOPED_TRACE(step.what);
    step.run(world);
  }
  for (int side = 0; side < 2; ++side)
    for (int y = 0; y < s.height; ++y) {
      const std::string diff = RowDiff(world.bitmap[side].ScanLine(y), world.model[side], s.width, y);
      ASSERT_EQ(diff, "") << Name(side);
    }
  for (std::size_t n = 0; n < world.kept.size(); ++n)
    for (int y = 0; y < s.height; ++y) {
      const std::string diff = RowDiff(world.kept[n].first->Row(y), world.kept[n].second, s.width, y);
      ASSERT_EQ(diff, "") << "the pixels kept by reader " << n + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, WhiteOnDemand, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisvane::test

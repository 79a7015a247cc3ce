// A drawing handed on row by row as its parts come: into one JPEG, JPEG
// parts cut where the cut hurts least, or one PNG, in files that replace
// the old ones all together or not at all.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "SnapshotTestSupport.h"
#include "snapshot/DrawingStream.h"
#include "snapshot/JpegEncoder.h"
#include "snapshot/PageParts.h"
#include "snapshot/PngEncoder.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/support/BandedPage.h"
#include "tests/support/Files.h"
#include "tests/support/ImageRows.h"
#include "tests/support/KeptRows.h"
#include "tests/support/TempDir.h"

// renameat2 as the snapshot's files are put in place with it: a test may
// make it fail for one target, as a full or failing disk would.
std::string g_failRenameTo;  // the start of a target's file name; empty: none fails

extern "C" int __real_renameat2(int, const char*, int, const char*, unsigned);
extern "C" int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  // A name in the folder that starts so.
  if (!g_failRenameTo.empty() && std::string(to).find("/" + g_failRenameTo) != std::string::npos) {
    errno = EIO;
    return -1;
  }
  return __real_renameat2(fromDir, from, toDir, to, flags);
}

namespace brisvane::test {
namespace {

// ---- where the cuts fall ---------------------------------------------------

struct CutCase {
  const char* name;
  int rows, maxRows;
  std::function<int(int)> changes;  // of each row
  std::vector<int> tops;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

// Text everywhere but in the rows [from, to) of every `period`.
std::function<int(int)> Gaps(int period, int from, int to, int text = 90) {
  return [=](int y) { return y % period >= from && y % period < to ? 0 : text; };
}

const CutCase kCuts[] = {
    {"FitsWhole", 65500, 65500, Gaps(400, 300, 400), {0}},
    // The gap [65100, 65200) is the only one in [64988, 65500): its middle.
    {"InTheGap", 150050, 65500, Gaps(400, 300, 400), {0, 65150, 130350}},
    {"NoQuietRow", 131001, 65500, [](int) { return 7; }, {0, 65500, 131000}},
    // Two gaps in the window, the longer wins wherever it is.
    {"LongestGap", 1500, 1000, [](int y) { return (y >= 600 && y < 640) || (y >= 900 && y < 910) ? 0 : 50; },
     {0, 620}},
    // Every row as busy as the next: the part as long as it can be.
    {"AllAlike", 2500, 1000, [](int) { return 0; }, {0, 1000, 2000}},
    // Equal gaps: the lower one.
    {"LowerOfEqual", 1500, 1000, [](int y) { return y == 700 || y == 900 ? 0 : 5; }, {0, 901}},
    // Beside a sidebar no row is of one colour: the fewest changes count.
    {"BesideASidebar", 1500, 1000, [](int y) { return y >= 800 && y < 820 ? 2 : 60; }, {0, 810}},
    // A gap running on past the part's end is cut at the middle of what
    // the part can hold of it.
    {"GapAtTheEnd", 1500, 1000, [](int y) { return y >= 980 ? 0 : 40; }, {0, 990}},
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, FallOnTheQuietestRowsNearEachPartsEnd) {
  const CutCase& c = GetParam();
  std::vector<int> asked;
  const std::vector<int> tops = ChooseCuts(c.rows, c.maxRows, [&](int y) {
    asked.push_back(y);
    return c.changes(y);
  });
  EXPECT_EQ(tops, c.tops);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const int bottom = i + 1 < tops.size() ? tops[i + 1] : c.rows;
    EXPECT_LE(bottom - tops[i], c.maxRows);
  }
  // Only rows near the ends of the parts are looked at.
  EXPECT_LE(asked.size(), (tops.size() - 1) * kCutWindowRows);
}

INSTANTIATE_TEST_SUITE_P(Parts, Cuts, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourChanges, CountsTheChangesAlongARow) {
  const std::uint32_t plain[] = {0xFF112233, 0x00112233, 0x7F112233};
  const std::uint32_t text[] = {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
  EXPECT_EQ(ColourChanges(plain, 3), 0) << "the unused byte counts for nothing";
  EXPECT_EQ(ColourChanges(text, 5), 3);
}

// ---- a page drawn in parts, as the engine draws it ---------------------------

// BandedPage as the engine draws it, `width` pixels wide (the last 50 of
// them and 50 rows below the bands white), in parts of 800 CSS rows at a
// device scale of `scale`, from the area's top.
class BandsView : public IViewObject {
 public:
  BandsView(int bands, int width, int scale = 1) : bands_(bands), width_(width), scale_(scale) {}
  int Height() const { return bands_ * kBandRows + 50; }
  // Throws instead of handing on the part holding row `row`.
  void FailAtRow(int row) { failAt_ = row; }
  int drawnRows = 0;

  void DrawArea(const TRect& area, IDrawingSink& sink) override {
    for (int top = area.Top; top < std::min(area.Bottom, Height()); top += 800) {
      const int rows = std::min(800, Height() - top);
      if (failAt_ >= top && failAt_ < top + rows) throw std::runtime_error("the page went away");
      drawnRows += rows;
      sink.Part(Part(top, rows), {-area.Left, top - area.Top, width_ - area.Left, top - area.Top + rows},
                top + rows - area.Top);
    }
  }

  // What the page shows at (x, y), as 0x00RRGGBB.
  std::uint32_t Pixel(int x, int y) const {
    if (x >= width_ - 50 || y >= bands_ * kBandRows || y % kBandRows >= kBandBlock) return 0xFFFFFF;
    if (x % 24 >= 20) return 0;
    const int band = y / kBandRows;
    return static_cast<std::uint32_t>((40 + band * 37 % 160) << 16 | (40 + band * 91 % 160) << 8 |
                                      (40 + band * 53 % 160));
  }

 private:
  Cairo::RefPtr<Cairo::ImageSurface> Part(int top, int rows) const {
    auto part = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width_ * scale_, rows * scale_);
    for (int y = 0; y < rows * scale_; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(part->get_data() + y * part->get_stride());
      for (int x = 0; x < width_ * scale_; ++x) row[x] = 0xFF000000u | Pixel(x / scale_, top + y / scale_);
    }
    part->mark_dirty();
    cairo_surface_set_device_scale(part->cobj(), scale_, scale_);
    return part;
  }

  int bands_, width_, scale_;
  int failAt_ = -1;
};


struct AreaCase {
  const char* name;
  TRect area;
  int deviceScale, scale;
};

void PrintTo(const AreaCase& c, std::ostream* out) { *out << c.name; }

const AreaCase kAreas[] = {
    {"WholePage", {0, 0, 300, 4050}, 1, 1},
    {"BoxInTheMiddle", {37, 1234, 137, 3001}, 1, 1},
    {"ReachingBelowThePage", {0, 3900, 300, 4200}, 1, 1},
    {"DrawnAtTwiceTheScale", {37, 777, 137, 1999}, 2, 2},
    {"TwiceTheScaleDrawnAtOne", {37, 777, 137, 1999}, 2, 1},
    {"ScaleThree", {5, 790, 50, 830}, 3, 3},
};

class Areas : public ::testing::TestWithParam<AreaCase> {};

// Every row once, each pixel what the page shows there, white below it.
TEST_P(Areas, AreHandedOnRowByRowPixelForPixel) {
  const AreaCase& c = GetParam();
  BandsView view(10, 300, c.deviceScale);
  KeptRows kept(c.area.Width() * c.scale);
  DrawInto(view, c.area, c.scale, kept);
  ASSERT_EQ(static_cast<int>(kept.rows.size()), c.area.Height() * c.scale);
  int wrong = 0;
  for (int y = 0; y < c.area.Height() * c.scale && wrong < 5; ++y)
    for (int x = 0; x < c.area.Width() * c.scale && wrong < 5; ++x) {
      const int pageY = c.area.Top + y / c.scale, pageX = c.area.Left + x / c.scale;
      const std::uint32_t expected = pageY < view.Height() ? view.Pixel(pageX, pageY) : 0xFFFFFF;
      if ((kept.rows[y][x] & 0xFFFFFF) != expected) {
        ++wrong;
        ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << kept.rows[y][x] << " not " << expected;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, Areas, ::testing::ValuesIn(kAreas),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- files -------------------------------------------------------------------

// Reads `files` as one page from the top: the rows in all, each part's
// height, and what is first wrong.
struct ReadBack {
  int rows = 0;
  std::vector<int> heights;
  std::vector<std::string> formats;
  std::string wrong;
};

ReadBack ReadAsOnePage(const std::vector<std::string>& files, int bands, int width, int tolerance) {
  ReadBack back;
  for (const std::string& file : files) {
    const ImageRows image = ReadImageRows(file, [&](int y, const unsigned char* rgb) {
      if (back.wrong.empty()) back.wrong = CheckBandedRow(bands, back.rows + y, rgb, width, tolerance);
    });
    if (!image.ok) {
      back.wrong = file + ": " + image.error;
      break;
    }
    if (image.width != width && back.wrong.empty()) back.wrong = file + " is not " + std::to_string(width) + " wide";
    back.rows += image.height;
    back.heights.push_back(image.height);
    back.formats.push_back(image.format);
  }
  return back;
}

class Files : public ::testing::Test {
 protected:
  std::vector<std::string> Names(const std::vector<const char*>& names) {
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(dir_ / name);
    return paths;
  }
  TempDir dir_;
};

TEST_F(Files, APageOf150000RowsGoesIntoThreeJpegPartsThatMeetExactly) {
  BandsView view(375, 200);
  const TRect area{0, 0, 200, view.Height()};
  ImageOutput output;
  output.partTops = PartTops(view, area, 1, TJPEGEncoder::kMaxSide);
  ASSERT_EQ(output.partTops, (std::vector<int>{0, 65150, 130350}));
  output.files = Names({"p-1.jpg", "p-2.jpg", "p-3.jpg"});
  view.drawnRows = 0;
  const SnapshotResult result = SnapshotArea(&view, area, 1, output);
  ASSERT_TRUE(result.Written()) << result.detail;
  EXPECT_EQ(view.drawnRows, view.Height()) << "the page is drawn once";
  const ReadBack back = ReadAsOnePage(output.files, 375, 200, 60);
  EXPECT_EQ(back.wrong, "");
  EXPECT_EQ(back.rows, 150050);
  EXPECT_EQ(back.heights, (std::vector<int>{65150, 65200, 19700}));
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p-1.jpg", "p-2.jpg", "p-3.jpg"}));
}

TEST_F(Files, APngHoldsThePageWholeExactly) {
  BandsView view(375, 200);
  ImageOutput output;
  output.format = ImageFormat::Png;
  output.files = Names({"whole.png"});
  const SnapshotResult result = SnapshotArea(&view, {0, 0, 200, view.Height()}, 1, output);
  ASSERT_TRUE(result.Written()) << result.detail;
  const ReadBack back = ReadAsOnePage(output.files, 375, 200, 0);
  EXPECT_EQ(back.wrong, "");
  EXPECT_EQ(back.formats, std::vector<std::string>{"PNG"});
  EXPECT_EQ(back.rows, 150050);
}

// The same bytes, whether the stream is kept whole or handed on as it comes.
TEST_F(Files, AJpegWrittenAsItIsDrawnIsTheOneEncodedWhole) {
  BandsView view(20, 200);
  ImageOutput output;
  output.files = Names({"streamed.jpg"});
  output.quality = 77;
  ASSERT_TRUE(SnapshotArea(&view, {0, 0, 200, view.Height()}, 1, output).Written());
  TJPEGEncoder whole(200, view.Height(), 77);
  KeptRows kept(200);
  DrawInto(view, {0, 0, 200, view.Height()}, 1, kept);
  for (const auto& row : kept.rows) whole.Add(row.data());
  const TJPEGStream stream = whole.Finish();
  EXPECT_TRUE(ReadWholeFile(dir_ / "streamed.jpg") ==
              std::string(reinterpret_cast<const char*>(stream.data.get()), stream.size));
}

enum class Fault {
  DrawerFailsInTheLastPart,
  ANameIsAFolder,
  ANameIsMissing,
  TooTallForOnePart,
  TheSecondCannotBePutInPlace,
  AnOlderPartCannotGo,
};

struct FaultCase {
  const char* name;
  Fault fault;
  SnapshotFailure failure;
  const char* detail;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase kFaults[] = {
    {"DrawerFailsInTheLastPart", Fault::DrawerFailsInTheLastPart, SnapshotFailure::DrawFailed, "the page went away"},
    {"ANameIsAFolder", Fault::ANameIsAFolder, SnapshotFailure::WriteFailed, "Is a directory"},
    {"ANameIsMissing", Fault::ANameIsMissing, SnapshotFailure::WriteFailed, "no file name for each part"},
    {"TooTallForOnePart", Fault::TooTallForOnePart, SnapshotFailure::TooLarge, "that JPEG cannot hold"},
    // Every part complete, the first in place: it is taken back.
    {"TheSecondCannotBePutInPlace", Fault::TheSecondCannotBePutInPlace, SnapshotFailure::WriteFailed,
     "could not replace"},
    {"AnOlderPartCannotGo", Fault::AnOlderPartCannotGo, SnapshotFailure::WriteFailed, "could not remove the older"},
};

class PartsFault : public Files, public ::testing::WithParamInterface<FaultCase> {};

// Whatever fails, no new part stays and each old one is as it was.
TEST_P(PartsFault, LeavesEveryOldFileAsItWasAndNoNewOne) {
  const FaultCase& c = GetParam();
  BandsView view(200, 200);  // 80 050 rows: two parts
  const TRect area{0, 0, 200, view.Height()};
  ImageOutput output;
  output.partTops = PartTops(view, area, 1, TJPEGEncoder::kMaxSide);
  ASSERT_EQ(output.partTops.size(), 2u);
  output.files = Names({"p-1.jpg", "p-2.jpg"});
  WriteWholeFile(dir_ / "p-1.jpg", "old part 1");
  // An earlier save's set was longer: its third part goes with the new set.
  WriteWholeFile(dir_ / "p-3.jpg", "old part 3");
  output.removed = Names({"p-3.jpg"});
  switch (c.fault) {
    case Fault::DrawerFailsInTheLastPart: view.FailAtRow(80000); break;
    case Fault::ANameIsAFolder: ASSERT_EQ(::mkdir((dir_ / "p-2.jpg").c_str(), 0755), 0); break;
    case Fault::ANameIsMissing: output.files.pop_back(); break;
    case Fault::TooTallForOnePart: output.partTops = {0, 10}; break;
    case Fault::TheSecondCannotBePutInPlace: g_failRenameTo = "p-2.jpg"; break;
    case Fault::AnOlderPartCannotGo: g_failRenameTo = ".p-3.jpg.brisvane-"; break;
  }
  const std::set<std::string> before = dir_.Names();
  const SnapshotResult result = SnapshotArea(&view, area, 1, output);
  g_failRenameTo.clear();
  EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(c.failure));
  EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
  EXPECT_EQ(dir_.Names(), before) << "a new file, or a hidden one, was left";
  EXPECT_EQ(ReadWholeFile(dir_ / "p-1.jpg"), "old part 1");
  EXPECT_EQ(ReadWholeFile(dir_ / "p-3.jpg"), "old part 3");
}

// Saved again in fewer parts, a page's older parts beyond its new last go
// with the new set, which is whole.
TEST_F(Files, ASetSavedAgainInFewerPartsTakesTheOlderExtraPartsAway) {
  BandsView view(200, 200);  // two parts
  const TRect area{0, 0, 200, view.Height()};
  ImageOutput output;
  output.partTops = PartTops(view, area, 1, TJPEGEncoder::kMaxSide);
  output.files = Names({"p-1.jpg", "p-2.jpg"});
  for (const char* name : {"p-1.jpg", "p-2.jpg", "p-3.jpg", "p-4.jpg"}) WriteWholeFile(dir_ / name, "old");
  output.removed = Names({"p-3.jpg", "p-4.jpg"});
  const SnapshotResult result = SnapshotArea(&view, area, 1, output);
  ASSERT_TRUE(result.Written()) << result.detail;
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"p-1.jpg", "p-2.jpg"}));
  EXPECT_EQ(ReadAsOnePage(output.files, 200, 200, 60).wrong, "");
}

INSTANTIATE_TEST_SUITE_P(Parts, PartsFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the encoders' bytes as they come ------------------------------------------

std::vector<std::uint32_t> PatternRow(int width, int y) {
  std::vector<std::uint32_t> row(width);
  for (int x = 0; x < width; ++x) {
    const Rgb c = PatternAt(x, y);
    row[x] = 0xAA000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  }
  return row;
}

TEST_F(Files, APngHasTheTrueColoursOfEveryPixel) {
  std::string bytes;
  int handed = 0;
  TPNGEncoder png(67, 45, [&](const unsigned char* data, std::size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
    ++handed;
  });
  for (int y = 0; y < 45; ++y) png.Add(PatternRow(67, y).data());
  EXPECT_THROW(png.Add(PatternRow(67, 45).data()), std::logic_error);
  png.Finish();
  EXPECT_GE(handed, 1);
  WriteWholeFile(dir_ / "p.png", bytes);
  int wrong = 0;
  const ImageRows image = ReadImageRows(dir_ / "p.png", [&](int y, const unsigned char* rgb) {
    for (int x = 0; x < 67; ++x) {
      const Rgb c = PatternAt(x, y);
      if (rgb[3 * x] != c.r || rgb[3 * x + 1] != c.g || rgb[3 * x + 2] != c.b) ++wrong;
    }
  });
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.format, "PNG");
  EXPECT_EQ(image.width * 100 + image.height, 67 * 100 + 45);
  EXPECT_EQ(wrong, 0);
}

TEST(Encoders, FinishingWithRowsMissingIsRefused) {
  TPNGEncoder png(4, 2, nullptr);
  png.Add(PatternRow(4, 0).data());
  EXPECT_THROW(png.Finish(), std::logic_error);
  EXPECT_THROW(TPNGEncoder(0, 5, nullptr), EPNGError);
}

// A sink that cannot take the bytes stops the encoder with its own error.
TEST(Encoders, ASinkThatFailsStopsTheEncoderWithItsError) {
  struct Full : std::runtime_error {
    Full() : std::runtime_error("the disk is full") {}
  };
  const auto full = [](const unsigned char*, std::size_t) { throw Full(); };
  TJPEGEncoder jpeg(67, 45, 90, full);
  TPNGEncoder png(67, 45, full);
  // The bytes go out as they come, at the latest at the end.
  const auto failsWithFull = [](IRowWriter& encoder, const std::function<void()>& finish) {
    try {
      for (int y = 0; y < 45; ++y) encoder.Add(PatternRow(67, y).data());
      finish();
    } catch (const Full&) {
      return true;
    }
    return false;
  };
  EXPECT_TRUE(failsWithFull(jpeg, [&] { jpeg.Finish(); }));
  EXPECT_TRUE(failsWithFull(png, [&] { png.Finish(); }));
  // Stopped: nothing more is taken.
  EXPECT_THROW(jpeg.Finish(), EJPEGError);
  EXPECT_THROW(png.Finish(), EPNGError);
}

// The stream handed on batch by batch is the stream kept whole.
TEST(Encoders, AJpegHandedOnAsItComesIsTheSameStream) {
  std::string handed;
  TJPEGEncoder kept(67, 45, 90);
  TJPEGEncoder given(67, 45, 90, [&](const unsigned char* data, std::size_t size) {
    handed.append(reinterpret_cast<const char*>(data), size);
  });
  for (int y = 0; y < 45; ++y) {
    kept.Add(PatternRow(67, y).data());
    given.Add(PatternRow(67, y).data());
  }
  const TJPEGStream whole = kept.Finish();
  EXPECT_EQ(given.Finish().size, 0u);
  EXPECT_TRUE(handed == std::string(reinterpret_cast<const char*>(whole.data.get()), whole.size));
}

}  // namespace
}  // namespace brisvane::test

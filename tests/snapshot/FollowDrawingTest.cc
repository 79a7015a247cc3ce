// A snapshot is encoded while the source is drawn, part by part, from the
// rows the drawer tells are final: the file must be the one the finished
// picture gives, whatever the drawer tells.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SnapshotTestSupport.h"
#include "snapshot/JpegEncoder.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

const Rgb kWhite{255, 255, 255};
constexpr std::uint8_t kQuality = 90;

// What a row shows before a later part paints it again.
Rgb Provisional(int x, int y) {
  const Rgb c = PatternAt(x, y);
  return {static_cast<std::uint8_t>(255 - c.r), static_cast<std::uint8_t>(255 - c.g),
          static_cast<std::uint8_t>(255 - c.b)};
}

// One part of a drawing: rows [top, bottom) across the full width, those
// from `finalFrom` on in their provisional colours; then the word that
// rows [0, n) are final, for each n of `tell`.
struct Part {
  int top, bottom, finalFrom;
  std::vector<int> tell;
};

// Hands its parts from the top down to the drawing's sink as cairo image
// surfaces, as the browser does, telling it after each.
class StagedView : public IViewObject {
 public:
  explicit StagedView(std::vector<Part> parts) : parts_(std::move(parts)) {}

  void DrawArea(const TRect& area, IDrawingSink& sink) override {
    for (std::size_t n = 0; n < parts_.size(); ++n) {
      if (static_cast<int>(n) == failAt_) throw std::runtime_error("the page went away while drawn");
      const Part& part = parts_[n];
      const TRect dest{0, part.top, area.Width(), part.bottom};
      auto surface = Surface(area.Width(), part.top, part.bottom, part.finalFrom);
      if (part.tell.empty()) sink.Part(surface, dest, 0);
      for (const int rows : part.tell) {
        // The part once, then the word alone.
        sink.Part(surface, dest, rows);
        surface.clear();
        if (repaint_ && rows > 0)
          sink.Part(Surface(area.Width(), 0, rows, 0), {0, 0, area.Width(), rows}, rows);
      }
    }
  }
  // Throws instead of painting part `n`.
  void FailAt(int n) { failAt_ = n; }
  // After each word, paints the rows just told final once more, in their
  // provisional colours: a drawer that does not keep its word.
  void RepaintToldRows() { repaint_ = true; }

 private:
  static Cairo::RefPtr<Cairo::ImageSurface> Surface(int width, int top, int bottom, int finalFrom) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, bottom - top);
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < width; ++x) {
        const Rgb c = y < finalFrom ? PatternAt(x, y) : Provisional(x, y);
        const std::uint32_t word =
            0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
        std::memcpy(surface->get_data() + (y - top) * surface->get_stride() + 4 * x, &word, 4);
      }
    surface->mark_dirty();
    return surface;
  }

  std::vector<Part> parts_;
  int failAt_ = -1;
  bool repaint_ = false;
};

// How a drawer tells its rows final.
enum class Telling {
  AfterEachPart,   // the rows down to where its provisional ones start
  GoingBack,       // ... then fewer, none, and below none
  BeyondTheHeight, // ... and at the end more rows than there are
  Lagging,         // each part tells the one before it; the last never told
};

struct DrawCase {
  const char* name;
  int width, height;
  int partRows;    // final rows each part adds
  int overlap;     // provisional rows each part paints below those
  int blankRows;   // rows at the bottom no part paints
  Telling telling;
};

void PrintTo(const DrawCase& c, std::ostream* out) {
  *out << c.name << " (" << c.width << " x " << c.height << " in parts of " << c.partRows << " + "
       << c.overlap << " rows, " << c.blankRows << " left white)";
}

std::vector<Part> Parts(const DrawCase& c) {
  const int drawn = c.height - c.blankRows;
  std::vector<Part> parts;
  for (int top = 0; top < drawn; top += c.partRows) {
    const int finalBottom = std::min(top + c.partRows, drawn);
    Part part{top, std::min(finalBottom + c.overlap, drawn), finalBottom, {}};
    switch (c.telling) {
      case Telling::AfterEachPart: part.tell = {finalBottom}; break;
      case Telling::GoingBack: part.tell = {finalBottom, top / 2, 0, -7, finalBottom}; break;
      case Telling::BeyondTheHeight:
        part.tell = {finalBottom};
        if (finalBottom == drawn) part.tell.insert(part.tell.end(), {c.height + 1, c.height + 1000, INT_MAX});
        break;
      case Telling::Lagging: part.tell = {top}; break;
    }
    parts.push_back(part);
  }
  return parts;
}

// The picture every drawing of the case ends in.
Rgb Expected(const DrawCase& c, int x, int y) {
  return y < c.height - c.blankRows ? PatternAt(x, y) : kWhite;
}

class FollowedDrawing : public ::testing::TestWithParam<DrawCase> {
 protected:
  // Rows of a bitmap not yet made white are noise, not white left over
  // from an earlier test.
  void SetUp() override { mallopt(M_PERTURB, 0x5A); }
  void TearDown() override { mallopt(M_PERTURB, 0); }

  std::string Snapshot(StagedView& view, const std::string& name) {
    const DrawCase& c = GetParam();
    const SnapshotResult result =
        SnapshotToJpeg(&view, dir_ / name, c.height, c.width, c.height, c.width, kQuality);
    EXPECT_TRUE(result.Written()) << result.detail;
    return result.Written() ? ReadWholeFile(dir_ / name) : std::string();
  }

  TempDir dir_;
};

// The finished picture's rows, encoded by the same encoder in one go.
std::string EncodedWhole(const DrawCase& c) {
  TJPEGEncoder encoder(c.width, c.height, kQuality);
  std::vector<std::uint32_t> row(c.width);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const Rgb p = Expected(c, x, y);
      row[x] = (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
    }
    encoder.Add(row.data());
  }
  const TJPEGStream stream = encoder.Finish();
  return std::string(reinterpret_cast<const char*>(stream.data.get()), stream.size);
}

TEST_P(FollowedDrawing, TheSameFileAsFromTheFinishedPictureAndAsTheReference) {
  const DrawCase& c = GetParam();
  StagedView told(Parts(c));
  const std::string followed = Snapshot(told, "told.jpg");
  const std::string whole = EncodedWhole(c);
  EXPECT_TRUE(followed == whole) << "told " << followed.size() << " bytes, the picture " << whole.size();

  const std::string cjpeg = FindCjpeg();
  if (cjpeg.empty()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  WritePpm(dir_ / "expected.ppm", c.width, c.height, [&](int x, int y) { return Expected(c, x, y); });
  ASSERT_TRUE(RunCjpeg(cjpeg, kQuality, dir_ / "expected.ppm", dir_ / "cjpeg.jpg"));
  EXPECT_TRUE(followed == ReadWholeFile(dir_ / "cjpeg.jpg")) << "the reference differs";
}

// clang-format off
const DrawCase kDrawings[] = {
  {"PartsOf16",             67,    45,   16,  0, 0, Telling::AfterEachPart},
  {"OddParts",              67,    45,    7,  0, 0, Telling::AfterEachPart},
  {"Overlapping",           67,    45,   10,  6, 0, Telling::AfterEachPart},
  {"OverlappingGoingBack",  67,    45,   10,  6, 0, Telling::GoingBack},
  {"BeyondTheHeight",       67,    45,   20,  3, 0, Telling::BeyondTheHeight},
  {"Lagging",               67,    45,    9,  4, 0, Telling::Lagging},
  {"BottomLeftWhite",       67,    45,   11,  5, 8, Telling::BeyondTheHeight},
  {"OneRow",                67,     1,    1,  0, 0, Telling::AfterEachPart},
  {"OneColumn",              1,    45,    5,  2, 0, Telling::GoingBack},
  {"TallerThanOneSurface",   8, 40000, 3001, 40, 0, Telling::AfterEachPart},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Drawings, FollowedDrawing, ::testing::ValuesIn(kDrawings),
                         [](const auto& info) { return std::string(info.param.name); });

// What makes the tests above tell anything: the rows are taken while the
// drawing goes on, as they were when told final, and not kept. (A drawer
// that paints them again afterwards breaks its word; its later pixels do
// not count.)
TEST(FollowedDrawing, RowsAreTakenWhenToldFinal) {
  const std::string cjpeg = FindCjpeg();
  if (cjpeg.empty()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  TempDir dir;
  const DrawCase c{"", 67, 45, 16, 0, 0, Telling::AfterEachPart};
  StagedView view(Parts(c));
  view.RepaintToldRows();
  ASSERT_TRUE(
      SnapshotToJpeg(&view, dir / "page.jpg", c.height, c.width, c.height, c.width, kQuality).Written());
  WritePpm(dir / "expected.ppm", c.width, c.height, PatternAt);
  ASSERT_TRUE(RunCjpeg(cjpeg, kQuality, dir / "expected.ppm", dir / "cjpeg.jpg"));
  EXPECT_TRUE(ReadWholeFile(dir / "page.jpg") == ReadWholeFile(dir / "cjpeg.jpg"));
}

// ---- a drawing that fails part way -----------------------------------------

TEST(FollowedDrawing, ADrawerThatThrowsAfterSomePartsWritesNothing) {
  const DrawCase c{"", 67, 45, 10, 4, 0, Telling::AfterEachPart};
  const std::string old = "old contents, not a JPEG";
  TempDir dir;
  for (const bool oldFile : {false, true}) {
    SCOPED_TRACE(oldFile ? "with an old file" : "with no file");
    if (oldFile) WriteWholeFile(dir / "page.jpg", old);
    const auto before = dir.Names();
    StagedView view(Parts(c));
    view.FailAt(3);  // after 30 rows told final
    const SnapshotResult result =
        SnapshotToJpeg(&view, dir / "page.jpg", c.height, c.width, c.height, c.width, kQuality);
    EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(SnapshotFailure::DrawFailed));
    EXPECT_NE(result.detail.find("the page went away while drawn"), std::string::npos) << result.detail;
    EXPECT_EQ(dir.Names(), before);
    if (oldFile) {
      EXPECT_EQ(ReadWholeFile(dir / "page.jpg"), old);
    }
  }

  // Nor a byte to a descriptor.
  const int fd = ::open((dir / "out.jpg").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  StagedView view(Parts(c));
  view.FailAt(3);
  const SnapshotResult result =
      SnapshotToJpegFd(&view, fd, "out.jpg", c.height, c.width, c.height, c.width, kQuality);
  ::close(fd);
  EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(SnapshotFailure::DrawFailed));
  EXPECT_EQ(ReadWholeFile(dir / "out.jpg"), "");
}

}  // namespace
}  // namespace brisvane::test

// Time and peak memory of one whole SnapshotToJpeg (the parts drawn, their
// rows streamed to the encoder, the file written) on a page-sized picture,
// in a process of its own so that the peak (VmHWM) is this size's alone.
//
//   jpeg_bench WIDTH HEIGHT [REPETITIONS]
//   jpeg_bench --ppm WIDTH HEIGHT FILE    the same pixels, for cjpeg
//   jpeg_bench --fnv FILE                 the checksum of a file
//
// Prints one line: the code it was built from, the size, the best and
// median time, the peak memory in bytes per pixel, the stream's size and a
// checksum of the file (the same picture must give the same bytes however
// it was made). run.sh builds it twice, against the snapshot code before
// the bands (BRISVANE_BENCH_BEFORE) and as it is now, and runs both.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef BRISVANE_BENCH_BEFORE
#include "snapshot/Bitmap.h"
#endif
#include "snapshot/SnapshotToJpeg.h"

using namespace brisvane;
using Clock = std::chrono::steady_clock;

namespace {

#ifdef BRISVANE_BENCH_BEFORE
constexpr const char* kCode = "before";
#else
constexpr const char* kCode = "after";
#endif
constexpr int kQuality = 85;
// The engine hands the page over in parts of a few thousand rows or less.
constexpr int kPartRows = 1024;

// Something like a page: white ground, lines of dark "text" strokes, now
// and then a coloured block with a gradient.
std::uint32_t PagePixel(int x, int y, int width) {
  const int block = y / 400;
  if (block % 5 == 2 && x > 100 && x < width - 100) {
    const int r = (x * 255) / width, g = ((y % 400) * 255) / 400, b = (block * 53) & 255;
    return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
  }
  const int line = y % 24;
  if (line >= 6 && line < 18 && x > 60 && x < width - 60) {
    std::uint32_t h = std::uint32_t(x / 3) * 2654435761u ^ std::uint32_t(y / 24) * 40503u;
    h ^= h >> 13;
    if ((h & 7) < 3) return ((x + line) & 3) ? 0x202020u : 0x606080u;
  }
  return 0xFFFFFFu;
}

// Paints the page part by part, as the web engine's snapshots arrive: one
// part surface (made before the clock starts) placed at each part's top.
class PageView : public IViewObject {
 public:
  explicit PageView(int width) : width_(width) {
    part_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, kPartRows);
    for (int y = 0; y < kPartRows; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(part_->get_data() + y * part_->get_stride());
      for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | PagePixel(x, y, width);
    }
    part_->mark_dirty();
  }

#ifdef BRISVANE_BENCH_BEFORE
  // The snapshot code of then drew the page into one bitmap.
  void Draw(TBitmap& target, const TRect& bounds) override {
    for (int top = bounds.Top; top < bounds.Bottom; top += kPartRows) {
      const int rows = std::min(kPartRows, bounds.Bottom - top);
      auto cr = Cairo::Context::create(target.Surface());
      cr->rectangle(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
      cr->clip();
      cr->set_source(part_, bounds.Left, top);
      cr->rectangle(bounds.Left, top, width_, rows);
      cr->fill();
    }
  }
#else
  // Each part handed on as it comes, its rows final once it is in.
  void DrawArea(const TRect& area, IDrawingSink& sink) override {
    for (int top = area.Top; top < area.Bottom; top += kPartRows) {
      const int rows = std::min(kPartRows, area.Bottom - top);
      // The last part may be shorter: the same pixels, fewer rows.
      auto part = rows == kPartRows ? part_
                                    : Cairo::ImageSurface::create(part_->get_data(), Cairo::FORMAT_ARGB32,
                                                                  width_, rows, part_->get_stride());
      sink.Part(part, {-area.Left, top - area.Top, width_ - area.Left, top - area.Top + rows},
                top - area.Top + rows);
    }
  }
#endif

 private:
  int width_;
  Cairo::RefPtr<Cairo::ImageSurface> part_;
};

long StatusKb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return -1;
}

// The page as PageView paints it, row by row.
int WritePpm(int width, int height, const char* path) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return 1;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  std::vector<unsigned char> row(std::size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = PagePixel(x, y % kPartRows, width);
      row[3 * x] = static_cast<unsigned char>(pixel >> 16);
      row[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
      row[3 * x + 2] = static_cast<unsigned char>(pixel);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--ppm") == 0)
    return WritePpm(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "--fnv") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::printf("%016llx\n", static_cast<unsigned long long>(Fnv1a(bytes)));
    return in.bad() ? 1 : 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT [REPETITIONS] | --ppm WIDTH HEIGHT FILE\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const int repetitions = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const double pixels = static_cast<double>(width) * height;

  char dirTemplate[] = "/tmp/brisvane-jpeg-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string file = std::string(dirTemplate) + "/page.jpg";

  PageView view(width);
  const long startKb = StatusKb("VmRSS:");
  std::vector<double> times;
  std::string detail;
  bool written = true;
  for (int i = 0; i < repetitions && written; ++i) {
    const auto t0 = Clock::now();
    const SnapshotResult result = SnapshotToJpeg(&view, file, height, width, height, width, kQuality);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    written = result.Written();
    detail = result.detail;
  }
  const long peakKb = StatusKb("VmHWM:");

  std::printf("%-6s %5d x %-5d ", kCode, width, height);
  if (!written) {
    std::printf("refused: %s\n", detail.c_str());
  } else {
    std::sort(times.begin(), times.end());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::printf("%6.3f s best %6.3f s median  peak %5.2f B/px (%4ld MB, %ld MB before the call)  "
                "%8zu bytes  fnv %016llx\n",
                times.front(), times[times.size() / 2], peakKb * 1024.0 / pixels, peakKb / 1024,
                startKb / 1024, bytes.size(), static_cast<unsigned long long>(Fnv1a(bytes)));
  }
  unlink(file.c_str());
  rmdir(dirTemplate);
  return written ? 0 : 3;
}

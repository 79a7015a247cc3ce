// Encoding throughput of TJPEGImage on a page-sized picture, side by side
// with libjpeg-turbo's cjpeg on the same pixels, and the peak memory of
// this process per megapixel.
//
//   jpeg_bench [cjpeg-path]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "snapshot/Bitmap.h"
#include "snapshot/JpegImage.h"
#include "snapshot/SnapshotToJpeg.h"

using namespace brisvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1250;
constexpr int kHeight = 16000;
constexpr int kQuality = 85;
constexpr int kRepetitions = 7;
constexpr double kMegapixels = kWidth * static_cast<double>(kHeight) / 1e6;

// Something like a page: white ground, lines of dark "text" strokes, now
// and then a coloured block with a gradient.
std::uint32_t PagePixel(int x, int y) {
  const int block = y / 400;
  if (block % 5 == 2 && x > 100 && x < 1150) {
    const int r = (x * 255) / kWidth, g = ((y % 400) * 255) / 400, b = (block * 53) & 255;
    return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
  }
  const int line = y % 24;
  if (line >= 6 && line < 18 && x > 60 && x < 1190) {
    std::uint32_t h = std::uint32_t(x / 3) * 2654435761u ^ std::uint32_t(y / 24) * 40503u;
    h ^= h >> 13;
    if ((h & 7) < 3) return ((x + line) & 3) ? 0x202020u : 0x606080u;
  }
  return 0xFFFFFFu;
}

void Fill(TBitmap& bitmap) {
  auto surface = bitmap.Surface();
  surface->flush();
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(surface->get_data() + y * surface->get_stride());
    for (int x = 0; x < kWidth; ++x) row[x] = PagePixel(x, y);
  }
  surface->mark_dirty();
}

// Row by row from PagePixel, so the process is still small when cjpeg is
// forked: a child's peak memory counts what it shared with us before exec.
void WritePpm(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::vector<char> row(kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t pixel = PagePixel(x, y);
      row[3 * x] = char(pixel >> 16);
      row[3 * x + 1] = char(pixel >> 8);
      row[3 * x + 2] = char(pixel);
    }
    out.write(row.data(), row.size());
  }
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Wall time of one cjpeg process, or a negative value when it failed;
// `peakKb` gets that process's own peak memory.
double RunCjpeg(const std::string& cjpeg, const std::string& ppm, const std::string& out, long& peakKb) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const std::string q = std::to_string(kQuality);
    execl(cjpeg.c_str(), cjpeg.c_str(), "-dct", "float", "-baseline", "-quality", q.c_str(),
          "-outfile", out.c_str(), ppm.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = Clock::now();
  peakKb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(start, end) : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Hands the page to SnapshotToJpeg as the web view would.
class PageView : public IViewObject {
 public:
  explicit PageView(const TBitmap& page) : page_(page) {}
  void Draw(TBitmap& target, const TRect&) override {
    auto cr = Cairo::Context::create(target.Surface());
    cr->set_source(page_.Surface(), 0, 0);
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    cr->paint();
  }

 private:
  const TBitmap& page_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string cjpeg = argc > 1 ? argv[1] : "/usr/bin/cjpeg";
  if (access(cjpeg.c_str(), X_OK) != 0) cjpeg.clear();

  char dirTemplate[] = "/tmp/brisvane-jpeg-bench-XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;

  std::printf("image %d x %d (%.1f MP), quality %d, best and median of %d runs\n", kWidth, kHeight,
              kMegapixels, kQuality, kRepetitions);
  auto report = [](const char* what, const std::vector<double>& times) {
    const double best = *std::min_element(times.begin(), times.end());
    std::printf("%-34s %7.1f MP/s best  %7.1f MP/s median  (%.3f s)\n", what, kMegapixels / best,
                kMegapixels / Median(times), best);
    return kMegapixels / best;
  };

  // cjpeg first, on a PPM of the same pixels.
  double cjpegRate = 0;
  std::vector<unsigned char> theirs;
  if (cjpeg.empty()) {
    std::printf("cjpeg not found: no comparison\n");
  } else {
    const std::string ppm = dir + "/page.ppm";
    WritePpm(ppm);
    std::vector<double> times;
    long peakKb = 0;
    for (int i = 0; i < kRepetitions; ++i) {
      long runKb = 0;
      const double t = RunCjpeg(cjpeg, ppm, i == 0 ? dir + "/cjpeg.jpg" : "/dev/null", runKb);
      peakKb = std::max(peakKb, runKb);
      if (t < 0) {
        std::fprintf(stderr, "cjpeg failed\n");
        return 1;
      }
      times.push_back(t);
    }
    cjpegRate = report("cjpeg -dct float -baseline -q 85", times);
    std::printf("%-34s %.1f MB/MP (%.0f MB)\n", "cjpeg peak memory",
                peakKb / 1024.0 / kMegapixels, peakKb / 1024.0);
    std::ifstream in(dir + "/cjpeg.jpg", std::ios::binary);
    theirs.assign(std::istreambuf_iterator<char>(in), {});
    unlink(ppm.c_str());
    unlink((dir + "/cjpeg.jpg").c_str());
  }

  TBitmap bitmap;
  bitmap.SetPixelFormat(TBitmap::PixelFormat::Bit32);
  bitmap.SetWidth(kWidth);
  bitmap.SetHeight(kHeight);
  Fill(bitmap);

  // TJPEGImage: the 24-bit copy, then the encoding into memory.
  std::vector<double> withAssign, encodeOnly;
  std::size_t ourSize = 0;
  bool sameAsCjpeg = false;
  for (int i = 0; i < kRepetitions; ++i) {
    TJPEGImage jpeg;
    jpeg.SetCompressionQuality(kQuality);
    const auto t0 = Clock::now();
    jpeg.Assign(bitmap);
    const auto t1 = Clock::now();
    const TJPEGStream stream = jpeg.Encode();
    const auto t2 = Clock::now();
    encodeOnly.push_back(Seconds(t1, t2));
    withAssign.push_back(Seconds(t0, t2));
    ourSize = stream.size;
    if (i == 0)
      sameAsCjpeg = theirs.size() == stream.size &&
                    std::memcmp(theirs.data(), stream.data.get(), stream.size) == 0;
  }
  const long peakEncodeKb = PeakKb();

  const double oursEncode = report("TJPEGImage encode", encodeOnly);
  const double oursWithAssign = report("TJPEGImage Assign + encode", withAssign);
  std::printf("%-34s %zu bytes\n", "TJPEGImage stream", ourSize);

  // The whole snapshot: source bitmap, stretch, copy, encode, file.
  std::vector<double> snapshot;
  for (int i = 0; i < kRepetitions; ++i) {
    PageView view(bitmap);
    const auto t0 = Clock::now();
    const SnapshotResult result =
        SnapshotToJpeg(&view, dir + "/snapshot.jpg", kHeight, kWidth, kHeight, kWidth, kQuality);
    const auto t1 = Clock::now();
    if (!result.Written()) {
      std::fprintf(stderr, "SnapshotToJpeg failed: %s\n", result.detail.c_str());
      return 1;
    }
    snapshot.push_back(Seconds(t0, t1));
  }
  report("SnapshotToJpeg (draw..file)", snapshot);
  const long peakSnapshotKb = PeakKb();

  if (!theirs.empty()) {
    std::printf("%-34s %s\n", "same bytes as cjpeg", sameAsCjpeg ? "yes" : "NO");
    std::printf("%-34s %.2f (encode only), %.2f (with Assign); target 0.90\n", "ratio to cjpeg",
                oursEncode / cjpegRate, oursWithAssign / cjpegRate);
  }
  std::printf("%-34s %.1f MB/MP (%.0f MB; the page bitmap is 4 bytes/pixel)\n",
              "peak memory, TJPEGImage runs", peakEncodeKb / 1024.0 / kMegapixels, peakEncodeKb / 1024.0);
  std::printf("%-34s %.1f MB/MP (%.0f MB)\n", "peak memory, with SnapshotToJpeg",
              peakSnapshotKb / 1024.0 / kMegapixels, peakSnapshotKb / 1024.0);

  unlink((dir + "/snapshot.jpg").c_str());
  rmdir(dir.c_str());
  return 0;
}

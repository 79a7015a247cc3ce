#include "SnapshotTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <cairo.h>
#include <stdexcept>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Files.h"

namespace brisvane::test {

void PatternView::Draw(TBitmap& target, const TRect& bounds) {
  ++draws;
  lastBounds = bounds;
  const int right = std::min(bounds.Right, target.Width());
  const int bottom = std::min(bounds.Bottom, target.Height());
  for (int y = std::max(bounds.Top, 0); y < bottom; ++y)
    for (int x = std::max(bounds.Left, 0); x < right; ++x) SetPixel(target, x, y, PatternAt(x, y));
}

Cairo::RefPtr<Cairo::ImageSurface> PartsView::Part(int left, int right, int top, int rows) const {
  auto part = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, (right - left) * scale_, rows * scale_);
  unsigned char* data = part->get_data();
  for (int y = 0; y < rows * scale_; ++y)
    for (int x = 0; x < (right - left) * scale_; ++x) {
      const Rgb c = RowCode(left + x / scale_, top + y / scale_);
      const std::uint32_t word = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      std::memcpy(data + y * part->get_stride() + 4 * x, &word, 4);
    }
  part->mark_dirty();
  cairo_surface_set_device_scale(part->cobj(), scale_, scale_);
  return part;
}

void PartsView::Draw(TBitmap& target, const TRect& bounds) {
  for (int top = bounds.Top; top < bounds.Bottom; top += partRows_) {
    const int rows = std::min(partRows_, bounds.Bottom - top);
    target.Paint(Part(bounds.Left, bounds.Right, top, rows), {bounds.Left, top, bounds.Right, top + rows},
                 bounds);
  }
}

namespace {

// The band holding row y, and the row's first byte in it.
unsigned char* RowOf(const TBitmap& bitmap, int y) {
  for (const TBitmap::Band& band : bitmap.Bands()) {
    if (y < band.top || y >= band.top + band.surface->get_height()) continue;
    band.surface->flush();
    return band.surface->get_data() + (y - band.top) * band.surface->get_stride();
  }
  throw std::out_of_range("no row " + std::to_string(y) + " in the bitmap");
}

}  // namespace

Rgb PixelAt(const TBitmap& bitmap, int x, int y) {
  std::uint32_t word;
  std::memcpy(&word, RowOf(bitmap, y) + 4 * x, 4);
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word)};
}

void SetPixel(TBitmap& bitmap, int x, int y, Rgb c) {
  const std::uint32_t word = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  std::memcpy(RowOf(bitmap, y) + 4 * x, &word, 4);
  for (const TBitmap::Band& band : bitmap.Bands()) band.surface->mark_dirty();
}

void WritePpm(const std::string& path, int width, int height,
              const std::function<Rgb(int, int)>& pixel) {
  std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      data += static_cast<char>(c.r);
      data += static_cast<char>(c.g);
      data += static_cast<char>(c.b);
    }
  WriteWholeFile(path, data);
}

long VirtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      long kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return -1;
}

std::string FindCjpeg() {
  const std::string configured = BRISVANE_CJPEG;
  if (!configured.empty() && ::access(configured.c_str(), X_OK) == 0) return configured;
  for (const char* candidate : {"/usr/bin/cjpeg", "/usr/local/bin/cjpeg"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

bool RunCjpeg(const std::string& cjpeg, int quality, const std::string& ppm, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const std::string q = std::to_string(quality);
    ::execl(cjpeg.c_str(), cjpeg.c_str(), "-dct", "float", "-baseline", "-quality", q.c_str(),
            "-outfile", out.c_str(), ppm.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brisvane::test

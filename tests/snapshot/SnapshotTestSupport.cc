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

Cairo::RefPtr<Cairo::ImageSurface> Surface(int width, int height, const std::function<Rgb(int, int)>& colour) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = colour(x, y);
      const std::uint32_t word = 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      std::memcpy(surface->get_data() + y * surface->get_stride() + 4 * x, &word, 4);
    }
  surface->mark_dirty();
  return surface;
}

void PatternView::DrawArea(const TRect& area, IDrawingSink& sink) {
  ++draws;
  lastBounds = area;
  for (int top = area.Top; top < area.Bottom; top += 16) {
    const int bottom = std::min(top + 16, area.Bottom);
    sink.Part(Surface(area.Width(), bottom - top, [&](int x, int y) { return PatternAt(area.Left + x, top + y); }),
              {0, top - area.Top, area.Width(), bottom - area.Top}, bottom - area.Top);
  }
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

void PartsView::DrawArea(const TRect& area, IDrawingSink& sink) {
  for (int top = area.Top; top < area.Bottom; top += partRows_) {
    const int rows = std::min(partRows_, area.Bottom - top);
    sink.Part(Part(area.Left, area.Right, top, rows), {0, top - area.Top, area.Width(), top + rows - area.Top},
              top + rows - area.Top);
  }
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

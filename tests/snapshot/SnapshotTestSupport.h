#pragma once

// Fixtures shared by the snapshot tests: a view that paints a known
// pattern, a PPM writer and the reference encoder. Folders, files and
// JPEG reading come from tests/support.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "snapshot/Bitmap.h"
#include "snapshot/ViewObject.h"

namespace brisvane::test {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Colour detail in every channel; red and green also tell which source
// pixel a target pixel came from (x = r / 3, y = g / 5, for x < 86, y < 52).
inline Rgb PatternAt(int x, int y) {
  return {static_cast<std::uint8_t>(3 * x), static_cast<std::uint8_t>(5 * y),
          static_cast<std::uint8_t>(x * x + 3 * y * y + x * y)};
}

// Paints PatternAt over the bounds it is given.
class PatternView : public IViewObject {
 public:
  void Draw(TBitmap& target, const TRect& bounds) override;
  int draws = 0;
  TRect lastBounds;
};

// A source that cannot draw.
class FailingView : public IViewObject {
 public:
  void Draw(TBitmap&, const TRect&) override { throw std::runtime_error("the page is gone"); }
};

Rgb PixelAt(const TBitmap& bitmap, int x, int y);
void SetPixel(TBitmap& bitmap, int x, int y, Rgb colour);

void WritePpm(const std::string& path, int width, int height,
              const std::function<Rgb(int, int)>& pixel);

// The process's address space now, in bytes (VmSize).
long VirtualMemoryBytes();

// The reference encoder, or empty when it is not installed.
std::string FindCjpeg();
// Runs `cjpeg -dct float -baseline -quality Q ppm` into `out`; true on success.
bool RunCjpeg(const std::string& cjpeg, int quality, const std::string& ppm, const std::string& out);

}  // namespace brisvane::test

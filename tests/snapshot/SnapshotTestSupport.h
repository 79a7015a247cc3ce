#pragma once

// Fixtures shared by the snapshot tests: a view that paints a known
// pattern, a PPM writer and the reference encoder. Folders, files and
// JPEG reading come from tests/support.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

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

// Draws PatternAt over the area it is asked for, in parts of 16 rows.
class PatternView : public IViewObject {
 public:
  void DrawArea(const TRect& area, IDrawingSink& sink) override;
  int draws = 0;
  TRect lastBounds;  // the area last drawn
};

// Tells each pixel of a page up to 65535 rows high by its colour: red and
// green the row, blue the column.
inline Rgb RowCode(int x, int y) {
  return {static_cast<std::uint8_t>(y >> 8), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x * 29)};
}

// Draws RowCode over the area as the web engine does: one snapshot surface
// (ARGB32) for each part of `partRows` rows, handed on as it comes. At
// `deviceScale` 2 each part has twice the pixels each way, with that device
// scale set, as on a HiDPI screen.
class PartsView : public IViewObject {
 public:
  explicit PartsView(int partRows, int deviceScale = 1) : partRows_(partRows), scale_(deviceScale) {}
  void DrawArea(const TRect& area, IDrawingSink& sink) override;
  // The surface for the page rows top .. top + rows, columns left .. right.
  Cairo::RefPtr<Cairo::ImageSurface> Part(int left, int right, int top, int rows) const;

 private:
  int partRows_;
  int scale_;
};

// A source that cannot draw.
class FailingView : public IViewObject {
 public:
  void DrawArea(const TRect&, IDrawingSink&) override { throw std::runtime_error("the page is gone"); }
};

// An opaque surface of `width` x `height` pixels showing `colour(x, y)`.
Cairo::RefPtr<Cairo::ImageSurface> Surface(int width, int height, const std::function<Rgb(int, int)>& colour);

void WritePpm(const std::string& path, int width, int height,
              const std::function<Rgb(int, int)>& pixel);

// The process's address space now, in bytes (VmSize).
long VirtualMemoryBytes();

// The reference encoder, or empty when it is not installed.
std::string FindCjpeg();
// Runs `cjpeg -dct float -baseline -quality Q ppm` into `out`; true on success.
bool RunCjpeg(const std::string& cjpeg, int quality, const std::string& ppm, const std::string& out);

}  // namespace brisvane::test

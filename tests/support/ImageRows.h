#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brisvane::test {

// An image read back one row at a time, so that a page of any height can be
// checked without holding it.
struct ImageRows {
  bool ok = false;
  std::string error;  // the library's text when the file could not be read
  std::string format;  // "JPEG" or "PNG"
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 for RGB; what the file holds otherwise
};

// Reads the JPEG or PNG at `path`, handing each row's 8-bit RGB (3 bytes a
// pixel) to `row` from the top down. Whether the file is a JPEG or a PNG is
// told by its first bytes. `row` must not throw.
ImageRows ReadImageRows(const std::string& path,
                        const std::function<void(int y, const unsigned char* rgb)>& row);

// A PNG read whole as 8-bit RGBA (alpha 255 where the file has none),
// and whether the file itself holds alpha.
struct RgbaImage {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  bool fileHasAlpha = false;
  std::vector<unsigned char> rgba;  // 4 bytes a pixel, rows top to bottom

  const unsigned char* At(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

RgbaImage ReadPngRgba(const std::string& path);

}  // namespace brisvane::test

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brisvane::test {

// A JPEG as libjpeg reads it.
struct JpegFile {
  bool ok = false;
  std::string error;  // libjpeg's text when it could not read the file
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<unsigned char> rgb;  // 3 bytes a pixel, rows top to bottom
  // The quantisation tables the file carries, in table-number order: files
  // written at the same quality carry the same ones.
  std::vector<std::array<std::uint16_t, 64>> quantTables;

  const unsigned char* At(int x, int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
};

// Decodes the whole image; on failure only `error` is set.
JpegFile DecodeJpeg(const unsigned char* data, std::size_t size);
JpegFile ReadJpeg(const std::string& path);

}  // namespace brisvane::test

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace brisvane {

// Takes an image's rows from the top down, each its width of 32-bit words
// 0xXXRRGGBB in native byte order (cairo's RGB24), the top byte unused;
// for a writer of an image with alpha, cairo's ARGB32 (0xAARRGGBB,
// premultiplied). A row is read during the call only.
class IRowWriter {
 public:
  virtual ~IRowWriter() = default;
  virtual void Add(const void* row) = 0;
};

// Where an encoder's bytes go as they come: a file being written, a pipe.
// It may throw; the encoder then stops.
using ByteSink = std::function<void(const unsigned char* data, std::size_t size)>;

// Turns `width` pixels of such a row into 8-bit red, green and blue.
void ToRgb(const unsigned char* from, unsigned char* to, unsigned width);

// Turns `width` pixels of a row of cairo's ARGB32 words (premultiplied
// alpha in the top byte) into 8-bit red, green, blue and straight alpha.
void ToRgba(const unsigned char* from, unsigned char* to, unsigned width);

// One such word with its colour no longer premultiplied (0 where the alpha is).
std::uint32_t StraightArgb(std::uint32_t premultiplied);

}  // namespace brisvane

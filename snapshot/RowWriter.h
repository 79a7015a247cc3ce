#pragma once

#include <cstddef>
#include <functional>

namespace brisvane {

// Takes an image's rows from the top down, each its width of 32-bit words
// 0xXXRRGGBB in native byte order (cairo's RGB24), the top byte unused.
// A row is read during the call only.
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

}  // namespace brisvane

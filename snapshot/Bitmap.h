#pragma once

// Cairo's limit, which bounds how wide a drawing can be, and the error for
// a drawing whose rows cannot be had.

#include <stdexcept>
#include <string>

namespace brisvane {

// Thrown when a drawing cannot be given the rows it needs: wider than
// cairo can hold, or more memory than can be had.
class EBitmapTooLarge : public std::runtime_error {
 public:
  explicit EBitmapTooLarge(const std::string& what) : std::runtime_error(what) {}
};

// The rows of a drawing are painted into cairo image surfaces on their way
// to the encoder: these stop at 32767 pixels a side, and so does the width
// of what is drawn.
struct TBitmap {
  static constexpr int kMaxSide = 32767;
};

}  // namespace brisvane

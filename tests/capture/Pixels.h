#pragma once

// A pixel of an image the tool wrote, against the colour the page shows
// there.

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/JpegFile.h"

namespace brisvane::test {

struct Rgb {
  int r, g, b;
};

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 128, 0},
    kBlue{0, 0, 255};

// The pixel at x, y is `want`, give or take JPEG's error.
inline ::testing::AssertionResult Near(const JpegFile& jpeg, int x, int y, Rgb want, int tolerance = 24) {
  if (!jpeg.ok) return ::testing::AssertionFailure() << "no image: " << jpeg.error;
  if (x < 0 || y < 0 || x >= jpeg.width || y >= jpeg.height)
    return ::testing::AssertionFailure() << x << "," << y << " is outside " << jpeg.width << " x " << jpeg.height;
  const unsigned char* p = jpeg.At(x, y);
  if (std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
      std::abs(p[2] - want.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(p[0]) << ","
                                       << int(p[1]) << "," << int(p[2]) << ", not " << want.r << ","
                                       << want.g << "," << want.b;
}

}  // namespace brisvane::test

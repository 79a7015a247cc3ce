#pragma once

#include <stdexcept>
#include <string>

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include "snapshot/ViewObject.h"

namespace brisvane {

// Thrown when a bitmap cannot be given the size asked for: a side beyond
// what cairo can hold, or more memory than can be had.
class EBitmapTooLarge : public std::runtime_error {
 public:
  explicit EBitmapTooLarge(const std::string& what) : std::runtime_error(what) {}
};

// A bitmap with a drawing canvas, over a cairo image surface. Giving it a
// size fills it white.
class TBitmap {
 public:
  enum class PixelFormat { Device, Bit32 };

  // Cairo's image surfaces stop here, on each side.
  static constexpr int kMaxSide = 32767;

  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Each setter gives the bitmap a new, white surface once both sides are
  // above 0. A negative side or one the bitmap cannot take throws
  // (EBitmapTooLarge for too large) and leaves the bitmap as it was.
  void SetWidth(int width);
  void SetHeight(int height);
  PixelFormat GetPixelFormat() const { return format_; }
  // Both formats are 32 bits per pixel here (cairo's RGB24: B, G, R, unused
  // in memory on little-endian machines), so a change keeps the pixels.
  void SetPixelFormat(PixelFormat format);

  // Null while either side is 0.
  Cairo::RefPtr<Cairo::ImageSurface> Surface() const { return surface_; }

  // Draws `source` stretched to fill `dest`, each pixel taken from the
  // nearest source pixel.
  void StretchDraw(const TRect& dest, const TBitmap& source);

 private:
  void Allocate(int width, int height);

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Device;
  Cairo::RefPtr<Cairo::ImageSurface> surface_;
};

}  // namespace brisvane

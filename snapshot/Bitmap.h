#pragma once

#include <cairomm/context.h>
#include <cairomm/surface.h>

#include "snapshot/ViewObject.h"

namespace brisvane {

// A bitmap with a drawing canvas, over a cairo image surface. Giving it a
// size fills it white.
class TBitmap {
 public:
  enum class PixelFormat { Device, Bit32 };

  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int width);
  void SetHeight(int height);
  void SetPixelFormat(PixelFormat format);

  // Null while either side is 0.
  Cairo::RefPtr<Cairo::ImageSurface> Surface() const { return surface_; }

  // Draws `source` stretched to fill `dest`, each pixel taken from the
  // nearest source pixel.
  void StretchDraw(const TRect& dest, const TBitmap& source);

 private:
  void Allocate();

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Device;
  Cairo::RefPtr<Cairo::ImageSurface> surface_;
};

}  // namespace brisvane

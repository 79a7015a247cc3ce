#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "snapshot/Bitmap.h"

namespace brisvane {

// One block of rows of 32-bit pixels in cairo's RGB24 layout, one stride
// apart from top to bottom, and cairo image surfaces over bands of them.
// The block lives as long as the store or any of its surfaces, whoever
// lets go last.
class TBitmap::Store {
 public:
  // Rows per band at most: cairo's limit, and pixman's, which wants a
  // surface's bytes to fit an int.
  static int BandRows(int width);

  // White pixels. Throws EBitmapTooLarge when the memory cannot be had.
  static std::shared_ptr<Store> Create(int width, int height);
  // The same pixels in a block of their own.
  std::shared_ptr<Store> Clone() const;

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return stride_; }
  const std::vector<Band>& Bands() const { return bands_; }

  // Row y, with whatever cairo drew in it.
  const unsigned char* Row(int y) const { return pixels_.get() + static_cast<std::size_t>(y) * stride_; }

  // A surface over columns left .. left + columns of rows top .. top + rows
  // for reading, holding the block while it lives; rows at most BandRows.
  Cairo::RefPtr<Cairo::ImageSurface> Window(int left, int top, int columns, int rows) const;

  // Whether someone besides this store holds one of its surfaces and could
  // still draw on the pixels.
  bool Lent() const;

 private:
  Store(int width, int height, std::size_t stride, std::shared_ptr<unsigned char> pixels);
  static std::shared_ptr<Store> Make(int width, int height, const Store* copyOf);

  int width_;
  int height_;
  std::size_t stride_;
  std::shared_ptr<unsigned char> pixels_;
  std::vector<Band> bands_;
};

}  // namespace brisvane

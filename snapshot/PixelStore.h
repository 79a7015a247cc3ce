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
  // The white is written into each row only when the row is first read or
  // drawn on: a page's drawing covers nearly every row, and writing them
  // all first cost as much as encoding them.
  static std::shared_ptr<Store> Create(int width, int height);
  // The same pixels in a block of their own.
  std::shared_ptr<Store> Clone() const;

  // Makes rows [0, rows) white where they have not been written yet; from
  // then on they are ordinary pixels. Before handing out a surface to draw
  // on, or reading.
  void Whiten(int rows) const;
  // Rows [top, bottom) were just drawn over entirely, every pixel of the
  // full width replaced: they need no white of their own. Call after
  // Whiten(top).
  void Covered(int top, int bottom) const;

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t Stride() const { return stride_; }
  const std::vector<Band>& Bands() const { return bands_; }

  // Row y, with whatever cairo drew in it.
  const unsigned char* Row(int y) const {
    if (y >= written_) Whiten(y + 1);
    return pixels_.get() + static_cast<std::size_t>(y) * stride_;
  }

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
  // Rows [0, written_) have been written: made white or drawn on.
  mutable int written_ = 0;
};

}  // namespace brisvane

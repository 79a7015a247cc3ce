#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// A bitmap with a drawing canvas: one block of 32-bit pixels (cairo's RGB24
// layout) seen through cairo image surfaces over bands of its rows, since
// cairo stops at 32767 rows a surface and a page may be twice that. Giving
// it a size makes it white.
//
// The pixels are shared, not copied, with a bitmap stretched from it at the
// same size and with a reader that keeps them (Share): whichever side is
// drawn on next takes its own copy first.
class TBitmap {
 public:
  enum class PixelFormat { Device, Bit32 };

  // Cairo's image surfaces stop here on each side; a bitmap's width too.
  static constexpr int kMaxSide = 32767;

  // A surface over rows top .. top + its height of the bitmap.
  struct Band {
    int top;
    Cairo::RefPtr<Cairo::ImageSurface> surface;
  };

  // The pixel block behind the bands (PixelStore.h).
  class Store;

  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Each setter gives the bitmap new, white pixels once both sides are
  // above 0; the memory is taken when it is first drawn on or read. A
  // negative side or a size the bitmap cannot take (wider than kMaxSide,
  // more than the memory there is) throws, EBitmapTooLarge for too large,
  // and leaves the bitmap as it was.
  void SetWidth(int width);
  void SetHeight(int height);
  PixelFormat GetPixelFormat() const { return format_; }
  // Both formats are 32 bits per pixel here (cairo's RGB24: B, G, R, unused
  // in memory on little-endian machines), so a change keeps the pixels.
  void SetPixelFormat(PixelFormat format);

  // Takes the memory for the pixels now, so that a shortage shows here and
  // not in a later drawing. Throws EBitmapTooLarge when it cannot be had.
  void Reserve() const;

  // The surfaces to draw on, top band first; empty while either side is 0.
  // Throws EBitmapTooLarge when the pixels cannot be had after all.
  const std::vector<Band>& Bands() const;

  // The one surface of a bitmap of a single band; null while either side is
  // 0 and for a bitmap of more bands. Throws as Bands does.
  Cairo::RefPtr<Cairo::ImageSurface> Surface() const;

  // Paints the whole of `source` scaled to fill `dest` (bitmap pixels; it
  // may reach beyond the bitmap and over several bands), only inside `clip`
  // and the bitmap. At equal sizes in pixels this is an exact copy; else
  // the source is filtered (a good downscale), with no seam between bands.
  // A source with a device scale is measured in its pixels.
  void Paint(const Cairo::RefPtr<Cairo::ImageSurface>& source, const TRect& dest, const TRect& clip);

  // Draws `source` stretched to fill `dest`, each pixel taken from the
  // nearest source pixel.
  void StretchDraw(const TRect& dest, const TBitmap& source);

  // Makes rows [0, rows) white now where nothing has been written yet,
  // taking their memory: the first touch of fresh memory costs more than
  // painting into it, and a drawing can pay it in time it would otherwise
  // spend waiting. Changes no pixel. Throws EBitmapTooLarge as Bands does.
  void PrepareRows(int rows) const;

  // Row `y`'s pixels as they are now, for reading: valid until the bitmap
  // is next drawn on or given a size. Throws std::out_of_range for a row
  // it does not have, EBitmapTooLarge as Bands does.
  const unsigned char* ScanLine(int y) const;

  // The pixels as they are now, for a reader that keeps them: they stay as
  // they are while the bitmap is drawn on again. Null while either side is
  // 0. Throws EBitmapTooLarge when the pixels cannot be had.
  std::shared_ptr<const Store> Share() const;

 private:
  // The pixels, made (white) where there are none yet.
  Store& Pixels() const;
  // The same, of this bitmap's own: copied first where someone shares them.
  Store& Writable() const;
  std::shared_ptr<Store> Shared() const;

  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::Device;
  // Null until the pixels are first needed.
  mutable std::shared_ptr<Store> store_;
};

}  // namespace brisvane

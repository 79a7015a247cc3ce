#include "snapshot/PixelStore.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cairo.h>

#include "snapshot/PixelMemory.h"

namespace brisvane {

namespace {

// Bands of 1024, 4096, 16384 and 32767 rows measured the same (bench/jpeg,
// within a few per cent); the tallest keeps a page of up to 32767 rows on
// the one surface that callers of Surface() draw on.
constexpr int kBandRowsWanted = TBitmap::kMaxSide;

const cairo_user_data_key_t kPixelsKey{};

extern "C" void ReleasePixels(void* data) { delete static_cast<std::shared_ptr<unsigned char>*>(data); }

// A surface over `rows` rows from `first`, holding the block while it lives.
Cairo::RefPtr<Cairo::ImageSurface> BandSurface(const std::shared_ptr<unsigned char>& block,
                                               unsigned char* first, int width, int rows,
                                               int stride, const std::string& size) {
  cairo_surface_t* raw =
      cairo_image_surface_create_for_data(first, CAIRO_FORMAT_RGB24, width, rows, stride);
  cairo_status_t status = cairo_surface_status(raw);
  if (status == CAIRO_STATUS_SUCCESS) {
    auto* hold = new std::shared_ptr<unsigned char>(block);
    status = cairo_surface_set_user_data(raw, &kPixelsKey, hold, &ReleasePixels);
    if (status != CAIRO_STATUS_SUCCESS) delete hold;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(raw);
    throw EBitmapTooLarge("a bitmap of " + size + " pixels could not be made: " +
                          cairo_status_to_string(status));
  }
  try {
    return Cairo::RefPtr<Cairo::ImageSurface>(new Cairo::ImageSurface(raw, true));
  } catch (...) {
    cairo_surface_destroy(raw);
    throw;
  }
}

}  // namespace

int TBitmap::Store::BandRows(int width) {
  const int stride = Cairo::ImageSurface::format_stride_for_width(Cairo::FORMAT_RGB24, width);
  if (stride <= 0) return 0;
  return std::min(kBandRowsWanted, INT_MAX / stride);
}

TBitmap::Store::Store(int width, int height, std::size_t stride, std::shared_ptr<unsigned char> pixels)
    : width_(width), height_(height), stride_(stride), pixels_(std::move(pixels)) {}

std::shared_ptr<TBitmap::Store> TBitmap::Store::Create(int width, int height) {
  return Make(width, height, nullptr);
}

std::shared_ptr<TBitmap::Store> TBitmap::Store::Clone() const {
  for (const Band& band : bands_) band.surface->flush();
  return Make(width_, height_, this);
}

std::shared_ptr<TBitmap::Store> TBitmap::Store::Make(int width, int height, const Store* copyOf) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  const int stride = Cairo::ImageSurface::format_stride_for_width(Cairo::FORMAT_RGB24, width);
  const int bandRows = BandRows(width);
  if (stride <= 0 || bandRows <= 0 || height <= 0)
    throw EBitmapTooLarge("a bitmap of " + size + " pixels is too large");

  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  auto* memory = static_cast<unsigned char*>(AllocatePixelMemory(bytes));
  if (!memory) throw EBitmapTooLarge("not enough memory for a bitmap of " + size + " pixels");
  std::shared_ptr<unsigned char> block(memory, &std::free);
  std::shared_ptr<Store> store(new Store(width, height, static_cast<std::size_t>(stride), block));
  if (copyOf) {
    // The rows written so far; the rest stays to be made white.
    std::memcpy(memory, copyOf->pixels_.get(), static_cast<std::size_t>(stride) * copyOf->written_);
    store->written_ = copyOf->written_;
  }
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    store->bands_.push_back(
        {top, BandSurface(block, memory + static_cast<std::size_t>(top) * stride, width, rows,
                          stride, size)});
  }
  return store;
}

void TBitmap::Store::Whiten(int rows) const {
  rows = std::min(rows, height_);
  if (rows <= written_) return;
  // White, with the unused byte set as well.
  std::memset(pixels_.get() + static_cast<std::size_t>(written_) * stride_, 0xFF,
              static_cast<std::size_t>(rows - written_) * stride_);
  for (const Band& band : bands_)
    if (band.top < rows && band.top + band.surface->get_height() > written_) band.surface->mark_dirty();
  written_ = rows;
}

void TBitmap::Store::Covered(int top, int bottom) const {
  if (top <= written_) written_ = std::max(written_, std::min(bottom, height_));
}

Cairo::RefPtr<Cairo::ImageSurface> TBitmap::Store::Window(int left, int top, int columns, int rows) const {
  Whiten(top + rows);
  return BandSurface(pixels_, pixels_.get() + static_cast<std::size_t>(top) * stride_ + 4 * std::size_t(left),
                     columns, rows, static_cast<int>(stride_),
                     std::to_string(columns) + " x " + std::to_string(rows));
}

bool TBitmap::Store::Lent() const {
  // cairomm counts its RefPtr copies apart from cairo's own references (a
  // context drawing on the surface holds one of those); both tell.
  for (const Band& band : bands_)
    if (*band.surface.refcount_() > 1 || cairo_surface_get_reference_count(band.surface->cobj()) > 1)
      return true;
  return false;
}

}  // namespace brisvane

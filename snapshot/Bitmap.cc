#include "snapshot/Bitmap.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <cairo.h>

#include "snapshot/PixelMemory.h"

namespace brisvane {

namespace {

void CheckSide(int side, const char* which) {
  if (side < 0)
    throw std::invalid_argument(std::string("bitmap ") + which + " must not be negative");
  if (side > TBitmap::kMaxSide)
    throw EBitmapTooLarge("a bitmap " + std::to_string(side) + " pixels " + which +
                          " is beyond the limit of " + std::to_string(TBitmap::kMaxSide));
}

const cairo_user_data_key_t kPixelsKey{};

}  // namespace

void TBitmap::SetWidth(int width) {
  CheckSide(width, "wide");
  Allocate(width, height_);
}

void TBitmap::SetHeight(int height) {
  CheckSide(height, "high");
  Allocate(width_, height);
}

void TBitmap::SetPixelFormat(PixelFormat format) { format_ = format; }

void TBitmap::Allocate(int width, int height) {
  if (width == 0 || height == 0) {
    surface_.clear();
    width_ = width;
    height_ = height;
    return;
  }

  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  // pixman refuses a buffer whose byte count does not fit an int.
  const int stride = Cairo::ImageSurface::format_stride_for_width(Cairo::FORMAT_RGB24, width);
  if (stride <= 0 || static_cast<unsigned long long>(stride) * static_cast<unsigned>(height) >
                         static_cast<unsigned long long>(INT_MAX))
    throw EBitmapTooLarge("a bitmap of " + size + " pixels is too large");

  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  auto* pixels = static_cast<unsigned char*>(AllocatePixelMemory(bytes));
  if (!pixels) throw EBitmapTooLarge("not enough memory for a bitmap of " + size + " pixels");
  // Every byte 0xFF: white, with the unused byte set as well.
  std::memset(pixels, 0xFF, bytes);

  // The surface owns its pixels and frees them when the last reference goes,
  // whoever holds it then.
  cairo_surface_t* raw =
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, width, height, stride);
  cairo_status_t status = cairo_surface_status(raw);
  if (status == CAIRO_STATUS_SUCCESS)
    status = cairo_surface_set_user_data(raw, &kPixelsKey, pixels, &std::free);
  if (status != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(raw);
    std::free(pixels);
    throw EBitmapTooLarge("a bitmap of " + size + " pixels could not be made: " +
                          cairo_status_to_string(status));
  }
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  try {
    surface = Cairo::RefPtr<Cairo::ImageSurface>(new Cairo::ImageSurface(raw, true));
  } catch (...) {
    cairo_surface_destroy(raw);  // frees the pixels too
    throw;
  }

  surface_ = surface;
  width_ = width;
  height_ = height;
}

void TBitmap::StretchDraw(const TRect& dest, const TBitmap& source) {
  if (!surface_ || !source.surface_ || dest.Width() <= 0 || dest.Height() <= 0) return;

  // Pattern space is the source's pixels: target x maps to (x - Left) * sw / dw.
  const double sx = static_cast<double>(source.width_) / dest.Width();
  const double sy = static_cast<double>(source.height_) / dest.Height();
  auto pattern = Cairo::SurfacePattern::create(source.surface_);
  pattern->set_filter(Cairo::FILTER_NEAREST);
  pattern->set_extend(Cairo::EXTEND_PAD);
  pattern->set_matrix(Cairo::Matrix(sx, 0, 0, sy, -dest.Left * sx, -dest.Top * sy));

  auto cr = Cairo::Context::create(surface_);
  cr->rectangle(dest.Left, dest.Top, dest.Width(), dest.Height());
  cr->clip();
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cr->set_source(pattern);
  cr->paint();
  surface_->flush();
}

}  // namespace brisvane

#include "snapshot/DrawingStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cairo.h>
#include <cairomm/context.h>

#include "snapshot/Bitmap.h"
#include "snapshot/RowThread.h"

namespace brisvane {

namespace {

// The engine's parts are a window high (800 CSS pixels); room for two of
// them in the strip, more where a part is higher.
constexpr int kStripRows = 2 * 800;

TRect Intersect(const TRect& a, const TRect& b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
}

}  // namespace

TDrawingStream::TDrawingStream(int width, int height, int scale, IRowWriter& rows, bool alpha)
    : width_(std::max(0, width) * std::max(1, scale)),
      height_(std::max(0, height) * std::max(1, scale)),
      scale_(std::max(1, scale)),
      rows_(rows),
      alpha_(alpha) {
  if (width_ > TBitmap::kMaxSide)
    throw EBitmapTooLarge("a drawing " + std::to_string(width_) + " pixels wide is beyond the limit of " +
                          std::to_string(TBitmap::kMaxSide));
}

unsigned char* TDrawingStream::Row(int y) const {
  return strip_->get_data() + static_cast<std::size_t>(y) * strip_->get_stride();
}

void TDrawingStream::Ensure(int rows) {
  if (rows <= capacity_) return;
  const int capacity = std::max({rows, kStripRows * scale_, 2 * capacity_});
  auto grown = Cairo::ImageSurface::create(alpha_ ? Cairo::FORMAT_ARGB32 : Cairo::FORMAT_RGB24, width_, capacity);
  if (cairo_surface_status(grown->cobj()) != CAIRO_STATUS_SUCCESS || !grown->get_data())
    throw EBitmapTooLarge("not enough memory to draw rows " + std::to_string(width_) + " pixels wide");
  if (strip_ && written_ > 0) {
    strip_->flush();
    std::memcpy(grown->get_data(), strip_->get_data(),
                static_cast<std::size_t>(written_) * strip_->get_stride());
  }
  grown->mark_dirty();
  strip_ = grown;
  capacity_ = capacity;
}

void TDrawingStream::Background(std::uint32_t argb) {
  if (!alpha_) {
    background_ = 0xFF000000u | (argb & 0xFFFFFFu);
    return;
  }
  // As the strip holds it: premultiplied.
  const std::uint32_t a = argb >> 24;
  auto times = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  background_ = (a << 24) | (times((argb >> 16) & 0xFF) << 16) | (times((argb >> 8) & 0xFF) << 8) |
                times(argb & 0xFF);
}

void TDrawingStream::Clear(int rows, int skipFrom, int skipLeft, int skipRight) {
  rows = std::min(rows, capacity_);
  if (rows <= written_) return;
  strip_->flush();
  const std::size_t stride = static_cast<std::size_t>(strip_->get_stride());
  skipLeft = std::clamp(skipLeft, 0, width_);
  skipRight = std::clamp(skipRight, skipLeft, width_);
  const bool skips = skipRight > skipLeft;
  const int whole = skips ? std::clamp(skipFrom, written_, rows) : rows;  // rows filled across
  if (background_ == 0xFFFFFFFFu) {
    std::memset(Row(written_), 0xFF, static_cast<std::size_t>(whole - written_) * stride);
    for (int y = whole; y < rows; ++y) {
      std::memset(Row(y), 0xFF, 4 * static_cast<std::size_t>(skipLeft));
      std::memset(Row(y) + 4 * static_cast<std::size_t>(skipRight), 0xFF,
                  4 * static_cast<std::size_t>(width_ - skipRight));
    }
  } else {
    // One row of the colour, copied to the others.
    std::vector<std::uint32_t> colour(static_cast<std::size_t>(width_), background_);
    for (int y = written_; y < rows; ++y) {
      if (y < whole) {
        std::memcpy(Row(y), colour.data(), 4 * static_cast<std::size_t>(width_));
      } else {
        std::memcpy(Row(y), colour.data(), 4 * static_cast<std::size_t>(skipLeft));
        std::memcpy(Row(y) + 4 * static_cast<std::size_t>(skipRight), colour.data(),
                    4 * static_cast<std::size_t>(width_ - skipRight));
      }
    }
  }
  strip_->mark_dirty();
  written_ = rows;
}

void TDrawingStream::Emit(int rows) {
  if (rows <= 0) return;
  Clear(rows);
  strip_->flush();
  for (int y = 0; y < rows; ++y) rows_.Add(Row(y));
  // Rows a part already reached below the final ones move up; they are
  // seldom any.
  const int kept = written_ - rows;
  if (kept > 0)
    std::memmove(Row(0), Row(rows), static_cast<std::size_t>(kept) * strip_->get_stride());
  written_ = std::max(0, kept);
  base_ += rows;
  strip_->mark_dirty();
}

void TDrawingStream::Part(const Cairo::RefPtr<Cairo::ImageSurface>& part, const TRect& dest, int done) {
  const int doneRows = std::min(height_, std::max(0, done) * scale_) - base_;
  if (part && dest.Width() > 0 && dest.Height() > 0 && part->get_width() > 0 &&
      part->get_height() > 0) {
    // Where it lands in the strip, in output pixels.
    const TRect at{dest.Left * scale_, dest.Top * scale_ - base_, dest.Right * scale_,
                   dest.Bottom * scale_ - base_};
    const TRect area = Intersect(at, {0, 0, width_, height_ - base_});
    if (area.Width() > 0 && area.Height() > 0) {
      Ensure(area.Bottom);
      // The part replaces its own pixels (the operator is SOURCE): only
      // what lies beside it needs the background first, and rows painted
      // across the whole width none.
      const bool fullWidth = area.Left == 0 && area.Right == width_;
      if (fullWidth)
        Clear(area.Top);
      else
        Clear(area.Bottom, area.Top, area.Left, area.Right);

      // As TBitmap::Paint: the part's user space is its pixels over its
      // device scale, filtered only where it is not a copy.
      double scaleX = 1, scaleY = 1;
      cairo_surface_get_device_scale(part->cobj(), &scaleX, &scaleY);
      const double sx = part->get_width() / scaleX / at.Width();
      const double sy = part->get_height() / scaleY / at.Height();
      const bool copy = part->get_width() == at.Width() && part->get_height() == at.Height();
      auto pattern = Cairo::SurfacePattern::create(part);
      pattern->set_filter(copy ? Cairo::FILTER_NEAREST : Cairo::FILTER_GOOD);
      pattern->set_extend(Cairo::EXTEND_PAD);
      pattern->set_matrix(Cairo::Matrix(sx, 0, 0, sy, -at.Left * sx, -at.Top * sy));
      auto cr = Cairo::Context::create(strip_);
      cr->rectangle(area.Left, area.Top, area.Width(), area.Height());
      cr->clip();
      cr->set_operator(Cairo::OPERATOR_SOURCE);
      cr->set_source(pattern);
      cr->paint();
      strip_->flush();
      if (fullWidth && area.Top <= written_) written_ = std::max(written_, area.Bottom);
    }
  }
  if (doneRows > 0) {
    Ensure(std::min(doneRows, kStripRows * scale_));
    // Final rows no part reached are the background; they go out a strip
    // at a time.
    int left = doneRows;
    while (left > 0) {
      const int now = std::min(left, capacity_);
      Emit(now);
      left -= now;
    }
  }
}

void TDrawingStream::Finish() {
  int left = height_ - base_;
  if (left <= 0) return;
  Ensure(std::min(left, kStripRows * scale_));
  while (left > 0) {
    const int now = std::min(left, capacity_);
    Emit(now);
    left -= now;
  }
}

std::uint64_t StreamingBytes(int width, int scale) {
  // The strip, its copy while it grows, and the engine's parts on their
  // way (two asked for ahead, one being painted), each a window high; the
  // rows waiting for the encoder's thread.
  const std::uint64_t rowBytes = 4ull * static_cast<std::uint64_t>(width) * scale * scale;
  return rowBytes * (3 * kStripRows + 3 * 800) +
         TRowThread::Bytes(4ull * static_cast<std::uint64_t>(width) * scale);
}

void DrawInto(IViewObject& view, const TRect& area, int scale, IRowWriter& rows, bool alpha) {
  TDrawingStream stream(area.Width(), area.Height(), scale, rows, alpha);
  view.DrawArea(area, stream);
  stream.Finish();
}

}  // namespace brisvane

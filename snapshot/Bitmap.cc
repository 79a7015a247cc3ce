#include "snapshot/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <cairo.h>

#include "snapshot/PixelMemory.h"
#include "snapshot/PixelStore.h"

namespace brisvane {

namespace {

void CheckSide(int side, const char* which) {
  if (side < 0)
    throw std::invalid_argument(std::string("bitmap ") + which + " must not be negative");
}

// Refuses a size whose pixels could not be had, before anything is taken.
void CheckSize(int width, int height) {
  if (width > TBitmap::kMaxSide)
    throw EBitmapTooLarge("a bitmap " + std::to_string(width) + " pixels wide is beyond the limit of " +
                          std::to_string(TBitmap::kMaxSide));
  if (width == 0 || height == 0) return;
  const std::uint64_t stride = static_cast<std::uint64_t>(
      Cairo::ImageSurface::format_stride_for_width(Cairo::FORMAT_RGB24, width));
  const std::uint64_t bytes = stride * static_cast<std::uint64_t>(height);
  const std::uint64_t available = AvailableMemoryBytes();
  if (bytes > available)
    throw EBitmapTooLarge("not enough memory for a bitmap of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels: " + std::to_string(bytes >> 20) +
                          " MB, of " + std::to_string(available >> 20) + " MB to be had");
}

TRect Intersect(const TRect& a, const TRect& b) {
  return {std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
}

int BandHeight(const TBitmap::Band& band) { return band.surface->get_height(); }

struct Span {
  int first, last;
};

// Along one side: the target pixels, within dest's [low, high), whose
// centres fall in the source pixels [from, to) of `size`, at `scale`
// source pixels per target pixel. The ends of the source take the ends of
// dest, whatever lies beyond them.
Span TargetSpan(int from, int to, int size, int low, int high, double scale) {
  const int first = from == 0 ? low : static_cast<int>(std::ceil(low + from / scale - 0.5));
  const int last = to == size ? high : static_cast<int>(std::ceil(low + to / scale - 0.5));
  return {std::max(first, low), std::min(last, high)};
}

}  // namespace

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetWidth(int width) {
  CheckSide(width, "wide");
  CheckSize(width, height_);
  width_ = width;
  store_.reset();
}

void TBitmap::SetHeight(int height) {
  CheckSide(height, "high");
  CheckSize(width_, height);
  height_ = height;
  store_.reset();
}

void TBitmap::SetPixelFormat(PixelFormat format) { format_ = format; }

TBitmap::Store& TBitmap::Pixels() const {
  if (!store_) store_ = Store::Create(width_, height_);
  return *store_;
}

TBitmap::Store& TBitmap::Writable() const {
  if (store_ && store_.use_count() > 1)
    store_ = store_->Clone();  // someone keeps the pixels as they are
  return Pixels();
}

std::shared_ptr<TBitmap::Store> TBitmap::Shared() const {
  Pixels();
  for (const Band& band : store_->Bands()) band.surface->flush();
  // A surface handed out earlier could still be drawn on, past the copy on
  // write: such a reader gets pixels of its own.
  if (store_->Lent()) return store_->Clone();
  return store_;
}

std::shared_ptr<const TBitmap::Store> TBitmap::Share() const {
  if (width_ <= 0 || height_ <= 0) return nullptr;
  return Shared();
}

const unsigned char* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= height_ || width_ <= 0)
    throw std::out_of_range("row " + std::to_string(y) + " of a bitmap of " +
                            std::to_string(height_) + " rows");
  return Pixels().Row(y);
}

void TBitmap::Reserve() const {
  if (width_ > 0 && height_ > 0) Pixels();
}

void TBitmap::PrepareRows(int rows) const {
  if (width_ <= 0 || height_ <= 0) return;
  // Shared pixels too: rows nobody has written are white on every side.
  Pixels().Whiten(rows);
}

const std::vector<TBitmap::Band>& TBitmap::Bands() const {
  static const std::vector<Band> kNone;
  if (width_ <= 0 || height_ <= 0) return kNone;
  Store& store = Writable();
  store.Whiten(height_);  // whoever draws on them may read them too
  return store.Bands();
}

Cairo::RefPtr<Cairo::ImageSurface> TBitmap::Surface() const {
  if (width_ <= 0 || height_ <= 0 || height_ > Store::BandRows(width_)) return {};
  return Bands().front().surface;
}

void TBitmap::Paint(const Cairo::RefPtr<Cairo::ImageSurface>& source, const TRect& dest,
                    const TRect& clip) {
  if (!source || width_ <= 0 || height_ <= 0 || dest.Width() <= 0 || dest.Height() <= 0) return;
  const int pixelsWide = source->get_width();
  const int pixelsHigh = source->get_height();
  if (pixelsWide <= 0 || pixelsHigh <= 0) return;
  const TRect area = Intersect(Intersect(dest, clip), {0, 0, width_, height_});
  if (area.Width() <= 0 || area.Height() <= 0) return;

  // Pattern space is the source's user space, its pixels over its device
  // scale; cairo applies the scale.
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(source->cobj(), &scaleX, &scaleY);
  const double sx = pixelsWide / scaleX / dest.Width();
  const double sy = pixelsHigh / scaleY / dest.Height();
  const bool copy = pixelsWide == dest.Width() && pixelsHigh == dest.Height();
  auto pattern = Cairo::SurfacePattern::create(source);
  pattern->set_filter(copy ? Cairo::FILTER_NEAREST : Cairo::FILTER_GOOD);
  // The filter reads beyond the edges: the edge pixels, not black.
  pattern->set_extend(Cairo::EXTEND_PAD);

  // Rows painted across the whole width are replaced pixel for pixel: they
  // need no white first.
  const Store& store = Writable();
  const bool fullWidth = area.Left == 0 && area.Right == width_;
  store.Whiten(fullWidth ? area.Top : area.Bottom);
  for (const Band& band : store.Bands()) {
    const int top = std::max(area.Top, band.top);
    const int bottom = std::min(area.Bottom, band.top + BandHeight(band));
    if (top >= bottom) continue;
    // One pattern for the whole of dest, placed for this band: the
    // filter's samples run on across band edges as on one surface.
    pattern->set_matrix(Cairo::Matrix(sx, 0, 0, sy, -dest.Left * sx, (band.top - dest.Top) * sy));
    auto cr = Cairo::Context::create(band.surface);
    cr->rectangle(area.Left, top - band.top, area.Width(), bottom - top);
    cr->clip();
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    cr->set_source(pattern);
    cr->paint();
    band.surface->flush();
  }
  if (fullWidth) store.Covered(area.Top, area.Bottom);
}

void TBitmap::StretchDraw(const TRect& dest, const TBitmap& source) {
  if (width_ <= 0 || height_ <= 0 || source.width_ <= 0 || source.height_ <= 0 ||
      dest.Width() <= 0 || dest.Height() <= 0)
    return;
  // The whole bitmap from a source of its size: the same pixels, shared
  // until either side is drawn on.
  if (dest.Left == 0 && dest.Top == 0 && dest.Width() == width_ && dest.Height() == height_ &&
      source.width_ == width_ && source.height_ == height_) {
    if (&source != this) store_ = source.Shared();
    return;
  }

  const std::vector<Band>& targets = Bands();
  source.Pixels();
  const std::shared_ptr<Store> from = source.store_;  // kept, should it be this bitmap's own

  // The source is read in windows: cairo draws nothing from a scaled
  // source of its full 32767 pixels on a side.
  const int windowRows = std::min(kMaxSide / 2, Store::BandRows(source.width_));
  const int windowColumns = kMaxSide / 2;
  // Pattern space is the window's pixels: target pixel (x, y) takes source
  // pixel ((x + 0.5 - Left) * sx, (y + 0.5 - Top) * sy), less the window's
  // corner.
  const double sx = static_cast<double>(source.width_) / dest.Width();
  const double sy = static_cast<double>(source.height_) / dest.Height();
  for (int in = 0; in < source.height_; in += windowRows) {
    const int inRows = std::min(windowRows, source.height_ - in);
    const Span rows = TargetSpan(in, in + inRows, source.height_, dest.Top, dest.Bottom, sy);
    for (int at = 0; at < source.width_; at += windowColumns) {
      const int inColumns = std::min(windowColumns, source.width_ - at);
      const Span columns = TargetSpan(at, at + inColumns, source.width_, dest.Left, dest.Right, sx);
      if (rows.first >= rows.last || columns.first >= columns.last) continue;
      auto pattern = Cairo::SurfacePattern::create(from->Window(at, in, inColumns, inRows));
      pattern->set_filter(Cairo::FILTER_NEAREST);
      pattern->set_extend(Cairo::EXTEND_PAD);
      for (const Band& out : targets) {
        const int top = std::max(rows.first, out.top);
        const int bottom = std::min(rows.last, out.top + BandHeight(out));
        if (top >= bottom) continue;
        pattern->set_matrix(Cairo::Matrix(sx, 0, 0, sy, -dest.Left * sx - at,
                                          (out.top - dest.Top) * sy - in));
        auto cr = Cairo::Context::create(out.surface);
        cr->rectangle(columns.first, top - out.top, columns.last - columns.first, bottom - top);
        cr->clip();
        cr->set_operator(Cairo::OPERATOR_SOURCE);
        cr->set_source(pattern);
        cr->paint();
        out.surface->flush();
      }
    }
  }
}

}  // namespace brisvane

#pragma once

namespace brisvane {

class TBitmap;

// A rectangle in pixels; Right and Bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

// Something that can paint what it shows into a bitmap: the web view's
// rendering as the snapshot routine sees it.
class IViewObject {
 public:
  virtual ~IViewObject() = default;

  // Paints the content as laid out now, from its top-left corner, into
  // `target` over `bounds`. Throws std::exception (with a readable what())
  // when nothing could be drawn.
  virtual void Draw(TBitmap& target, const TRect& bounds) = 0;
};

}  // namespace brisvane

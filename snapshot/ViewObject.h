#pragma once

#include <cairomm/surface.h>

#include <cstdint>

namespace brisvane {

// A rectangle in pixels; Right and Bottom are exclusive.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

// Receives a drawing part by part, from the top down.
class IDrawingSink {
 public:
  virtual ~IDrawingSink() = default;

  // `part` shows `dest` of the area drawn: CSS pixels from the area's
  // top-left, reaching beyond the area on any side where the view is
  // larger. At a device scale above 1 the part has that many pixels for
  // each CSS pixel. Once the part is in, rows [0, done) of the area are
  // final: no later part reaches them. A null part only tells that. What
  // the sink throws comes out of the drawing.
  virtual void Part(const Cairo::RefPtr<Cairo::ImageSurface>& part, const TRect& dest, int done) = 0;

  // The colour (0xAARRGGBB, not premultiplied) of what lies beyond the
  // content, where no part reaches: a page's canvas, as a browser shows it
  // beyond the document; its alpha is below 0xFF only for a view drawn
  // without a background of its own. Told before the first part, if at
  // all; white otherwise.
  virtual void Background(std::uint32_t /*argb*/) {}
};

// Something that can draw what it shows: the web view's rendering as the
// snapshot routine sees it.
class IViewObject {
 public:
  virtual ~IViewObject() = default;

  // Hands `area` of the content as laid out now (CSS pixels from the
  // content's top-left) to `sink` in parts from the top down, holding no
  // more of it than a part or two. Throws std::exception (with a readable
  // what()) when nothing could be drawn.
  virtual void DrawArea(const TRect& area, IDrawingSink& sink) = 0;

  // Between HoldDrawing(true) and HoldDrawing(false) the view may keep what
  // it set up for a drawing until the next one (the drawings of a page's
  // cuts, then of its parts), as long as the content does not change
  // meanwhile. Never throws.
  virtual void HoldDrawing(bool /*hold*/) {}
};

// Holds `view`'s drawings (HoldDrawing) while it lives.
class TDrawingHold {
 public:
  explicit TDrawingHold(IViewObject& view) : view_(view) { view_.HoldDrawing(true); }
  ~TDrawingHold() { view_.HoldDrawing(false); }
  TDrawingHold(const TDrawingHold&) = delete;
  TDrawingHold& operator=(const TDrawingHold&) = delete;

 private:
  IViewObject& view_;
};

}  // namespace brisvane

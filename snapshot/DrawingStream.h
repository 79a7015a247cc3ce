#pragma once

// A drawing handed on row by row as its parts come, in memory for a few
// parts' rows whatever the height of what is drawn.

#include <cstdint>

#include <cairomm/surface.h>

#include "snapshot/RowWriter.h"
#include "snapshot/ViewObject.h"

namespace brisvane {

// Takes the parts of a drawing (IDrawingSink) and hands its rows to an
// IRowWriter from the top down as soon as they are final: the parts are
// painted into a strip of rows, as a bitmap of the whole area would have
// them (white where no part reaches), and each row goes out once no later
// part can reach it. `scale` output pixels stand for each CSS pixel of the
// area: parts with as many pixels are copied pixel for pixel, others
// filtered to fit. Where no part reaches, the rows take the background the
// view tells (Background), white when it tells none. Rows are RGB24, or
// with `alpha` ARGB32 (premultiplied), which keeps what the parts leave
// transparent.
class TDrawingStream : public IDrawingSink {
 public:
  // Rows of an area of `width` x `height` CSS pixels; the image handed on
  // is `scale` times that on each side.
  TDrawingStream(int width, int height, int scale, IRowWriter& rows, bool alpha = false);
  TDrawingStream(const TDrawingStream&) = delete;
  TDrawingStream& operator=(const TDrawingStream&) = delete;

  void Part(const Cairo::RefPtr<Cairo::ImageSurface>& part, const TRect& dest, int done) override;
  void Background(std::uint32_t argb) override;

  // Hands on every row not handed on yet: the background where no part
  // reached.
  void Finish();

  // Output rows handed on so far.
  int RowsOut() const { return base_; }

 private:
  // Rows [0, rows) of the strip exist, and those from written_ are the
  // background.
  void Ensure(int rows);
  // The background in rows [written_, rows), but for columns [skipLeft,
  // skipRight) of those from `skipFrom` on, which a part is about to
  // cover.
  void Clear(int rows, int skipFrom = 0, int skipLeft = 0, int skipRight = 0);
  // Hands on the strip's first `rows` rows and moves the rest up.
  void Emit(int rows);
  unsigned char* Row(int y) const;

  int width_;   // output pixels
  int height_;  // output rows
  int scale_;
  IRowWriter& rows_;
  bool alpha_;
  Cairo::RefPtr<Cairo::ImageSurface> strip_;
  int capacity_ = 0;
  int base_ = 0;     // the output row the strip's first row is
  int written_ = 0;  // strip rows [0, written_) hold pixels
  // The background as a pixel of the strip, its unused byte set as a
  // bitmap made white has it.
  std::uint32_t background_ = 0xFFFFFFFF;
};

// The memory a drawing of an area `width` CSS pixels wide at `scale` takes
// at most, the engine's parts included: what a streamed save needs,
// whatever the height.
std::uint64_t StreamingBytes(int width, int scale);

// Draws `area` of `view` (CSS pixels) at `scale` output pixels a CSS pixel
// into `rows`: area.Width() * scale pixels wide, area.Height() * scale rows
// high, every row handed on once, the view's background (white unless it
// tells another) where it drew nothing; rows with alpha where `alpha`.
// Throws what the view or the writer throws.
void DrawInto(IViewObject& view, const TRect& area, int scale, IRowWriter& rows, bool alpha = false);

}  // namespace brisvane

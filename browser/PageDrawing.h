#pragma once

// Drawing what the view shows into a bitmap.

#include <webkit2/webkit2.h>

#include "browser/EngineCall.h"
#include "snapshot/ViewObject.h"

namespace brisvane {

class PageDrawing {
 public:
  PageDrawing(WebKitWebView* view, AwaitCall await) : view_(view), await_(std::move(await)) {}

  // Paints the view's rendering at the top-left of `target`, clipped to
  // `bounds`. First waits, `imagesMs` at most, for the images the view shows
  // that are still loading (0: none is, skip the wait), so that the drawing
  // does not miss them. Throws BrowserError when nothing could be drawn.
  void Draw(TBitmap& target, const TRect& bounds, unsigned imagesMs);

 private:
  void AwaitImages(unsigned limitMs);

  WebKitWebView* view_;
  AwaitCall await_;
};

}  // namespace brisvane

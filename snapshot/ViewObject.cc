/*
 * Draws the view from its top to the area's bottom, then hands over the bands that reach into the
 * area.
 */
#include "snapshot/ViewObject.h"

#include "snapshot/Bitmap.h"

namespace brisvane {

void IViewObject::DrawArea(const TRect& area, IDrawingSink& sink) {
  if (area.Width() <= 0 || area.Height() <= 0 || area.Left < 0 || area.Top < 0) return;
  TBitmap drawn;
  drawn.SetWidth(area.Right);
  drawn.SetHeight(area.Bottom);
  Draw(drawn, {0, 0, area.Right, area.Bottom});
  for (const TBitmap::Band& band : drawn.Bands()) {
    const int bottom = band.top + band.surface->get_height();
    if (bottom <= area.Top) continue;
    // With area.Top 100, rows 80 to 180 go in at -20, with 80 rows done.
    sink.Part(band.surface,
              {-area.Left, band.top - area.Top, area.Right - area.Left, bottom - area.Top},
              bottom - area.Top);
  }
}

}  // namespace brisvane

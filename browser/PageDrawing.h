#pragma once

// Drawing the page from its top, as laid out in the view's viewport, in
// parts of one viewport each: down the page and, where the document is
// wider than its window, across it, never laid out again wider or higher.
//
// The view is only as high as a desktop window, so that the page lays out
// `vh` units and fixed elements for a window; the drawn area may be many
// times higher. Each part is what the view shows with the page's root
// moved up under it by a transform: the page is never scrolled, so sticky
// elements stay where the unscrolled document puts them and scroll handlers
// never run. Fixed elements are drawn once, where the window shows them at
// the top of the page.

#include <cairomm/surface.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "browser/EngineCall.h"
#include "snapshot/ViewObject.h"

namespace brisvane {

// Receives one part of a drawing: `dest` is where it lies in the rows drawn,
// in CSS pixels from the first of them. At a display scale above 1 the part has that many times
// the pixels of `dest` on each side. Parts come from the top down and
// cover the drawn area; the last one may reach below it. Once the part is
// in, rows [0, done) of the area are final: no later part reaches them.
using PartSink = std::function<void(const Cairo::RefPtr<Cairo::ImageSurface>& part,
                                    const TRect& dest, int done)>;

class PageDrawing;

// Other views of the same page that may join a drawing and draw some of its
// parts, each in a web process of its own (another core): the page loaded
// anew in each, settled, and found the same as the drawing's own.
class DrawingCrew {
 public:
  virtual ~DrawingCrew() = default;
  // The views ready to join now; each is offered once. May wait a little
  // (a view's page settling).
  virtual std::vector<PageDrawing*> Joining() = 0;
  // `drawing` drew a part unlike ours, or its engine failed: it draws no
  // more.
  virtual void Failed(PageDrawing* drawing) = 0;
};

class PageDrawing {
 public:
  // Keeps the window's scroll bars out of every page the view shows (see
  // the .cc).
  PageDrawing(WebKitWebView* view, AwaitCall await);

  // Draws `area` of the page (CSS pixels from its top-left) into `sink`:
  // its rows from area.Top, in parts as wide as the view, from the one
  // holding area.Left as far across as the area and the document reach.
  // `dest` is from (0, area.Top). First tells `canvas` the colour of the
  // page's canvas (0xAARRGGBB, not premultiplied: what lies beyond the
  // document), then waits,
  // `imagesMs` at most, for the images the area shows that are still
  // loading (0: none is, skip the wait), lazy ones included. The page is
  // left as it was found, but for its scroll position: a page scrolled
  // away from its top is scrolled back. Throws BrowserError when a part
  // could not be drawn.
  //
  // With a `crew`, the views it offers as the drawing goes join it once
  // their first part is the same, pixel for pixel, as ours: each then draws
  // parts of its own, in turn with ours, and the sink still gets them in
  // order. What a view of the crew fails at is drawn by ours.
  void Draw(const TRect& area, unsigned imagesMs, const PartSink& sink,
            const std::function<void(std::uint32_t)>& canvas = nullptr,
            DrawingCrew* crew = nullptr);

  // From Hold until Release the page is left as a drawing leaves it
  // (moved up, its root held at the window's height) for the next one,
  // which then needs no setting up: each setting up and putting back lays
  // the whole page out again. `pageRows`: the rows the drawings meanwhile
  // may reach.
  void Hold(int pageRows);
  void Release();
  bool IsHeld() const { return held_; }

  // The view paints no background of its own (PageSettings::transparent):
  // parts keep what the page leaves unpainted transparent, and so does its
  // canvas where it has no colour.
  void SetTransparent(bool transparent) { transparent_ = transparent; }

 private:
  // What a drawing is about to meet, in CSS pixels.
  struct Prepared {
    int rows = 0, columns = 0;  // the viewport's size
    int documentWidth = 0;      // how far across the document reaches
    std::uint32_t canvas = 0xFFFFFFFF;
    bool operator==(const Prepared& other) const {
      return rows == other.rows && columns == other.columns &&
             documentWidth == other.documentWidth && canvas == other.canvas;
    }
  };
  // The prepared view of a drawing of `area`, held or not.
  Prepared PrepareFor(const TRect& area, unsigned imagesMs);
  // Asks for the part at `top`, `left` of a drawing that reaches `reach`.
  struct Asked {
    EngineCall::Pointer shift, snapshot;
    int top = 0, left = 0;
    PageDrawing* by = nullptr;
  };
  Asked Ask(int top, int left, int reach);
  // Scrolls the page to its top where needed and waits for the images of
  // `area`.
  Prepared Prepare(const TRect& area, unsigned imagesMs);
  // Moves the page up by `top` rows and left by `left` columns under the
  // view, of a drawing that ends at row `height`; not waited for.
  EngineCall::Pointer Shift(int top, int left, int height);
  // The part a snapshot asked for right behind `shift` shows.
  Cairo::RefPtr<Cairo::ImageSurface> Part(EngineCall& shift, EngineCall& snapshot);
  // Puts back what the drawings changed in the page; not waited for.
  void PutBack();

  // One drawing under way: its parts asked ahead of the views that draw
  // them, ours and the crew's, and handed on in the page's order
  // (PageDrawingRun.cc).
  class Run;

  WebKitWebView* view_;
  AwaitCall await_;
  bool held_ = false;
  bool transparent_ = false;
  int heldRows_ = 0;
  bool shifted_ = false;  // the page is as a drawing left it
  int shiftedWidth_ = 0;  // the document's width, measured before the shift
};

}  // namespace brisvane

#include "browser/PageDrawing.h"

#include "browser/WebBrowser.h"
#include "snapshot/Bitmap.h"

namespace brisvane {

namespace {

// Waits for the images the view shows that are still loading: lazy ones
// are only asked for once an enlarged view reaches them. Images the view
// cannot show (hidden, clipped away) never load and are not waited for.
// They are looked at each frame, not on their load events, which a page
// can keep from us. Where it waited, two frames more, so that the page has
// painted them. `limit` (ms) bounds the whole wait whatever the page does.
constexpr char kAwaitImages[] = R"js(
const pending = new Set(Array.from(document.images || []).filter(image => !image.complete));
if (!pending.size) return;
const frame = () => new Promise(done => requestAnimationFrame(done));
let over = false;  // given up: stop looking
const loaded = new Promise(done => {
  const shown = new Set();
  const observer = new IntersectionObserver(entries => {
    for (const { target: image, isIntersecting } of entries) {
      observer.unobserve(image);
      if (isIntersecting) shown.add(image); else pending.delete(image);
    }
  });
  pending.forEach(image => observer.observe(image));
  const look = () => {
    for (const image of shown)
      if (image.complete) { shown.delete(image); pending.delete(image); }
    if (over) return;
    if (pending.size) requestAnimationFrame(look); else done();
  };
  requestAnimationFrame(look);
});
await Promise.race([loaded.then(frame).then(frame),
                    new Promise(done => setTimeout(done, limit))]);
over = true;
)js";

}  // namespace

void PageDrawing::AwaitImages(unsigned limitMs) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "limit", "u", limitMs);
  auto call = EngineCall::CallFunction(view_, kAwaitImages, g_variant_dict_end(&arguments));
  // A script error (a document without images to list) leaves the page to
  // be drawn as it is; only a dead or silent engine ends the drawing.
  await_(*call, "waiting for the page's images");
}

void PageDrawing::Draw(TBitmap& target, const TRect& bounds, unsigned imagesMs) {
  if (bounds.Width() <= 0 || bounds.Height() <= 0) return;
  auto surface = target.Surface();
  if (!surface) throw BrowserError("There is no bitmap to draw the page into");
  if (imagesMs > 0) AwaitImages(imagesMs);

  auto call = EngineCall::Snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE);
  await_(*call, "drawing the page");
  if (!call->Error().empty()) throw BrowserError("The page could not be drawn: " + call->Error());
  cairo_surface_t* snapshot = call->Surface();
  if (!snapshot || cairo_surface_status(snapshot) != CAIRO_STATUS_SUCCESS)
    throw BrowserError("The page could not be drawn");

  cairo_t* cr = cairo_create(surface->cobj());
  cairo_rectangle(cr, bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  cairo_clip(cr);
  cairo_set_source_surface(cr, snapshot, bounds.Left, bounds.Top);
  cairo_paint(cr);
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  surface->flush();
  if (status != CAIRO_STATUS_SUCCESS)
    throw BrowserError(std::string("The page could not be drawn: ") +
                       cairo_status_to_string(status));
}

}  // namespace brisvane

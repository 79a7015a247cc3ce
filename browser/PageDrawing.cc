#include "browser/PageDrawing.h"

#include <algorithm>
#include <string>

#include "browser/BrowserTypes.h"

namespace brisvane {

namespace {

// Before the first part, after kAtItsTop (a page put back at its top). Waits for
// the images the drawn area shows that are still loading: the viewport's
// observer, widened down to `bottom` and across to `right`, tells which
// those are (hidden or clipped-away ones never intersect and are not
// waited for). Lazy ones among them would load only once the viewport
// reaches them, which it never does: they are asked for now. Images are
// looked at each frame, not on their load events, which a page can keep
// from us; where it waited, two frames more, so that the page has painted
// them. `limit` (ms) bounds the wait whatever the page does.
//
// Answers the viewport's height and width, the document's width (how far
// across there is anything to draw) and the colour of the page's canvas and
// its alpha: what a browser shows beyond the document, the root's
// background or, where it has none, the body's, over the engine's own
// (dark under a dark colour scheme; none at all where the view paints no
// background, `transparent`).
constexpr char kPrepareBody[] = R"js(
// A page held as an earlier drawing left it is moved up and across by that
// drawing's last shift: its rows are that much higher in the window.
const drawing = globalThis.brisvaneDrawing || {};
const shifted = drawing.rows || 0, across = drawing.columns || 0;
const pending = new Set(limit > 0 ? Array.from(document.images || []).filter(image => !image.complete) : []);
if (pending.size) {
  let over = false;  // given up: stop looking
  const above = Math.max(0, shifted - top);
  const below = Math.max(0, bottom - shifted - window.innerHeight);
  const before = Math.max(0, across - left);
  const beyond = Math.max(0, right - across - window.innerWidth);
  const loaded = new Promise(done => {
    const shown = new Set();
    const observer = new IntersectionObserver(entries => {
      for (const { target: image, isIntersecting } of entries) {
        observer.unobserve(image);
        if (!isIntersecting) { pending.delete(image); continue; }
        shown.add(image);
        if (image.loading === 'lazy') image.loading = 'eager';
      }
    }, { rootMargin: `${above}px ${beyond}px ${below}px ${before}px` });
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
}
// The engine decodes large images only when it first paints them, and
// paints a part before that is done: a part would miss them. Decoded now,
// each image the drawn rows show is painted at once.
const drawn = Array.from(document.images || []).filter(image => {
  if (!image.complete || !image.naturalWidth) return false;
  const box = image.getBoundingClientRect();
  return box.width > 0 && box.height > 0 && box.top + shifted < bottom && box.bottom + shifted > top;
});
if (drawn.length) {
  await Promise.race([Promise.all(drawn.map(image => image.decode().catch(() => {}))),
                      new Promise(done => setTimeout(done, decodeLimit))]);
}
const root = document.documentElement;
const style = root ? getComputedStyle(root) : null;
let colour = style ? style.backgroundColor : '';
const clear = c => !c || c === 'transparent' || /^rgba\(.*,\s*0\)$/.test(c);
if (style && clear(colour) && style.backgroundImage === 'none' && document.body &&
    root.localName === 'html' && document.body.localName === 'body')
  colour = getComputedStyle(document.body).backgroundColor;
// The root's color-scheme, or where it has none the page's
// <meta name="color-scheme">, which the engine's canvas follows too.
const meta = document.querySelector('meta[name="color-scheme"]');
const own = style ? style.colorScheme || '' : '';
const scheme = own && own !== 'normal' ? own : (meta && meta.content) || '';
const dark = /\bdark\b/.test(scheme) &&
  (!/\blight\b/.test(scheme) || matchMedia('(prefers-color-scheme: dark)').matches);
const paint = document.createElement('canvas').getContext('2d');
paint.fillStyle = transparent ? 'transparent' : dark ? '#1e1e1e' : '#ffffff';
paint.fillRect(0, 0, 1, 1);
paint.fillStyle = colour || 'transparent';
paint.fillRect(0, 0, 1, 1);
const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data;
const width = Math.max(root ? root.scrollWidth : 0, document.body ? document.body.scrollWidth : 0);
return [window.innerHeight, window.innerWidth, width, (r << 16) | (g << 8) | b, a];
)js";

// Moves the page up by `rows` rows and left by `columns` under the view,
// with a transform on its root (after the root's own), so that nothing is
// scrolled. What it changes
// is kept, in our script world, to be put back at the end. A transformed
// root is the containing block of fixed elements and of absolute ones that
// had the window for one; its box is held at the viewport's height so that
// they keep the places and sizes the window gave them: fixed ones stay in
// the first viewport's rows, drawn once. Its height stays auto, so no
// percentage of the page changes.
//
// The engine paints a transformed root's background only over the rows the
// document reaches after the transform, and moves those up by the
// transform once more: from about half way down a page, the rows below
// took the mix of the root's and the body's backgrounds instead (a narrow
// body's colour across the whole width). A marker of our own far below
// the view (the root's ::after in kDrawingStyle, at --brisvane-reach)
// keeps the document reaching further than any part shows.
//
// Nothing is read back: the snapshot lays the page out before it paints,
// and a layout forced here as well cost a millisecond a part on a tall
// page (its layers' positions are all computed anew each time).
constexpr char kShift[] = R"js(
const root = document.documentElement;
if (!root) return 0;
let drawing = globalThis.brisvaneDrawing;
if (!drawing) {
  drawing = globalThis.brisvaneDrawing = { kept: [], own: getComputedStyle(root).transform };
  document.dispatchEvent(new Event('brisvane-drawing-began'));
  const set = (property, value) => {
    drawing.kept.push([property, root.style.getPropertyValue(property),
                       root.style.getPropertyPriority(property)]);
    root.style.setProperty(property, value, 'important');
  };
  const viewport = `${window.innerHeight}px`;
  set('min-height', viewport);
  set('max-height', viewport);
  set('transform', 'none');
  // Only where the mix would show: the root and the body both paint a
  // background (else the mix is the one that paints). The marker costs a
  // fifth of a drawing's time. Set once: a custom property is inherited,
  // and a change of it would make the engine restyle every element for
  // each part.
  const paints = element => {
    const style = element && getComputedStyle(element);
    return !!style && (style.backgroundImage !== 'none' ||
                       !/^(transparent|rgba\(0, 0, 0, 0\))$/.test(style.backgroundColor));
  };
  if (paints(root) && paints(document.body)) {
    set('--brisvane-reach', `${2 * height + window.innerHeight}px`);
    drawing.marked = !root.hasAttribute('data-brisvane-drawing');
    root.setAttribute('data-brisvane-drawing', '');
  }
}
const own = drawing.own === 'none' ? '' : ` ${drawing.own}`;
const moved = columns ? `translate(${-columns}px, ${-rows}px)` : `translateY(${-rows}px)`;
root.style.setProperty('transform', moved + own, 'important');
drawing.rows = rows;
drawing.columns = columns;
return 0;
)js";

// In the page's own world, before its first script: while the page is
// drawn, its intersection observers are not told. The drawing moves the
// page up under the window a part at a time, which a page's observer takes
// for scrolling: a header that shrinks once it is "pinned" (Node's manual)
// shrank between two parts, and the rows of the next parts came up by as
// much, losing what was at the seam. The engine keeps counting what each
// target crosses, so after the drawing the observers hear the page put
// back as it was. Our world says when a drawing begins and ends, with DOM
// events, which both worlds see.
constexpr char kObserversHeld[] = R"js(
(() => {
  const Observer = window.IntersectionObserver;
  const held = Object.getOwnPropertyDescriptor(window, 'IntersectionObserver');
  if (typeof Observer !== 'function' || !held || !held.configurable) return;
  let drawing = false;
  document.addEventListener('brisvane-drawing-began', () => { drawing = true; });
  document.addEventListener('brisvane-drawing-ended', () => { drawing = false; });
  const IntersectionObserver = function (callback, options) {
    if (!new.target) return Observer.apply(this, arguments);  // throws, as the engine's
    const told = typeof callback !== 'function' ? callback : function (entries, observer) {
      if (!drawing) return callback.call(this, entries, observer);
    };
    return Reflect.construct(Observer, [told, options], new.target);
  };
  IntersectionObserver.prototype = Observer.prototype;
  Object.defineProperty(IntersectionObserver, 'name', { value: Observer.name });
  Object.defineProperty(window, 'IntersectionObserver', { ...held, value: IntersectionObserver });
})();
)js";

// Puts back what kShift changed, last change first.
constexpr char kRestore[] = R"js(
const drawing = globalThis.brisvaneDrawing;
if (drawing) {
  delete globalThis.brisvaneDrawing;
  const root = document.documentElement;
  if (drawing.marked) root.removeAttribute('data-brisvane-drawing');
  for (const [property, value, priority] of drawing.kept.reverse())
    root.style.setProperty(property, value, priority);
  document.dispatchEvent(new Event('brisvane-drawing-ended'));
}
)js";

// How long the images the drawing shows may take to decode, at most.
constexpr int kDecodeMs = 5000;

}  // namespace

// A page that styles its scroll bars gets classic ones, which take room
// from the page while it is taller than the view: every part but the last
// (which the page no longer overflows) was laid out narrower, and centred
// content in the last one stood half a scroll bar to the right. A picture
// of the page has no use for the window's scroll bars: they are never
// drawn and take no room. Nor for those of the page's own scrolling boxes
// (a wide code block, a side bar), in any frame: an uncomposited view
// paints their overlay bars as a thin line over the text. The user level's
// !important wins over the page's own.
//
// Also the marker the drawing puts far below the view while it draws (see
// kShift): out of the flow, never seen, only while the root is marked.
constexpr char kDrawingStyle[] =
    "* { scrollbar-width: none !important; }"
    "html[data-brisvane-drawing]::after { content: '' !important; display: block !important;"
    " position: absolute !important; left: 0 !important; top: var(--brisvane-reach) !important;"
    " width: 1px !important; height: 1px !important; margin: 0 !important;"
    " visibility: hidden !important; }";

PageDrawing::PageDrawing(WebKitWebView* view, AwaitCall await)
    : view_(view), await_(std::move(await)) {
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
      kDrawingStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER,
      nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view_),
                                              sheet);
  webkit_user_style_sheet_unref(sheet);
  AddStartScript(view_, kObserversHeld, nullptr);
}

PageDrawing::Prepared PageDrawing::Prepare(const TRect& area, unsigned imagesMs) {
  static const std::string script = std::string(kAtItsTop) + kPrepareBody;
  auto call = EngineCall::CallFunction(
      view_, script.c_str(),
      ScriptArguments({{"left", area.Left}, {"top", area.Top}, {"right", area.Right},
                 {"bottom", area.Bottom}, {"limit", static_cast<int>(imagesMs)},
                 {"decodeLimit", kDecodeMs}, {"transparent", transparent_ ? 1 : 0}}));
  // A script error (a document without images to list) leaves the page to
  // be drawn as it is; only a dead or silent engine ends the drawing.
  await_(*call, "waiting for the page's images");
  Prepared prepared;
  prepared.rows = call->Element(0, 0);
  prepared.columns = call->Element(1, 0);
  prepared.documentWidth = call->Element(2, 0);
  const auto alpha = static_cast<std::uint32_t>(call->Element(4, 0xFF)) & 0xFFu;
  prepared.canvas = (alpha << 24) | (static_cast<std::uint32_t>(call->Element(3, 0xFFFFFF)) & 0xFFFFFFu);
  // Without an answer, the view's own size: what its snapshot shows; and
  // as far across as asked.
  if (prepared.rows <= 0) prepared.rows = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  if (prepared.columns <= 0) prepared.columns = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
  if (prepared.documentWidth <= 0) prepared.documentWidth = area.Right;
  // A page moved left by an earlier drawing reaches less far across: the
  // width it had before is the one to draw.
  if (shifted_ && shiftedWidth_ > 0) prepared.documentWidth = shiftedWidth_;
  shiftedWidth_ = prepared.documentWidth;
  prepared.rows = std::max(1, prepared.rows);
  prepared.columns = std::max(1, prepared.columns);
  return prepared;
}

EngineCall::Pointer PageDrawing::Shift(int top, int left, int height) {
  return EngineCall::CallFunction(
      view_, kShift, ScriptArguments({{"rows", top}, {"columns", left}, {"height", height}}));
}

Cairo::RefPtr<Cairo::ImageSurface> PageDrawing::Part(EngineCall& shift, EngineCall& snapshot) {
  // The engine runs the shift before it renders the snapshot asked for
  // right behind it: one wait serves both.
  await_(snapshot, "drawing the page");
  if (!shift.Done()) await_(shift, "drawing the page");
  if (!shift.Error().empty())
    throw BrowserError("The page could not be drawn in parts: " + shift.Error());
  if (!snapshot.Error().empty())
    throw BrowserError("The page could not be drawn: " + snapshot.Error());
  cairo_surface_t* surface = snapshot.TakeSurface();
  if (!surface) throw BrowserError("The page could not be drawn");
  // Ours from here on, also when it is of no use.
  Cairo::RefPtr<Cairo::ImageSurface> part(new Cairo::ImageSurface(surface, true));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE || part->get_width() <= 0 ||
      part->get_height() <= 0)
    throw BrowserError("The page could not be drawn");
  return part;
}

void PageDrawing::Hold(int pageRows) {
  held_ = true;
  heldRows_ = pageRows;
}

void PageDrawing::Release() {
  held_ = false;
  // Not waited for, as at the end of a drawing.
  if (shifted_) PutBack();
}

// Sends kRestore. Not waited for: the engine runs it before any later
// call, and a drawing that failed because the engine is gone must not fail
// again here.
void PageDrawing::PutBack() {
  EngineCall::CallFunction(view_, kRestore, nullptr);
  shifted_ = false;
}

PageDrawing::Prepared PageDrawing::PrepareFor(const TRect& area, unsigned imagesMs) {
  // Held, the images are waited for once for every row the drawings may
  // reach: the first drawing (of a cut) is the one that waits.
  return held_ ? Prepare({area.Left, 0, area.Right, std::max(heldRows_, area.Bottom)}, imagesMs)
               : Prepare(area, imagesMs);
}

PageDrawing::Asked PageDrawing::Ask(int top, int left, int reach) {
  // A part at the page's top-left is the page as it stands.
  const bool asItStands = top == 0 && left == 0 && !shifted_;
  Asked asked{asItStands ? EngineCall::RoundTrip(view_) : Shift(top, left, reach),
              EngineCall::Snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, transparent_), top, left, this};
  if (!asItStands) shifted_ = true;
  return asked;
}

}  // namespace brisvane

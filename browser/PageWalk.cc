#include "browser/PageWalk.h"

#include <string>

namespace brisvane {

namespace {

// In the page's own world, before its first script: tells ours, once, that
// the page registered something that happens only as it is scrolled (an
// IntersectionObserver's target, a scroll handler of the window or the
// document). Wraps as little as it can and changes nothing else; the word
// crosses worlds as a DOM event, which both see.
//
// It also keeps which elements each observer watches, to tell the walk how
// far down its next step may go (asked and answered with DOM events, the
// answer a number, which crosses worlds): the furthest place from which the
// window, as each observer's own margins widen or narrow it, still shows
// every watched element not yet shown; whole, where an observer counts
// what share of an element it sees; and whether the window's scrolling is
// listened to. A page that watches elements of another document is walked
// a window at a time (-1); a page with nothing left to show to its end at
// once.
constexpr char kScrollWatch[] = R"js(
(() => {
  let told = false;
  let handlers = false;  // the window's scrolling is listened to
  let foreign = false;   // an element of another document is watched
  const watched = new Map();  // observer: the elements it watches
  const shown = new WeakMap();  // observer: the elements the walk showed it
  const tell = () => {
    if (told) return;
    told = true;
    document.dispatchEvent(new Event('brisvane-scroll-watched'));
  };
  const Observer = window.IntersectionObserver;
  if (Observer && Observer.prototype && Observer.prototype.observe) {
    const prototype = Observer.prototype;
    const { observe, unobserve, disconnect } = prototype;
    prototype.observe = function (target) {
      tell();
      const result = observe.apply(this, arguments);
      if (target instanceof Element) {
        if (!watched.has(this)) watched.set(this, new Set());
        watched.get(this).add(target);
      } else {
        foreign = true;
      }
      return result;
    };
    if (unobserve) prototype.unobserve = function (target) {
      if (watched.has(this)) watched.get(this).delete(target);
      return unobserve.apply(this, arguments);
    };
    if (disconnect) prototype.disconnect = function () {
      watched.delete(this);
      return disconnect.apply(this, arguments);
    };
  }
  for (const target of [window, document]) {
    const add = target.addEventListener;
    target.addEventListener = function (type) {
      if (type === 'scroll') { handlers = true; tell(); }
      return add.apply(this, arguments);
    };
    for (const owner of [target, Object.getPrototypeOf(target)]) {
      const handler = owner && Object.getOwnPropertyDescriptor(owner, 'onscroll');
      if (!handler || !handler.set || !handler.configurable) continue;
      Object.defineProperty(target, 'onscroll', {
        configurable: true, enumerable: handler.enumerable,
        get() { return handler.get.call(this); },
        set(value) { if (value) { handlers = true; tell(); } handler.set.call(this, value); },
      });
      break;
    }
  }
  // An observer's margins, [top, bottom] in pixels ("10px 0px -20% 0px").
  const margins = (observer, height) => {
    const sides = String(observer.rootMargin || '0px').trim().split(/\s+/);
    const side = i => {
      const text = sides[i] || sides[i % 2] || sides[0] || '0px';
      const number = parseFloat(text) || 0;
      return text.endsWith('%') ? number * height / 100 : number;
    };
    return [side(0), side(2)];
  };
  const plan = () => {
    if (foreign) return -1;
    const top = window.scrollY, height = window.innerHeight;
    let stop = Infinity;
    for (const [observer, targets] of watched) {
      // An element for a root: its own box, not the window, is what it sees.
      if (observer.root && observer.root.nodeType !== Node.DOCUMENT_NODE) continue;
      const [above, below] = margins(observer, height);
      const whole = Array.from(observer.thresholds || [0]).some(t => t > 0);
      if (!shown.has(observer)) shown.set(observer, new WeakSet());
      const seen = shown.get(observer);
      const from = top - above, to = top + height + below;  // what the observer sees now
      for (const target of targets) {
        if (!target.isConnected || seen.has(target)) continue;
        const box = target.getBoundingClientRect();
        const first = box.top + top, last = box.bottom + top;  // in the document
        const inView = Math.min(last, to) - Math.max(first, from);
        if (whole ? inView >= Math.min(last - first, to - from) - 1 : inView >= 1 || (first >= from && last <= to)) {
          seen.add(target);
          continue;
        }
        if (last <= from) continue;  // passed, above
        // The furthest place that still shows it: its top at the top edge
        // when it is to be seen whole, else two of its rows at the top.
        stop = Math.min(stop, whole ? first + above : last + above - 2);
      }
    }
    return stop === Infinity ? document.documentElement.scrollHeight : Math.max(top + 1, Math.floor(stop));
  };
  document.addEventListener('brisvane-walk-plan', () => {
    let stop = -1;
    try { stop = plan(); } catch (e) {}
    // A text, which crosses worlds: whether the window's scrolling is
    // listened to, and the stop.
    document.dispatchEvent(new CustomEvent('brisvane-walk-stop', { detail: `${handlers ? 1 : 0} ${stop}` }));
  });
})();
)js";

// In our world, before the page's first script: hears the word above.
constexpr char kScrollHeard[] = R"js(
document.addEventListener('brisvane-scroll-watched', () => { globalThis.brisvaneScrollWatched = true; });
document.addEventListener('brisvane-walk-stop', event => { globalThis.brisvaneWalkStop = event.detail; });
)js";

// For the walk's scripts: settles once the engine has next looked at
// intersections (an observer of ours on `target` hears of it), or after
// half a second should no look come.
constexpr char kLookedAt[] = R"js(
const lookedAt = target => new Promise(done => {
  const observer = new IntersectionObserver(() => { observer.disconnect(); done(); });
  observer.observe(target);
  setTimeout(() => { observer.disconnect(); done(); }, 500);
});
)js";

// One step of the walk: as far down as the page's observers allow (see
// kScrollWatch; a window's height where it cannot tell), and a frame for the
// page's scroll handlers and observers to see it; their callbacks run as
// tasks right after. The engine, painting without compositing, looks at
// intersections less often than it runs frames: observers would miss what
// changed between two looks (a list grown since, and its end then scrolled
// to, looks to them as if it had been in view all along). An observer of
// ours, made after the page's, hears of each look after theirs: one after
// the scroll, and one before it when the page may have moved since the
// last (half a second each at most, should none come). Moved means the
// document changed, or a resource or font of it loaded: a page that did
// neither lies as the last look saw it, and a look more would cost a
// frame a step for nothing.
//
// The page's scroll handlers may look at any place on the way: on the way
// to the stop they are told of every window's height, each at once with a
// scroll event of ours (they read the place as the window has it then),
// as long as they do their work there and then; a handler that leaves it
// to a frame or a timer of its own (the page's clock, PageSettle, asked
// before and after) is given a real frame at that place instead, as is
// every step of a page whose clock is already busy.
//
// What the page set off may answer after a pause of its own (a header
// pinned once scrolled past ignores the next change for 50 ms): while it
// has a one-shot timer due within a second, the step waits, as long as a
// window at a time would have taken to come as far (a frame a window), at
// most a second. Before the first step, notes where the page's own
// scrolled boxes stand (a sidebar scrolled to the current entry), since
// handlers that scroll them along with the window may leave them
// elsewhere.
constexpr char kWalkStepBody[] = R"js(
const root = document.scrollingElement || document.documentElement;
if (!root) return [0, 0];
if (!globalThis.brisvaneScrolledBoxes) {
  globalThis.brisvaneScrolledBoxes = new Map();
  for (const box of document.querySelectorAll('*'))
    if (box !== root && (box.scrollTop || box.scrollLeft))
      globalThis.brisvaneScrolledBoxes.set(box, [box.scrollLeft, box.scrollTop]);
}
if (!globalThis.brisvaneWalkMoved) {
  const moved = () => { globalThis.brisvaneWalkMoved.moved = true; };
  globalThis.brisvaneWalkMoved = { moved: true };
  new MutationObserver(moved).observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true });
  document.addEventListener('load', moved, true);
  if (document.fonts) document.fonts.addEventListener('loadingdone', moved);
}
const watch = globalThis.brisvaneWalkMoved;
const looked = async () => {
  await lookedAt(root);
  watch.moved = false;
};
const clock = () => {
  const told = { timer: false, frame: false };
  const timer = () => { told.timer = true; }, frame = () => { told.frame = true; };
  document.addEventListener('brisvane-clock-timer', timer);
  document.addEventListener('brisvane-clock-frame', frame);
  document.dispatchEvent(new Event('brisvane-clock-asked'));
  document.removeEventListener('brisvane-clock-timer', timer);
  document.removeEventListener('brisvane-clock-frame', frame);
  return told;
};
// Mutations are told in a microtask: one made just now is heard first.
await Promise.resolve();
if (watch.moved) await looked();
// The page's world answers at once, while the event is sent.
globalThis.brisvaneWalkStop = '';
document.dispatchEvent(new Event('brisvane-walk-plan'));
const [handlers, planned] = String(globalThis.brisvaneWalkStop || '0 -1').split(' ').map(Number);
const from = window.scrollY;
const windowStep = from + window.innerHeight;
let next = planned > from ? planned : windowStep;
if (handlers && next > windowStep) {
  const before = clock();
  if (before.timer || before.frame) {
    next = windowStep;
  } else {
    for (let y = windowStep; y < next; y += window.innerHeight) {
      window.scrollTo({ left: 0, top: y, behavior: 'instant' });
      if (window.scrollY + window.innerHeight >= root.scrollHeight) { next = window.scrollY; break; }
      document.dispatchEvent(new Event('scroll', { bubbles: true }));
      const after = clock();
      if (after.timer || after.frame) { next = window.scrollY; break; }
    }
  }
}
window.scrollTo({ left: 0, top: next, behavior: 'instant' });
const began = performance.now();
await new Promise(done => requestAnimationFrame(done));
await looked();
await new Promise(done => setTimeout(done, 0));
const windows = Math.max(1, Math.round((window.scrollY - from) / Math.max(1, window.innerHeight)));
const bound = Math.min(1000, 16 * windows);
while (performance.now() - began < bound && clock().timer)
  await new Promise(done => setTimeout(done, 4));
return [window.scrollY + window.innerHeight, root.scrollHeight];
)js";

// Back to the top, where the drawing starts, with a frame (and a look at
// intersections, as in a step) for the page's handlers to put back what
// scrolling down changed; then the page's own scrolled boxes where they
// stood before the walk.
constexpr char kWalkBackBody[] = R"js(
const root = document.scrollingElement || document.documentElement;
window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
await new Promise(done => requestAnimationFrame(done));
if (root) await lookedAt(root);
await new Promise(done => setTimeout(done, 0));
const before = globalThis.brisvaneScrolledBoxes || new Map();
delete globalThis.brisvaneScrolledBoxes;
for (const box of document.querySelectorAll('*')) {
  if (box === root) continue;
  const [left, top] = before.get(box) || [0, 0];
  if (box.scrollLeft !== left || box.scrollTop !== top)
    box.scrollTo({ left, top, behavior: 'instant' });
}
)js";

const char* WalkStep() {
  static const std::string script = std::string(kLookedAt) + kWalkStepBody;
  return script.c_str();
}

const char* WalkBack() {
  static const std::string script = std::string(kLookedAt) + kWalkBackBody;
  return script.c_str();
}

}  // namespace

PageWalk::PageWalk(WebKitWebView* view, AwaitCall await, std::function<bool()> dead)
    : view_(view), await_(std::move(await)), dead_(std::move(dead)) {
  AddStartScript(view_, kScrollHeard, kScriptWorld);
  AddStartScript(view_, kScrollWatch, nullptr);
}

void PageWalk::Walk(std::int64_t deadline, int maxRows,
                    const std::function<void(std::int64_t)>& waitQuiet) {
  for (int reached = 0; g_get_monotonic_time() < deadline && !dead_();) {
    auto step = EngineCall::CallFunction(view_, WalkStep(), nullptr);
    await_(*step, "scrolling through the page");
    const int bottom = step->Element(0, 0);
    const int height = step->Element(1, 0);
    if (bottom >= maxRows) break;
    if (bottom < height && bottom > reached) {
      reached = bottom;
      continue;
    }
    // At the end, or stuck: what that fetches may make the page longer.
    waitQuiet(deadline);
    auto look = EngineCall::Evaluate(
        view_, "(document.scrollingElement || document.documentElement || {}).scrollHeight || 0");
    await_(*look, "scrolling through the page");
    const int grown = look->Value() && jsc_value_is_number(look->Value())
                          ? jsc_value_to_int32(look->Value())
                          : 0;
    if (grown <= height) break;
    reached = bottom;
  }
  auto back = EngineCall::CallFunction(view_, WalkBack(), nullptr);
  await_(*back, "scrolling through the page");
}

}  // namespace brisvane

#include "browser/PageWalk.h"

#include <string>

namespace brisvane {

namespace {

// In the page's own world, before its first script: tells ours, once, that
// the page registered something that happens only as it is scrolled (an
// IntersectionObserver's target, a scroll handler of the window or the
// document). Wraps as little as it can and changes nothing else; the word
// crosses worlds as a DOM event, which both see.
constexpr char kScrollWatch[] = R"js(
(() => {
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    document.dispatchEvent(new Event('brisvane-scroll-watched'));
  };
  const Observer = window.IntersectionObserver;
  if (Observer && Observer.prototype && Observer.prototype.observe) {
    const observe = Observer.prototype.observe;
    Observer.prototype.observe = function () {
      tell();
      return observe.apply(this, arguments);
    };
  }
  for (const target of [window, document]) {
    const add = target.addEventListener;
    target.addEventListener = function (type) {
      if (type === 'scroll') tell();
      return add.apply(this, arguments);
    };
    for (const owner of [target, Object.getPrototypeOf(target)]) {
      const handler = owner && Object.getOwnPropertyDescriptor(owner, 'onscroll');
      if (!handler || !handler.set || !handler.configurable) continue;
      Object.defineProperty(target, 'onscroll', {
        configurable: true, enumerable: handler.enumerable,
        get() { return handler.get.call(this); },
        set(value) { if (value) tell(); handler.set.call(this, value); },
      });
      break;
    }
  }
})();
)js";

// In our world, before the page's first script: hears the word above.
constexpr char kScrollHeard[] = R"js(
document.addEventListener('brisvane-scroll-watched', () => { globalThis.brisvaneScrollWatched = true; });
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

// One step of the walk: the window's height further down, and a frame for
// the page's scroll handlers and observers to see it; their callbacks run
// as tasks right after. The engine, painting without compositing, looks at
// intersections less often than it runs frames: observers would miss what
// changed between two looks (a list grown since, and its end then scrolled
// to, looks to them as if it had been in view all along). An observer of
// ours, made after the page's, hears of each look after theirs: one after
// the scroll, and one before it when the page may have moved since the
// last (half a second each at most, should none come). Moved means the
// document changed, or a resource or font of it loaded: a page that did
// neither lies as the last look saw it, and a look more would cost a
// frame a step for nothing. Before the first step, notes where the page's
// own scrolled boxes stand (a sidebar scrolled to the current entry),
// since handlers that scroll them along with the window may leave them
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
// Mutations are told in a microtask: one made just now is heard first.
await Promise.resolve();
if (watch.moved) await looked();
window.scrollTo({ left: 0, top: window.scrollY + window.innerHeight, behavior: 'instant' });
await new Promise(done => requestAnimationFrame(done));
await looked();
await new Promise(done => setTimeout(done, 0));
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

#include "browser/PageSettle.h"

#include <algorithm>
#include <string>

#include "browser/BrowserTypes.h"
#include "browser/EventLoop.h"

namespace brisvane {

namespace {

// In the page's own world, before its first script: keeps count of what the
// page has asked the clock for, its one-shot timers (when each is due) and
// its animation frames still to run, and answers our world's question
// about them with DOM events, which both worlds see: whether a timer is due
// within the next second, and whether a frame is asked for. Timers that
// repeat (setInterval) are not counted: they have no end to wait for.
// Wraps the four functions and changes nothing else.
constexpr char kPageClock[] = R"js(
(() => {
  const set = window.setTimeout, clear = window.clearTimeout, clearRepeat = window.clearInterval;
  const ask = window.requestAnimationFrame, unask = window.cancelAnimationFrame;
  if (typeof set !== 'function' || typeof ask !== 'function') return;
  const timers = new Map();  // id -> when due
  const frames = new Set();
  const now = () => performance.now();
  window.setTimeout = function (handler, delay) {
    const args = Array.from(arguments);
    let id;
    if (typeof handler === 'function')
      args[0] = function () { timers.delete(id); return handler.apply(this, arguments); };
    id = set.apply(this, args);
    timers.set(id, now() + Math.max(0, Number(delay) || 0));
    return id;
  };
  window.clearTimeout = function (id) { timers.delete(id); return clear.apply(this, arguments); };
  window.clearInterval = function (id) { timers.delete(id); return clearRepeat.apply(this, arguments); };
  window.requestAnimationFrame = function (callback) {
    let id;
    const run = typeof callback !== 'function' ? callback :
      function () { frames.delete(id); return callback.apply(this, arguments); };
    id = ask.call(this, run);
    frames.add(id);
    return id;
  };
  window.cancelAnimationFrame = function (id) { frames.delete(id); return unask.apply(this, arguments); };
  document.addEventListener('brisvane-clock-asked', () => {
    const at = now();
    let soon = false;
    for (const [id, due] of timers) {
      // A timer of text (not a function) is over once its time is well past.
      if (due < at - 1000) timers.delete(id);
      else if (due <= at + 1000) soon = true;
    }
    if (soon) document.dispatchEvent(new Event('brisvane-clock-timer'));
    if (frames.size) document.dispatchEvent(new Event('brisvane-clock-frame'));
  });
})();
)js";

// First the page's clock (kPageClock): while it has a one-shot timer due
// within the next second (a panel shown after 100 ms, the next of a chain),
// for at most `timers` ms, and while it keeps asking for animation frames
// (a chart grown by script), until two frames have passed without one, for
// at most `frames` ms; an endless loop is drawn as it stands at the bound.
// A page that asked for neither waits for nothing. Then web fonts ready,
// then every finite animation and transition that runs (a fade-in, a
// slide) moved to its end, round after round, since the end of one may
// start the next. Paused ones are the page's choice and stay; endless ones
// (a spinner) have no end to move to. `limit` (ms) bounds the wait for the
// fonts. Answers whether the page watches its scrolling, and for how many
// ms its clock was waited for.
//
// Content the page leaves unrendered until it comes near the view
// (content-visibility: auto) is rendered from here on: the picture shows
// all of it, and the page's height is its real one, not that of the
// placeholders (Node's manual gives each section 5000 rows until shown).
constexpr char kSettleShown[] = R"js(
const frame = () => new Promise(done => requestAnimationFrame(done));
const clockAsked = () => {
  const told = { timer: false, frame: false };
  const timer = () => { told.timer = true; }, asked = () => { told.frame = true; };
  document.addEventListener('brisvane-clock-timer', timer);
  document.addEventListener('brisvane-clock-frame', asked);
  document.dispatchEvent(new Event('brisvane-clock-asked'));
  document.removeEventListener('brisvane-clock-timer', timer);
  document.removeEventListener('brisvane-clock-frame', asked);
  return told;
};
const clockStart = performance.now();
for (let animated = false, still = 0;;) {
  const told = clockAsked();
  const spent = performance.now() - clockStart;
  still = told.frame ? 0 : still + 1;
  animated = animated || told.frame;
  const waitTimer = told.timer && spent < timers;
  const waitFrames = animated && still < 2 && spent < frames;
  if (!waitTimer && !waitFrames) break;
  await new Promise(done => {
    requestAnimationFrame(done);
    // A frame that does not come (nothing to paint) leaves the timers.
    setTimeout(done, 50);
  });
}
const clockMs = Math.round(performance.now() - clockStart);
// The rules that say so, found in the style sheets (nested rules
// included); those of another origin cannot be read: then every element is
// looked at.
const unrendered = () => {
  const selectors = [];
  const look = rules => {
    for (const rule of rules) {
      if (rule.style && rule.style.contentVisibility === 'auto' && rule.selectorText)
        selectors.push(rule.selectorText);
      if (rule.cssRules) look(rule.cssRules);
    }
  };
  for (const sheet of document.styleSheets) {
    try { look(sheet.cssRules); } catch (e) { return null; }
  }
  selectors.push('[style*="content-visibility"]');
  return selectors;
};
if (document.body && CSS.supports('content-visibility', 'auto')) {
  const show = node => {
    if (getComputedStyle(node).contentVisibility === 'auto')
      node.style.setProperty('content-visibility', 'visible', 'important');
  };
  const selectors = unrendered();
  if (selectors) {
    for (const selector of selectors) {
      try { document.querySelectorAll(selector).forEach(show); } catch (e) {}
    }
  } else {
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT);
    for (let node = walker.currentNode; node; node = walker.nextNode()) show(node);
  }
}
if (document.fonts && document.fonts.status !== 'loaded')
  await Promise.race([document.fonts.ready, new Promise(done => setTimeout(done, limit))]);
for (let round = 0; round < 8 && document.getAnimations; ++round) {
  const running = document.getAnimations().filter(animation => {
    if (animation.playState !== 'running') return false;
    const timing = animation.effect && animation.effect.getComputedTiming();
    return timing && Number.isFinite(timing.endTime);
  });
  if (!running.length) break;
  for (const animation of running) {
    try { animation.finish(); } catch (e) {}
  }
  await frame();
}
return [globalThis.brisvaneScrollWatched === true ? 1 : 0, clockMs];
)js";

// Whether anything of the page's own may start a request once it has
// loaded: a script (of its document, a handler attribute, a frame's
// document, a plugin), media, which goes on fetching as it plays, or a
// refresh, which loads the page anew. A page with none of them fetches
// nothing more once loaded but what the engine fetches for it as it is
// drawn (fonts, lazy images), which the settle and the drawing wait for.
constexpr char kMayFetch[] = R"js(
return !!document.querySelector('script, iframe, frame, object, embed, video, audio, ' +
                                'meta[http-equiv="refresh" i]') ||
  document.evaluate('count(//@*[starts-with(name(), "on")])', document, null,
                    XPathResult.NUMBER_TYPE, null).numberValue > 0;
)js";

int Milliseconds(std::int64_t us) {
  return static_cast<int>(std::clamp<std::int64_t>(us / 1000, 0, 3600 * 1000));
}

// The engine lays a line out a whole number of pixels high: a
// `line-height` of 23.8 pixels (17 × 1.4) gives lines of 23, where a
// desktop browser (Chromium, to 1/64 of a pixel) gives 23.8, and a page of
// such text comes out some 2 to 4 % shorter than a desktop browser shows
// it, drifting a few pixels a screen. A line height can only be whole here,
// so each block of text whose lines have a fraction is given whole ones,
// one pixel more or less, chosen in the document's order so that the
// blocks together keep the height the fractions give: a 20-line paragraph
// of 23.8 is drawn 23 or 24 a line, and the page's blocks stand within
// half a line of where Chromium puts them. Only blocks whose content is
// text and inline boxes are given one (their lines are their height over
// the whole line height the engine gave them). A page without fractions
// is only looked at.
constexpr char kWholeLines[] = R"js(
const scope = document.body || document.documentElement;
if (!scope) return 0;
const all = [];
const walker = document.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT);
for (let node = walker.currentNode; node; node = walker.nextNode()) all.push(node);
const styles = all.map(element => getComputedStyle(element));
const before = styles.map(style => style.lineHeight);
const fractional = value => value.endsWith('px') && parseFloat(value) % 1 >= 0.01;
if (!before.some(fractional)) return 0;
const styleOf = new Map(all.map((element, i) => [element, styles[i]]));
const inlineLevel = display => display.startsWith('inline') || display === 'none';
// The blocks whose content is only text and inline boxes.
const blocks = all.filter((element, i) => {
  const style = styles[i];
  if (!fractional(before[i]) || inlineLevel(style.display) && style.display !== 'inline-block' ||
      style.display === 'contents')
    return false;
  for (const child of element.children)
    if (!inlineLevel((styleOf.get(child) || getComputedStyle(child)).display)) return false;
  return true;
});
// Their boxes, all read at once by an observer at the engine's next look
// (asking each box its height laid the whole page out again here, some
// 60 ms on a large one); before anything changes.
// A page that paints no frame for half a second is asked box by box.
const boxes = await new Promise(done => {
  if (!blocks.length) return done(new Map());
  const observer = new IntersectionObserver(entries => {
    observer.disconnect();
    done(new Map(entries.map(entry => [entry.target, entry.boundingClientRect.height])));
  });
  blocks.forEach(block => observer.observe(block));
  setTimeout(() => {
    observer.disconnect();
    done(new Map(blocks.map(block => [block, block.getBoundingClientRect().height])));
  }, 500);
});
const lines = all.map((element, i) => {
  if (!boxes.has(element)) return 0;
  const style = styles[i];
  const edges = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'];
  const content = edges.reduce((height, edge) => height - parseFloat(style[edge]), boxes.get(element));
  return Math.max(0, Math.round(content / Math.floor(parseFloat(before[i]))));
});
const chosen = new Array(all.length).fill(0);
let behind = 0;  // pixels short of the fractions' height so far
lines.forEach((count, i) => {
  if (!count) return;
  const exact = parseFloat(before[i]), low = Math.floor(exact);
  const down = behind + count * (exact - low), up = behind - count * (low + 1 - exact);
  chosen[i] = Math.abs(down) <= Math.abs(up) ? low : low + 1;
  behind = chosen[i] === low ? down : up;
});
// Only the blocks that go one pixel higher are written: a block that goes
// lower is laid out so already. What such a block holds keeps its own
// height where it had another (it may have inherited the block's rule,
// which is now a length); what had the block's takes the block's choice.
// Decided before anything is written, so that the page is laid out again
// once, and only where it changes.
const higher = chosen.map((height, i) => height > parseFloat(before[i]));
const open = [];  // the blocks written that hold the element looked at
const kept = all.map((element, i) => {
  while (open.length && !all[open[open.length - 1]].contains(element)) open.pop();
  if (higher[i]) {
    open.push(i);
    return '';
  }
  return open.length && before[i] !== before[open[open.length - 1]] ? before[i] : '';
});
all.forEach((element, i) => {
  if (higher[i]) element.style.setProperty('line-height', `${chosen[i]}px`, 'important');
  else if (kept[i]) element.style.setProperty('line-height', kept[i], 'important');
});
return higher.filter(Boolean).length;
)js";

}  // namespace

PageSettle::PageSettle(WebKitWebView* view, AwaitCall await, std::function<bool()> dead)
    : view_(view), await_(await), dead_(dead), walk_(view, await, dead) {
  AddStartScript(view_, kPageClock, nullptr);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
}

PageSettle::~PageSettle() {
  g_signal_handlers_disconnect_by_data(view_, this);
  Forget();
}

void PageSettle::Forget() {
  for (const auto& [resource, began] : inFlight_) {
    g_signal_handlers_disconnect_by_data(resource, this);
    g_object_unref(resource);
  }
  inFlight_.clear();
  lastActivity_ = g_get_monotonic_time();
}

void PageSettle::OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource,
                                       WebKitURIRequest*, gpointer self) {
  auto* settle = static_cast<PageSettle*>(self);
  const std::int64_t now = g_get_monotonic_time();
  settle->lastActivity_ = now;
  if (!settle->inFlight_.emplace(resource, now).second) return;
  g_object_ref(resource);
  g_signal_connect(resource, "finished", G_CALLBACK(OnResourceFinished), self);
  g_signal_connect(resource, "failed", G_CALLBACK(OnResourceFailed), self);
}

void PageSettle::OnResourceFinished(WebKitWebResource* resource, gpointer self) {
  static_cast<PageSettle*>(self)->Ended(resource);
}

void PageSettle::OnResourceFailed(WebKitWebResource* resource, GError*, gpointer self) {
  static_cast<PageSettle*>(self)->Ended(resource);
}

void PageSettle::Ended(WebKitWebResource* resource) {
  lastActivity_ = g_get_monotonic_time();
  const auto found = inFlight_.find(resource);
  if (found == inFlight_.end()) return;
  inFlight_.erase(found);
  g_signal_handlers_disconnect_by_data(resource, this);
  g_object_unref(resource);
}

bool PageSettle::Quiet(std::int64_t now, std::int64_t& next, bool waitAfter) const {
  next = waitAfter ? lastActivity_ + kQuietUs : now;
  for (const auto& [resource, began] : inFlight_)
    if (now - began < kEndlessUs) next = std::max(next, began + kEndlessUs);
  return next <= now;
}

void PageSettle::WaitQuiet(std::int64_t deadline, const EngineCall* mayFetch) {
  // Once the page is known to start nothing more, the requests in flight
  // are all there is to wait for.
  const auto waitAfter = [mayFetch] {
    return !mayFetch || !mayFetch->Done() || !mayFetch->Error().empty() || !mayFetch->Value() ||
           !jsc_value_is_boolean(mayFetch->Value()) || jsc_value_to_boolean(mayFetch->Value());
  };
  for (;;) {
    const std::int64_t now = g_get_monotonic_time();
    std::int64_t next = 0;
    const bool after = waitAfter();
    if (Quiet(now, next, after) || now >= deadline || dead_()) return;
    // Until quiet may hold, or the deadline; a request that ends early (or
    // one that begins), or the answer about the page, makes that moment
    // another, and is looked at anew.
    const std::int64_t wake = std::min(next, deadline);
    RunEventsUntil(
        [&] {
          std::int64_t moved = 0;
          return dead_() || waitAfter() != after ||
                 Quiet(g_get_monotonic_time(), moved, after) || moved != next;
        },
        static_cast<unsigned>((wake - now) / 1000 + 1));
  }
}

PageSettle::Shown PageSettle::SettleShown(std::int64_t deadline) {
  const std::int64_t left = deadline - g_get_monotonic_time();
  auto call = EngineCall::CallFunction(
      view_, kSettleShown,
      ScriptArguments({{"limit", Milliseconds(left)},
                 {"timers", Milliseconds(std::min(left, timersLeftUs_))},
                 {"frames", Milliseconds(std::min(left, framesLeftUs_))}}));
  await_(*call, "waiting for the page to settle");
  // A page whose document cannot be looked at (no fonts, no animations to
  // list) is drawn as it is.
  Shown shown;
  if (!call->Error().empty()) return shown;
  shown.scrollWatched = call->Element(0, 0) == 1;
  const std::int64_t clockUs = std::int64_t{std::max(0, call->Element(1, 0))} * 1000;
  shown.clockWaited = clockUs > 0;
  timersLeftUs_ = std::max<std::int64_t>(0, timersLeftUs_ - clockUs);
  framesLeftUs_ = std::max<std::int64_t>(0, framesLeftUs_ - clockUs);
  return shown;
}

bool PageSettle::SettleUntilStill(std::int64_t deadline) {
  bool watched = false;
  for (;;) {
    const Shown shown = SettleShown(deadline);
    watched = watched || shown.scrollWatched;
    // What the page's timers and frames did may fetch, or start
    // animations: settled again, until the clock has nothing more (or its
    // time is spent).
    if (!shown.clockWaited || dead_()) return watched;
    WaitQuiet(deadline);
    if (dead_()) return watched;
  }
}

void PageSettle::Settle(std::int64_t deadline, int maxRows) {
  // Asked while the quiet is waited for, so that a page with scripts waits
  // no longer for it.
  const EngineCall::Pointer mayFetch = EngineCall::CallFunction(view_, kMayFetch, nullptr);
  WaitQuiet(deadline, mayFetch.get());
  mayFetch->Cancel();
  timersLeftUs_ = kTimersUs;
  framesLeftUs_ = kFramesUs;
  if (dead_()) return;
  if (SettleUntilStill(deadline)) {
    walk_.Walk(deadline, maxRows, [this](std::int64_t until) { WaitQuiet(until); });
    // What the walk revealed may still fetch or fade in, and what the way
    // back to the top set off (a scroll handler's timer, an observer's
    // frame) is answered before the page is drawn.
    WaitQuiet(deadline);
    if (dead_()) return;
    SettleUntilStill(deadline);
  }
  if (dead_()) return;
  // Last, on the page as it will be measured.
  auto lines = EngineCall::CallFunction(view_, kWholeLines, nullptr);
  await_(*lines, "laying out the page's lines");
}

}  // namespace brisvane

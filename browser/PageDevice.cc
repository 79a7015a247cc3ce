#include "browser/PageDevice.h"

#include "browser/EngineCall.h"

namespace brisvane {

namespace {

// In the page's own world, where its feature tests look. The handlers are
// kept and given back, as the engine's own attributes would, and never run.
constexpr char kTouchScreen[] = R"js(
(() => {
  const points = { configurable: true, enumerable: true, get() { return 5; } };
  try { Object.defineProperty(Navigator.prototype, 'maxTouchPoints', points); } catch (e) {}
  const handlers = new WeakMap();
  const handler = name => ({
    configurable: true,
    enumerable: true,
    get() { const own = handlers.get(this); return own && own[name] !== undefined ? own[name] : null; },
    set(value) {
      const own = handlers.get(this) || {};
      own[name] = typeof value === 'function' || typeof value === 'object' ? value : null;
      handlers.set(this, own);
    },
  });
  const holders = [window, Document.prototype, HTMLElement.prototype,
                   typeof SVGElement === 'function' ? SVGElement.prototype : null];
  for (const name of ['ontouchstart', 'ontouchend', 'ontouchmove', 'ontouchcancel'])
    for (const holder of holders)
      if (holder && !(name in holder)) {
        try { Object.defineProperty(holder, name, handler(name)); } catch (e) {}
      }
})();
)js";

}  // namespace

void TellOfTouchScreen(WebKitWebView* view) { AddStartScript(view, kTouchScreen, nullptr); }

}  // namespace brisvane

#include "browser/EngineHelpers.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "browser/EventLoop.h"
#include "snapshot/PixelMemory.h"

namespace brisvane {

namespace {

// What a page shows, as a text another load of it must give the same: a
// hash of its document as it stands (the root's own attributes and style,
// without what a drawing puts there; an image's loading attribute, which
// a drawing makes eager, left out), its sizes, its images and fonts as
// loaded. Empty for a page whose picture the document does not hold
// (a canvas, a video, a frame, a plug-in) or that runs an animation.
constexpr char kFingerprint[] = R"js(
const root = document.documentElement, body = document.body;
if (!root || !body) return '';
if (document.querySelector('canvas, video, audio, iframe, frame, embed, object')) return '';
if (document.getAnimations && document.getAnimations().some(a => a.playState === 'running'))
  return '';
const ours = new Set(['min-height', 'max-height', 'transform', '--brisvane-reach']);
const style = Array.from(root.style).filter(p => !ours.has(p))
  .map(p => `${p}:${root.style.getPropertyValue(p)}`).join(';');
const attributes = Array.from(root.attributes)
  .filter(a => a.name !== 'style' && a.name !== 'data-brisvane-drawing')
  .map(a => `${a.name}=${a.value}`).join(' ');
const images = Array.from(document.images)
  .map(i => `${i.complete}:${i.naturalWidth}x${i.naturalHeight}:${i.currentSrc}`).join(' ');
const text = [attributes, style, document.head ? document.head.outerHTML : '', body.outerHTML, images]
  .join('\n').replace(/ loading="[^"]*"/g, '');
// Two 32-bit hashes of the text.
let a = 0x811c9dc5, b = 5381;
for (let i = 0; i < text.length; ++i) {
  const c = text.charCodeAt(i);
  a = Math.imul(a ^ c, 0x01000193);
  b = (Math.imul(b, 33) + c) | 0;
}
const fonts = document.fonts ? `${document.fonts.status}:${document.fonts.size}` : '';
return [a >>> 0, b >>> 0, text.length, innerWidth, innerHeight, devicePixelRatio,
        body.scrollWidth, body.scrollHeight, fonts, document.readyState].join(' ');
)js";

// A helper is of use only where the page is quick to settle: its settle
// holds up the drawing while it runs.
constexpr std::int64_t kSettleUs = 150 * 1000;
// What a part takes the engine, about: what the helpers would save.
constexpr std::int64_t kPartUs = 6000;
// How long a helper's engine may take to answer, at most.
constexpr unsigned kHelperWaitMs = 15000;

// Processors this process may run on that nothing else keeps busy, less
// one for the view's own web process.
int IdleProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  double load = 0;
  if (getloadavg(&load, 1) != 1) load = processors;
  return processors - static_cast<int>(std::ceil(load)) - 1;
}

}  // namespace

TWebBrowser::Engine::Helpers::Helpers(Engine& main, int count, const std::string& uri,
                                      std::string fingerprint)
    : main_(main), fingerprint_(std::move(fingerprint)) {
  for (int i = 0; i < count; ++i) {
    Helper helper;
    try {
      // As the view was made and loaded: the same settings, window and
      // size, the page's address as it shows it.
      helper.engine = std::make_unique<Engine>(main.width_, main.height_, main.settings_);
      helper.engine->SetWaitLimit(std::min(main.waitLimitMs_, kHelperWaitMs));
      helper.engine->SetDrawingHelpers(0, 0);
      helper.engine->SetLayoutSize(main.layoutWidth_, main.layoutHeight_);
      helper.engine->Resize(main.width_, main.height_);
      helper.engine->Navigate(uri);
    } catch (const BrowserError&) {
      helper.state = State::Gone;
    }
    helpers_.push_back(std::move(helper));
  }
}

TWebBrowser::Engine::Helpers::~Helpers() = default;

std::string TWebBrowser::Engine::Helpers::Fingerprint(Engine& engine) {
  auto call = EngineCall::CallFunction(engine.view_, kFingerprint, nullptr);
  engine.Await(*call, "comparing the page");
  if (!call->Error().empty() || !call->Value() || !jsc_value_is_string(call->Value())) return "";
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(call->Value()), &g_free);
  return text ? text.get() : "";
}

std::vector<PageDrawing*> TWebBrowser::Engine::Helpers::Joining() {
  std::vector<PageDrawing*> joining;
  for (Helper& helper : helpers_) {
    if (helper.state != State::Loading) continue;
    Engine& engine = *helper.engine;
    if (engine.tracker_.ProcessDead()) {
      helper.state = State::Gone;
      continue;
    }
    if (engine.ReadyState() != READYSTATE_COMPLETE) continue;
    helper.state = State::Gone;  // unless all below holds
    const LoadResult loaded = engine.LoadError();
    if (loaded.fault != PageFault::None || loaded.httpStatus != main_.httpStatus_ ||
        engine.tracker_.GaveUpLoad() || engine.tracker_.MovedOn())
      continue;
    try {
      engine.Settle();
      if (!engine.Resize(main_.width_, main_.height_)) continue;
      const std::string fingerprint = Fingerprint(engine);
      if (fingerprint.empty() || fingerprint != fingerprint_) continue;
    } catch (const BrowserError&) {
      continue;
    }
    helper.state = State::Joined;
    ++joined_;
    joining.push_back(&engine.drawing_);
  }
  return joining;
}

void TWebBrowser::Engine::Helpers::AwaitLoads(unsigned limitMs) {
  RunEventsUntil(
      [&] {
        for (const Helper& helper : helpers_)
          if (helper.state == State::Loading && !helper.engine->tracker_.ProcessDead() &&
              helper.engine->ReadyState() != READYSTATE_COMPLETE)
            return false;
        return true;
      },
      limitMs);
}

void TWebBrowser::Engine::Helpers::Failed(PageDrawing* drawing) {
  // Kept until the drawing is over: what the drawing set up on its view is
  // put back first.
  for (Helper& helper : helpers_) {
    if (!helper.engine || &helper.engine->drawing_ != drawing) continue;
    if (helper.state == State::Joined) --joined_;
    helper.state = State::Gone;
  }
}

void TWebBrowser::Engine::StartHelpers(const TRect& area) {
  if (helpers_ || helpersMost_ <= 0) return;  // a held drawing keeps its own
  // Only a page as it loaded, settled, that no caller changed: another load
  // shows what it shows.
  if (tracker_.ReadyState() != READYSTATE_COMPLETE || tracker_.ProcessDead() ||
      tracker_.GaveUpLoad() || tracker_.MovedOn() || scripts_.Changed() || settleUs_ == 0)
    return;
  // Down the page: what lies across it beyond the window is seldom much
  // (the margin, a wide table), and its width is not known yet.
  const std::int64_t rows = ViewHeight(height_);
  const std::int64_t parts = (area.Height() + rows - 1) / rows;
  int count = helpersMost_;
  if (helpersFromParts_ > 0) {
    if (parts < helpersFromParts_) return;
  } else {
    // Of use where the parts take far longer than a helper takes to be
    // ready, and on processors the machine has to spare.
    // (Measured: at 60 000 rows they came too late to save anything, at
    // 150 000 a sixth of the time, at 450 000 more than half.)
    if (settleUs_ > kSettleUs || parts * kPartUs < 3 * (loadUs_ + settleUs_) + 500 * 1000) return;
    count = std::min(count, IdleProcessors());
  }
  // A helper's web process holds the page as this view's does: some
  // 150 MB, and more the taller the page.
  const std::uint64_t each = (150ull << 20) + 600ull * static_cast<std::uint64_t>(height_);
  count = static_cast<int>(std::min<std::uint64_t>(count, AvailableMemoryBytes() / (2 * each)));
  if (count <= 0) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return;
  std::string fingerprint = Helpers::Fingerprint(*this);
  if (fingerprint.empty()) return;
  helpers_ = std::make_unique<Helpers>(*this, count, uri, std::move(fingerprint));
  // Asked for whatever the time saved: they are waited for, so that they
  // draw their share.
  if (helpersFromParts_ > 0) helpers_->AwaitLoads(std::min(waitLimitMs_, kHelperWaitMs));
}

DrawingCrew* TWebBrowser::Engine::HelpersCrew() { return helpers_.get(); }

}  // namespace brisvane

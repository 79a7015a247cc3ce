#include "app/PageSave.h"

#include <algorithm>
#include <cstring>

#include <malloc.h>
#include <sys/stat.h>

#include <glibmm/miscutils.h>

#include "app/Language.h"
#include "app/PagePdf.h"
#include "app/SaveFailures.h"
#include "browser/EventLoop.h"
#include "snapshot/JpegEncoder.h"
#include "snapshot/PageParts.h"

namespace brisvane {

namespace {

// The page's width for a message when its height was refused: measured as
// the width would have been, where it can be.
int PageWidthForMessage(TWebBrowser& browser, int margin) {
  try {
    return std::max(browser.DocumentScrollWidth(), browser.Width()) + margin;
  } catch (const BrowserError&) {
    return browser.Width();
  }
}

// Puts the browser back to the size and visibility it had, on every way out
// of a save. Never throws: each side is set whatever became of the other,
// and the browser keeps the size asked for even when its engine cannot
// answer (a new web process takes it up).
class BrowserRestore {
 public:
  explicit BrowserRestore(TWebBrowser& browser)
      : browser_(browser),
        height_(browser.Height()),
        width_(browser.Width()),
        visible_(browser.Visible()) {}
  ~BrowserRestore() { Restore(); }
  BrowserRestore(const BrowserRestore&) = delete;
  BrowserRestore& operator=(const BrowserRestore&) = delete;

  // For a browser left as it is.
  void Forget() noexcept { done_ = true; }

  void Restore() noexcept {
    if (done_) return;
    done_ = true;
    try {
      browser_.SetHeight(height_);
    } catch (const std::exception&) {
      // The first error is the one the user hears of.
    }
    try {
      browser_.SetWidth(width_);
    } catch (const std::exception&) {
    }
    browser_.SetVisible(visible_);
  }

 private:
  TWebBrowser& browser_;
  int height_, width_;
  bool visible_;
  bool done_ = false;
};

// A step's failure as the save's result.
PageSaveResult Failed(const StepFailure& failure) {
  PageSaveResult result;
  result.reason = failure.reason;
  result.kind = failure.kind;
  return result;
}

// A page's size the browser refused, as a step's failure.
StepFailure TooLarge(int width, int height) { return {"size", TooLargeText(width, height)}; }

// Runs a step that asks the engine: an error of the engine is the step's
// failure too.
template <typename Step>
std::optional<StepFailure> AskingTheEngine(Step step) {
  try {
    return step();
  } catch (const BrowserError& e) {
    return StepFailure{FaultKind(e.Fault()), BrowserFailureText(e)};
  }
}

// The page laid out at the window it was loaded in at least, so that it is
// measured as a desktop browser shows it, then given time to settle: what
// it does after its load (fetches, fades, content shown on scrolling) is
// part of it. Then the caller's steps. `measureWidth` is set to the width
// it is measured at.
std::optional<StepFailure> SettleAtItsWindow(TWebBrowser& browser, const PageSteps& steps, int& measureWidth) {
  measureWidth = std::max(browser.Width(), browser.LayoutWidth());
  const int measureHeight = std::max(browser.Height(), browser.LayoutHeight());
  if (measureHeight != browser.Height() && !browser.SetHeight(measureHeight))
    return TooLarge(browser.Width(), measureHeight);
  if (measureWidth != browser.Width() && !browser.SetWidth(measureWidth))
    return TooLarge(measureWidth, browser.Height());
  browser.Settle();
  if (steps) return steps(browser);
  return std::nullopt;
}

// The page measured and the browser made as high as the whole document
// plus the margin, then as wide, then higher still where the wider page
// grew.
std::optional<StepFailure> MeasureWholePage(TWebBrowser& browser, int measureWidth, int margin) {
  // The height of the whole document at the size it was measured at first...
  const int height = browser.DocumentScrollHeight() + margin;
  if (!browser.SetHeight(height)) return TooLarge(PageWidthForMessage(browser, margin), height);
  // ...then the width at the new height, never below the width the height
  // was measured at: a page narrower than its window laid out again
  // narrower would reflow, and its bottom would be cut off.
  const int width = std::max(browser.DocumentScrollWidth(), measureWidth) + margin;
  if (!browser.SetWidth(width)) return TooLarge(width, browser.Height());
  // Wider by the margin, the page may still have grown (a box kept to its
  // width's proportions): the margin below then stays whole.
  const int grown = browser.DocumentScrollHeight() + margin;
  if (grown > height && !browser.SetHeight(grown)) return TooLarge(width, grown);
  return std::nullopt;
}

// The window the page is laid out in, as its top shows it: the browser is
// that large already, once settled at its window.
TRect WindowArea(const TWebBrowser& browser, int measureWidth) {
  const int height = browser.LayoutHeight() > 0 ? browser.LayoutHeight() : kMeasureHeight;
  return TRect{0, 0, measureWidth, std::min(height, browser.Height())};
}

// The whole page as laid out now, or what of it the caller chose; in CSS
// pixels.
std::optional<StepFailure> ChooseArea(TWebBrowser& browser, const PageArea& chooseArea, TRect& area) {
  area = TRect{0, 0, browser.Width(), browser.Height()};
  if (chooseArea) return chooseArea(browser, area);
  return std::nullopt;
}

// ---- writing the area --------------------------------------------------------

// What a save writes: the area in the drawing's pixels, where to, and at
// the quality the caller gives when it is asked.
struct Drawing {
  IWebBrowser2& view;
  const JpegTarget& target;
  const std::function<std::uint8_t()>& quality;
  TRect area;
  bool wholePage;  // else the area the caller chose
};

// How a writing ended: the snapshot's result and the files it was to write,
// or, when it stopped before anything was written (a page too tall, parts
// declined or not found), the save's result as it then stands.
struct Writing {
  SnapshotResult snapshot;
  std::vector<std::string> files;
  std::optional<PageSaveResult> stopped;
};

// The target as SnapshotArea takes it: its file or its descriptor.
ImageOutput OutputFor(const JpegTarget& target) {
  ImageOutput output;
  if (target.fd >= 0) {
    output.fd = target.fd;
    output.name = target.fileName;
  } else {
    output.files = {target.fileName};
  }
  return output;
}

// The target's one PNG file, of any height.
Writing WritePng(const Drawing& d) {
  ImageOutput output = OutputFor(d.target);
  output.format = ImageFormat::Png;
  output.alpha = d.target.transparent;
  return {SnapshotArea(&d.view, d.area, 1, output), {d.target.fileName}, std::nullopt};
}

// The WebP settings of the target, for one image or its parts.
void AsWebp(ImageOutput& output, const Drawing& d) {
  output.format = ImageFormat::Webp;
  output.quality = d.quality();
  output.lossless = d.target.lossless;
  output.alpha = d.target.transparent;
}

// One WebP file, of at most WebP's rows.
Writing WriteWebp(const Drawing& d) {
  ImageOutput output = OutputFor(d.target);
  AsWebp(output, d);
  return {SnapshotArea(&d.view, d.area, 1, output), {d.target.fileName}, std::nullopt};
}

// One JPEG: the whole page as SnapshotToJpeg draws it, or the area chosen.
Writing WriteJpeg(const Drawing& d) {
  const int w = d.area.Width(), h = d.area.Height();
  if (d.wholePage) {
    const SnapshotResult written =
        d.target.fd >= 0 ? SnapshotToJpegFd(&d.view, d.target.fd, d.target.fileName, h, w, h, w, d.quality())
                         : SnapshotToJpeg(&d.view, d.target.fileName, h, w, h, w, d.quality());
    return {written, {d.target.fileName}, std::nullopt};
  }
  ImageOutput output = OutputFor(d.target);
  output.quality = d.quality();
  return {SnapshotArea(&d.view, d.area, 1, output), {d.target.fileName}, std::nullopt};
}

// Taller than one JPEG (or WebP): cut into parts on its quietest rows,
// which the target is asked about before anything is written. The page is
// held as drawn from the cuts' drawings to the parts'.
Writing WriteParts(const Drawing& d) {
  TDrawingHold hold(d.view);
  ImageOutput output;
  try {
    output.partTops = PartTops(d.view, d.area, 1, MaxImageSide(d.target.format));
  } catch (const std::exception& e) {
    return {{}, {}, Failed({"draw", WithDetail(Tr("Could not draw the page."), e.what())})};
  }
  PartsPlan plan{d.area.Width(), d.area.Height(),
                 PartFileNames(d.target.fileName, output.partTops.size(), d.target.format)};
  if (!d.target.splitTooTall(plan)) {
    PageSaveResult declined;
    declined.declined = true;
    return {{}, {}, declined};
  }
  output.files = plan.files;
  // A set replaces the set of an earlier save whole: its parts beyond ours too.
  output.removed = OlderPartsBeyond(d.target.fileName, plan.files.size(), d.target.format);
  output.quality = d.quality();
  if (d.target.format == ImageFormat::Webp) AsWebp(output, d);
  return {SnapshotArea(&d.view, d.area, 1, output), plan.files, std::nullopt};
}

// Taller than one JPEG (or WebP), for a target that writes no parts.
Writing RefuseTooTall(const Drawing& d) {
  PageSaveResult refused =
      Failed({"size", TooTallText(d.area.Width(), d.area.Height(), d.wholePage, d.target.format)});
  refused.tooTall = true;
  return {{}, {}, refused};
}

// The way an area is written, by what the target wants and how tall the
// area is: each of the writers above takes the same drawing.
using Writer = Writing (*)(const Drawing&);
Writer WriterFor(const JpegTarget& target, int height) {
  if (target.format == ImageFormat::Png) return WritePng;
  if (height <= MaxImageSide(target.format)) return target.format == ImageFormat::Webp ? WriteWebp : WriteJpeg;
  return target.splitTooTall && target.fd < 0 ? WriteParts : RefuseTooTall;
}

// The browser back at its old size and shown again, also after a failed
// write, which may be tried again; left as drawn only after a written page
// for a caller that says so.
void PutBack(BrowserRestore& restore, AfterSave after, bool written) {
  if (after == AfterSave::PutBack || !written) {
    restore.Restore();
    // The drawing's parts were freed; give their memory back to the system
    // rather than keep it for a save that may never come.
    ::malloc_trim(0);
  } else {
    restore.Forget();
  }
}

// The save's result once the area was drawn and written, or not.
PageSaveResult Outcome(const Writing& writing, const TRect& drawn) {
  PageSaveResult result;
  result.written = writing.snapshot.Written();
  if (result.written) {
    result.files = writing.files;
    result.width = drawn.Width();
    result.height = drawn.Height();
  } else {
    result.reason = FailureText(writing.snapshot);
    result.kind = SnapshotKind(writing.snapshot.failure);
  }
  return result;
}

// A drawing that failed because the page's web process died or was ended
// meanwhile is that failure, of its kind: a crash may pass when the page is
// tried again, a drawing the engine could not make would not.
void KindFromTheEngine(const TWebBrowser& browser, PageSaveResult& result) {
  if (result.written || result.kind != "draw") return;
  const LoadResult end = browser.LoadError();
  if (end.fault != PageFault::Crashed && end.fault != PageFault::Hung && end.fault != PageFault::OutOfMemory)
    return;
  result.kind = FaultKind(end.fault);
  result.reason = WithDetail(FaultSentence(end.fault, Tr("Could not draw the page.")), end.detail);
}

}  // namespace

std::string PartFileName(const std::string& fileName, std::size_t part, ImageFormat format) {
  std::size_t length = 0;  // of the extension the name ends in
  for (const char* extension : format == ImageFormat::Webp ? std::vector<const char*>{".webp"}
                                                           : std::vector<const char*>{".jpg", ".jpeg"}) {
    const std::size_t n = std::strlen(extension);
    if (fileName.size() > n && g_ascii_strcasecmp(fileName.c_str() + fileName.size() - n, extension) == 0)
      length = n;
  }
  const std::string stem = fileName.substr(0, fileName.size() - length);
  const std::string extension = fileName.substr(fileName.size() - length);
  return stem + "-" + std::to_string(part) + extension;
}

std::vector<std::string> PartFileNames(const std::string& fileName, std::size_t count, ImageFormat format) {
  std::vector<std::string> names;
  for (std::size_t part = 1; part <= count; ++part) names.push_back(PartFileName(fileName, part, format));
  return names;
}

std::vector<std::string> OlderPartsBeyond(const std::string& fileName, std::size_t count, ImageFormat format) {
  std::vector<std::string> older;
  for (std::size_t part = count + 1;; ++part) {
    const std::string name = PartFileName(fileName, part, format);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) break;
    older.push_back(name);
  }
  return older;
}

std::wstring ToWide(const Glib::ustring& text) {
  std::wstring wide;
  for (gunichar c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

bool WaitForPage(TWebBrowser& browser, const std::function<bool()>& stop) {
  while (!(stop && stop()) && browser.ReadyState() != READYSTATE_COMPLETE) WaitForEvent();
  return !(stop && stop());
}

PageSaveResult SaveShownPage(TWebBrowser& browser, const JpegTarget& target,
                             const std::function<std::uint8_t()>& quality,
                             const PageSteps& steps, const PageArea& chooseArea,
                             AfterSave after,
                             const std::function<void(int width, int height)>& beforeDrawing) {
  // 5. The interface the snapshot draws through.
  IWebBrowser2* view = browser.DefaultInterface();

  // 6. The size and visibility to go back to, whatever happens; the
  //    control hidden while it is enlarged.
  BrowserRestore restore(browser);
  browser.SetVisible(false);

  // 7. Laid out at its window at least and settled; the caller's steps.
  int measureWidth = 0;
  if (auto failed = AskingTheEngine([&] { return SettleAtItsWindow(browser, steps, measureWidth); }))
    return Failed(*failed);

  // A PDF is printed by the engine, at the window's width.
  if (target.format == ImageFormat::Pdf) return PrintPdf(browser, target, measureWidth);

  // 8. Measured: as high as the whole document plus 50, then as wide; or
  //    the window alone.
  TRect area;
  if (target.windowOnly) {
    area = WindowArea(browser, measureWidth);
  } else {
    if (auto failed = AskingTheEngine([&] { return MeasureWholePage(browser, measureWidth, target.margin); }))
      return Failed(*failed);

    // 9. The area written: the whole page, or what of it the caller chose.
    if (auto failed = AskingTheEngine([&] { return ChooseArea(browser, chooseArea, area); }))
      return Failed(*failed);
  }

  // 10. Written as the target says, at the quality of now, with as many
  //     pixels for each of the page's as the drawing paints, once the
  //     caller lets it be drawn at its size.
  if (beforeDrawing) beforeDrawing(area.Width(), area.Height());
  const int scale = browser.DrawScale();
  const Drawing drawing{*view, target, quality,
                        {area.Left * scale, area.Top * scale, area.Right * scale, area.Bottom * scale},
                        !chooseArea};
  const Writing writing = WriterFor(target, drawing.area.Height())(drawing);
  PageSaveResult result = writing.stopped ? *writing.stopped : Outcome(writing, drawing.area);
  KindFromTheEngine(browser, result);
  if (writing.stopped) return result;

  // 11. Back to the old size, shown again.
  PutBack(restore, after, writing.snapshot.Written());
  return result;
}

}  // namespace brisvane

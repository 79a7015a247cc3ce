#pragma once

// The road of one save once the address is given: the wait for the page,
// then measuring, enlarging, drawing and writing it and putting the browser
// back. The main window's Save command and the command-line tool share it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/ustring.h>

#include "app/SaveFailures.h"  // its failures told: FaultKind, UnsavableReason, BrowserErrorText
#include "browser/WebBrowser.h"
#include "snapshot/SnapshotToJpeg.h"

namespace brisvane {

// The window a page is laid out and measured in, at least: a desktop
// window's, so that a page laid out to its window is laid out as a desktop
// browser shows it. The browser is given it as its layout size before any
// address, so that the page sees it from its first byte.
constexpr int kMeasureWidth = 1280;
constexpr int kMeasureHeight = TWebBrowser::WindowHeight;

// The canvas a save adds right of and below the page: the Save command's.
constexpr int kPageMargin = 50;

// A page too tall for one JPEG (or WebP), and the files it would be saved as.
struct PartsPlan {
  int width = 0, height = 0;       // the page's, in pixels
  std::vector<std::string> files;  // NAME-1.jpg ... NAME-K.jpg
};

// Where the image goes: a file replaced once the new one is complete, or an
// open descriptor (standard output) written to as it is.
struct JpegTarget {
  std::string fileName;  // the path; for a descriptor, the name the messages use
  int fd = -1;           // written to instead of a file when not -1
  ImageFormat format = ImageFormat::Jpeg;
  // The canvas added right of and below the page, in CSS pixels, in the
  // page's canvas colour; 0: the page alone.
  int margin = kPageMargin;
  // Only the window the page is laid out in, at the page's top, as a
  // browser shows it: its layout size, not the whole page (no margin, no
  // area of the caller's).
  bool windowOnly = false;
  bool lossless = false;  // WebP: lossless, whatever the quality
  // PNG and WebP: transparent where the page paints nothing (the browser
  // must paint no background of its own: PageSettings::transparent).
  bool transparent = false;
  // PDF: the paper's name as GTK names it ("iso_a4", "na_letter"), pages
  // of it with its margins; empty: one page as wide as the window and as
  // long as the document.
  std::string paper;
  // For a page taller than one JPEG holds: asked once the parts are known,
  // before anything is written; true writes them. Null: such a page is
  // refused (PageSaveResult::tooTall).
  std::function<bool(const PartsPlan&)> splitTooTall;

  static JpegTarget File(std::string path) {
    JpegTarget target;
    target.fileName = std::move(path);
    return target;
  }
  static JpegTarget Descriptor(int fd, std::string name) {
    JpegTarget target;
    target.fileName = std::move(name);
    target.fd = fd;
    return target;
  }
};

// How a save ended.
struct PageSaveResult {
  bool written = false;
  // When nothing was written: why, for the user, in the program's language,
  // with the engine's or the system's own text in brackets on a line of its
  // own. Lines are separated by "\r\n".
  Glib::ustring reason;
  // The files written, in order: the one file, or each part.
  std::vector<std::string> files;
  // Nothing was written because the page is taller than one JPEG holds and
  // the target writes no parts.
  bool tooTall = false;
  // Nothing was written because the parts were declined.
  bool declined = false;
  // The kind of failure, one word for a program reading a report: "load",
  // "unreachable", "timeout", "crashed", "hung", "engine", "not-a-page",
  // "address", "size", "draw",
  // "encode", "write", or a caller's step's own. Empty when written.
  std::string kind;
  // The image's size in pixels, once written.
  int width = 0;
  int height = 0;
};

// Why a caller's step will not have the page saved.
struct StepFailure {
  std::string kind;  // as PageSaveResult::kind
  Glib::ustring reason;
};

// What a caller does to a page once it has settled, before it is measured
// (the command-line tool's waits, styles and scripts): nothing when the
// page is to be saved, else why not. May throw BrowserError.
using PageSteps = std::function<std::optional<StepFailure>(TWebBrowser& browser)>;

// Which area of the page a caller saves (the command-line tool's element),
// chosen once the page is laid out as for a whole-page save, the browser
// as high and wide as that: `area` holds the whole of it, in CSS pixels
// from the document's top-left, and is set to the area to save (parts the
// browser does not reach come out white). Nothing when it is to be saved,
// else why not. May throw BrowserError.
using PageArea = std::function<std::optional<StepFailure>(TWebBrowser& browser, TRect& area)>;

// The names of `count` parts of `fileName`: "-1" ... before its ".jpg"
// (or ".jpeg"; ".webp" for WebP; any letter case), or after the whole name
// when it has none.
std::vector<std::string> PartFileNames(const std::string& fileName, std::size_t count,
                                       ImageFormat format = ImageFormat::Jpeg);
// The name of part `part` (from 1) of `fileName`.
std::string PartFileName(const std::string& fileName, std::size_t part,
                         ImageFormat format = ImageFormat::Jpeg);
// The parts of `fileName` beyond the first `count` that are there, in
// order, up to the first one missing: an earlier save's set was longer.
std::vector<std::string> OlderPartsBeyond(const std::string& fileName, std::size_t count,
                                          ImageFormat format = ImageFormat::Jpeg);

// An address as Navigate takes it: one wide character a code point.
std::wstring ToWide(const Glib::ustring& text);

// Waits for the page the browser was last sent to, dispatching events,
// until it is complete or `stop()` holds (null: never). False when stopped.
bool WaitForPage(TWebBrowser& browser, const std::function<bool()>& stop = nullptr);

// Steps 5 to 11 of a save (1 to 4, the address loaded and the file named,
// and 12, telling the user, are the caller's: the window's Button1Click,
// the tool's SavePage): the page the browser shows is measured at its
// size, or at least at its layout size, the browser made as high as the
// whole document plus 50 (the target's margin) and then as wide (never
// narrower than the page was measured at), the page written as a JPEG of
// that size at the quality `quality()` gives at that moment (or as the
// target says: a PNG, a WebP, parts, the window alone, a PDF printed by
// the engine), and the browser put back to its old size and visibility,
// whatever happened. `steps`, when given, run once the page has settled.
// The image has the browser's DrawScale() pixels for each of the page's.
// `area`, when given, then chooses what of the page is written instead of
// the whole. With AfterSave::LeaveAsDrawn the browser is not put back once
// the page is written: for a caller that never uses it again, a resize (a
// repaint of the view) saved. `beforeDrawing`, when given, is told the
// size of the area to draw (CSS pixels) once the page has settled and
// been measured, right before it is drawn, and may wait; it may throw.
enum class AfterSave { PutBack, LeaveAsDrawn };
PageSaveResult SaveShownPage(TWebBrowser& browser, const JpegTarget& target,
                             const std::function<std::uint8_t()>& quality,
                             const PageSteps& steps = nullptr, const PageArea& area = nullptr,
                             AfterSave after = AfterSave::PutBack,
                             const std::function<void(int width, int height)>& beforeDrawing = nullptr);

}  // namespace brisvane

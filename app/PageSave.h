#pragma once

// The road of one save once the address is given: the wait for the page,
// then measuring, enlarging, drawing and writing it and putting the browser
// back. The main window's Save command and the command-line tool share it.

#include <cstdint>
#include <functional>
#include <string>

#include <glibmm/ustring.h>

#include "browser/WebBrowser.h"

namespace brisvane {

// The window a page is laid out and measured in, at least: a desktop
// window's, so that a page laid out to its window is laid out as a desktop
// browser shows it. The browser is given it as its layout size before any
// address, so that the page sees it from its first byte.
constexpr int kMeasureWidth = 1280;
constexpr int kMeasureHeight = TWebBrowser::WindowHeight;

// Where the JPEG goes: a file replaced once the new one is complete, or an
// open descriptor (standard output) written to as it is.
struct JpegTarget {
  std::string fileName;  // the path; for a descriptor, the name the messages use
  int fd = -1;           // written to instead of a file when not -1

  static JpegTarget File(std::string path) { return {std::move(path), -1}; }
  static JpegTarget Descriptor(int fd, std::string name) { return {std::move(name), fd}; }
};

// What kind of failure a save's was, for scripts and for whether trying
// again may help.
enum class FailureKind {
  None,         // written
  Unreachable,  // the server's connection was refused, reset or timed out
  NoAnswer,     // the page did not answer in time
  TooSlow,      // too little of the page came in time
  MovedOn,      // the page kept loading other addresses
  Crashed,      // the page's web process (or the process saving it) ended
  Hung,         // the page's web process (or the process saving it) stopped answering
  LoadFailed,   // the engine could not load the address for another reason
  OutOfMemory,  // the page took more memory than its web process may
  NotAPage,     // nothing to measure: not an HTML page
  BadAddress,   // the address is not one
  TooLarge,     // the page is larger than an image can be
  DrawFailed,   // the page could not be drawn or encoded
  WriteFailed,  // the file could not be made or written
  BadLine,      // a list's line that names no page
  Engine,       // anything else the engine reported
};

// The kind's name for scripts: "unreachable", "no-answer", "too-large"...;
// empty for None.
const char* FailureKindName(FailureKind kind);
// The kind of that name; Engine for a name of none.
FailureKind FailureKindNamed(const std::string& name);
// The kind of a fault of the page or its engine.
FailureKind KindOf(PageFault fault);

// How a save ended.
struct PageSaveResult {
  bool written = false;
  // When nothing was written: why, for the user, in the program's language,
  // with the engine's or the system's own text in brackets on a line of its
  // own. Lines are separated by "\r\n".
  Glib::ustring reason;
  FailureKind kind = FailureKind::None;  // when nothing was written
  int width = 0, height = 0;             // of the image, when written
};

// Told when the page's size is set, just before it is drawn, and when the
// drawing has ended (written or not): a caller that runs several saves at
// once keeps the memory of the drawings in bounds with it.
class DrawingGate {
 public:
  virtual ~DrawingGate() = default;
  // May wait (dispatching events) until the page may be drawn.
  virtual void Enter(int width, int height) = 0;
  virtual void Leave() noexcept = 0;
};

// An address as Navigate takes it: one wide character a code point.
std::wstring ToWide(const Glib::ustring& text);

// Why the page the browser was last sent to cannot be saved, once its
// ReadyState is complete: it could not be loaded, its web process died or
// hung, or it did not answer in time. Empty when there is a page to save.
Glib::ustring UnsavableReason(const TWebBrowser& browser);

// The sentence for an error of the browser, with its own text below it.
Glib::ustring BrowserErrorText(const BrowserError& error);

// Waits for the page the browser was last sent to, dispatching events,
// until it is complete or `stop()` holds (null: never). False when stopped.
bool WaitForPage(TWebBrowser& browser, const std::function<bool()>& stop = nullptr);

// Steps 5 to 11 of a save: the page the browser shows is measured at its
// size, or at least at its layout size, the browser made as high as the
// whole document plus 50 and then as wide (never narrower than the page
// was measured at), the page written as a JPEG of that size at the quality
// `quality()` gives at that moment, and the browser put back to its old
// size and visibility, whatever happened.
// `gate`, when given, is told of the drawing.
PageSaveResult SaveShownPage(TWebBrowser& browser, const JpegTarget& target,
                             const std::function<std::uint8_t()>& quality,
                             DrawingGate* gate = nullptr);

}  // namespace brisvane

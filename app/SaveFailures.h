#pragma once

// How a save's failure is told: the sentence in the program's language,
// the engine's, a library's or the system's own text on a line of its own
// below it, and the kind of failure in one word for a program reading a
// report (PageSaveResult::kind).

#include <string>

#include <glibmm/ustring.h>

#include "browser/WebBrowser.h"
#include "snapshot/SnapshotToJpeg.h"

namespace brisvane {

// `sentence`, and `detail` in brackets on a line of its own below it when
// there is one. Lines are separated by "\r\n".
Glib::ustring WithDetail(const Glib::ustring& sentence, const std::string& detail);

// The page's size the browser refused, width by height, and the limits.
Glib::ustring TooLargeText(int width, int height);

// A page (or the area of it chosen) taller than one JPEG (or WebP),
// refused: its size and the format's limit.
Glib::ustring TooTallText(int width, int height, bool wholePage, ImageFormat format);

// A drawing or writing that failed: its kind, and its text.
std::string SnapshotKind(SnapshotFailure failure);
Glib::ustring FailureText(const SnapshotResult& result);

// The sentence for what went wrong with the page or its engine; `otherwise`
// where no kind of its own says more.
Glib::ustring FaultSentence(PageFault fault, const char* otherwise);

// An error of the browser while a save measured or resized the page.
Glib::ustring BrowserFailureText(const BrowserError& error);

// The kind of failure (as PageSaveResult::kind) of a page or engine fault.
std::string FaultKind(PageFault fault);

// Why the page the browser was last sent to cannot be saved, once its
// ReadyState is complete: it could not be loaded, its web process died or
// hung, or it did not answer in time. Empty when there is a page to save.
Glib::ustring UnsavableReason(const TWebBrowser& browser);

// The sentence for an error of the browser, with its own text below it.
Glib::ustring BrowserErrorText(const BrowserError& error);

}  // namespace brisvane

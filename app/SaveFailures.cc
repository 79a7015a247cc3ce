#include "app/SaveFailures.h"

#include <glibmm/convert.h>

#include "app/Language.h"

namespace brisvane {

namespace {

// Error texts from the libraries are meant to be UTF-8; make sure they are.
Glib::ustring Utf8(const std::string& text) {
  Glib::ustring utf8(text);
  if (utf8.validate()) return utf8;
  return Glib::convert_with_fallback(text, "UTF-8", "ISO-8859-1", "?");
}

}  // namespace

Glib::ustring WithDetail(const Glib::ustring& sentence, const std::string& detail) {
  return detail.empty() ? sentence : sentence + "\r\n(" + Utf8(detail) + ")";
}

// The page's size the browser refused, width by height, and the limits.
Glib::ustring TooLargeText(int width, int height) {
  return Tr("The page is too large to save.") + Glib::ustring("\r\n(") +
         TrFormat("%1 × %2 pixels: at most %3 × %4 pixels", width, height, TWebBrowser::MaxWidth,
                  TWebBrowser::MaxHeight) +
         ")";
}

// A page (or the area of it chosen) taller than one JPEG (or WebP),
// refused: its size and the format's limit.
Glib::ustring TooTallText(int width, int height, bool wholePage, ImageFormat format) {
  const char* name = format == ImageFormat::Webp ? "WebP" : "JPEG";
  return (wholePage ? TrFormat("The page is too tall for one %1 file.", name)
                    : TrFormat("The chosen element is too tall for one %1 file.", name)) +
         "\r\n(" +
         TrFormat("%1 × %2 pixels: one %3 file holds at most %4 rows", width, height, name,
                  MaxImageSide(format)) +
         ")";
}

std::string SnapshotKind(SnapshotFailure failure) {
  switch (failure) {
    case SnapshotFailure::None: return "";
    case SnapshotFailure::NoSource:
    case SnapshotFailure::DrawFailed: return "draw";
    case SnapshotFailure::TooLarge:
    case SnapshotFailure::ZeroSize: return "size";
    case SnapshotFailure::EncoderError:
    case SnapshotFailure::PngError: return "encode";
    case SnapshotFailure::WriteFailed: return "write";
  }
  return "draw";
}

Glib::ustring FailureText(const SnapshotResult& result) {
  Glib::ustring reason;
  switch (result.failure) {
    case SnapshotFailure::None: break;
    case SnapshotFailure::NoSource: reason = Tr("Could not get the browser's view to draw."); break;
    case SnapshotFailure::DrawFailed: reason = Tr("Could not draw the page."); break;
    case SnapshotFailure::TooLarge: reason = Tr("The page is too large to make an image of."); break;
    case SnapshotFailure::ZeroSize: reason = Tr("The page has no size."); break;
    case SnapshotFailure::EncoderError: reason = Tr("Could not encode the JPEG."); break;
    case SnapshotFailure::PngError: reason = Tr("Could not encode the PNG."); break;
    case SnapshotFailure::WriteFailed: reason = Tr("Could not create or write the file."); break;
  }
  return WithDetail(reason, result.detail);
}

// The sentence for what went wrong with the page or its engine; `otherwise`
// where no kind of its own says more.
Glib::ustring FaultSentence(PageFault fault, const char* otherwise) {
  switch (fault) {
    case PageFault::LoadFailed:
    case PageFault::Unreachable: return Tr("Could not load the page.");
    case PageFault::NoAnswer: return Tr("The page did not answer in time.");
    case PageFault::TooSlow: return Tr("Too little of the page came in time: there is nothing to save.");
    case PageFault::MovedOn: return Tr("The page kept moving on to other addresses: there is nothing to save.");
    case PageFault::Crashed: return Tr("The process of the web page ended abnormally.");
    case PageFault::Hung: return Tr("The web page stopped responding and was ended.");
    case PageFault::OutOfMemory: return Tr("The web page used too much memory and was ended.");
    case PageFault::BadAddress: return Tr("The address is not valid.");
    case PageFault::None:
    case PageFault::NoBody:
    case PageFault::Other: break;
  }
  return otherwise;
}

Glib::ustring BrowserFailureText(const BrowserError& error) {
  return WithDetail(FaultSentence(error.Fault(), Tr("Could not read or change the size of the page.")),
                    error.what());
}

std::string FaultKind(PageFault fault) {
  switch (fault) {
    case PageFault::None: return "";
    case PageFault::LoadFailed: return "load";
    case PageFault::Unreachable: return "unreachable";
    case PageFault::Crashed: return "crashed";
    case PageFault::Hung: return "hung";
    case PageFault::NoAnswer:
    case PageFault::TooSlow:
    case PageFault::MovedOn: return "timeout";
    case PageFault::NoBody: return "not-a-page";
    case PageFault::BadAddress: return "address";
    case PageFault::OutOfMemory:
    case PageFault::Other: break;
  }
  return "engine";
}

Glib::ustring UnsavableReason(const TWebBrowser& browser) {
  const LoadResult load = browser.LoadError();
  if (load.fault == PageFault::None) return {};
  return WithDetail(FaultSentence(load.fault, Tr("Could not load the page.")), load.detail);
}

Glib::ustring BrowserErrorText(const BrowserError& error) {
  return WithDetail(FaultSentence(error.Fault(), Tr("The web engine failed.")), error.what());
}

}  // namespace brisvane

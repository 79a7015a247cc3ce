/*
 * Decides which format an output file is written in and whether a page's options suit it. FormatOf
 * goes by the given format, else by the file name's extension, else takes JPEG; FormatMismatch
 * then looks for an option that format cannot honour. Both work on names and options alone and
 * open no file.
 */
#include "app/capture/OutputFormat.h"

#include <glib.h>

namespace brisvane::capture {

namespace {

// A new format needs a case here, or the messages of FormatMismatch name it with an empty text.
const char* Named(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Pdf: return "PDF";
  }
  return "";
}

}  // namespace

bool FormatOf(const std::string& format, const std::string& file, ImageFormat& out, std::string& error) {
  // A given format wins over the extension: "webp" with "a.png" means WebP. Any name not compared
  // here counts as JPEG, so a wrong one has to be refused earlier.
  if (!format.empty()) {
    out = format == "png" ? ImageFormat::Png
          : format == "webp" ? ImageFormat::Webp
          : format == "pdf" ? ImageFormat::Pdf
                            : ImageFormat::Jpeg;
    return true;
  }
  out = ImageFormat::Jpeg;
  // The extension of the name's last part; a name starting with its only
  // dot (".page") or ending in one has none.
  const std::size_t slash = file.find_last_of('/');
  // The folders are cut off first, so the dot in "v1.2/page" is not taken for an extension.
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  // "page", ".page", "page." and "-" all keep the JPEG set above.
  if (file == "-" || dot == std::string::npos || dot == 0 || dot + 1 == base.size()) return true;
  const std::string extension = base.substr(dot + 1);
  struct Known {
    const char* extension;
    ImageFormat format;
  };
  // Case does not matter: "Shot.PNG" is a PNG.
  for (const Known& known : {Known{"jpg", ImageFormat::Jpeg}, Known{"jpeg", ImageFormat::Jpeg},
                             Known{"png", ImageFormat::Png}, Known{"webp", ImageFormat::Webp},
                             Known{"pdf", ImageFormat::Pdf}})
    if (g_ascii_strcasecmp(extension.c_str(), known.extension) == 0) {
      out = known.format;
      return true;
    }
  // An unlisted extension such as ".gif" is refused, not saved as JPEG under a misleading name.
  error = "'" + file + "': brisvane-capture cannot write ." + extension +
          " files (it writes .jpg, .jpeg, .png, .webp and .pdf; --format F writes F under any name)";
  return false;
}

// Returns the message for the first option that does not fit, or an empty text when all do.
std::string FormatMismatch(ImageFormat format, const PageOptions& page) {
  const std::string as = std::string(" (the file is ") + Named(format) + ")";
  if (page.lossless && format != ImageFormat::Webp) return "--lossless is for WebP files" + as;
  if (page.transparent && format != ImageFormat::Png && format != ImageFormat::Webp)
    return "--transparent is for PNG and WebP files" + as;
  if (!page.paper.empty() && format != ImageFormat::Pdf) return "--paper is for PDF files" + as;
  if (format == ImageFormat::Pdf && page.viewport)
    return "--viewport makes an image of the window, not a PDF (--paper gives printed pages)";
  if (format == ImageFormat::Pdf && !page.selector.empty())
    return "--selector makes an image of an element, not a PDF";
  // Holds for every format; a PDF with either option has already returned above.
  if (page.viewport && !page.selector.empty())
    return "--viewport and --selector both say what of the page is saved: give one of them";
  return "";
}

}  // namespace brisvane::capture

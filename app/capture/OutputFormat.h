#pragma once

// What a FILE is written as, from --format or its name, and whether the
// page's options fit that format: both told before anything is loaded.

#include <string>

#include "app/capture/Options.h"
#include "snapshot/SnapshotToJpeg.h"

namespace brisvane::capture {

// `format` (--format: jpeg, png, webp, pdf) when given; else by FILE's
// extension, any letter case: .jpg and .jpeg JPEG, .png PNG, .webp WebP,
// .pdf PDF, none (or FILE -) JPEG. Another extension is refused (false,
// `error` set): the tool would write bytes the name does not promise.
bool FormatOf(const std::string& format, const std::string& file, ImageFormat& out, std::string& error);

// Why `page`'s options do not fit `format` (--lossless is WebP's, --paper
// a PDF's...); empty when they do.
std::string FormatMismatch(ImageFormat format, const PageOptions& page);

}  // namespace brisvane::capture

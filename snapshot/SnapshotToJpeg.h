#pragma once

#include <cstdint>
#include <string>

#include "snapshot/ViewObject.h"

namespace brisvane {

// Why a snapshot wrote no file.
enum class SnapshotFailure {
  None,           // the file was written
  NoSource,       // no drawing source was given: nothing written
  DrawFailed,     // the source could not draw itself
  TooLarge,       // beyond JPEG's 65500 pixels a side, or more than memory allows
  ZeroSize,       // a width or height of 0: there is no image to write
  EncoderError,   // libjpeg refused the image
  WriteFailed,    // the file or descriptor could not be created, written or renamed
};

struct SnapshotResult {
  SnapshotFailure failure = SnapshotFailure::None;
  std::string detail;  // the underlying error's text, for the user

  bool Written() const { return failure == SnapshotFailure::None; }
};

// Renders `browser` into a bitmap of the source size, stretches it to the
// target size and writes it as a JPEG of `quality` (0 counts as 1, above
// 100 as 100) to `fileName`. An existing file is replaced only when the new
// one is complete; on any failure it is left as it was. A side above
// JPEG's 65500 pixels, or bitmaps beyond the memory there is, are refused
// before anything is drawn (TooLarge). Never throws: every failure comes
// back as the result's reason.
SnapshotResult SnapshotToJpeg(IViewObject* browser, const std::string& fileName,
                              int sourceHeight, int sourceWidth,
                              int targetHeight, int targetWidth,
                              std::uint8_t quality);

// The same snapshot, its stream written to the open descriptor `fd`
// (standard output, say) instead of a file: every byte, or WriteFailed
// naming `name` when a write fails or falls short (a closed pipe, a full
// disk). Nothing is written unless the whole image was encoded. Never
// throws; `fd` is left open.
SnapshotResult SnapshotToJpegFd(IViewObject* browser, int fd, const std::string& name,
                                int sourceHeight, int sourceWidth,
                                int targetHeight, int targetWidth,
                                std::uint8_t quality);

}  // namespace brisvane

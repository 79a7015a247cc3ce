#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "snapshot/ViewObject.h"

namespace brisvane {

// Why a snapshot wrote no file.
enum class SnapshotFailure {
  None,           // the file was written
  NoSource,       // no drawing source was given: nothing written
  DrawFailed,     // the source could not draw itself
  TooLarge,       // beyond the image format's limits, or more than memory allows
  ZeroSize,       // a width or height of 0: there is no image to write
  EncoderError,   // libjpeg refused the image
  WriteFailed,    // the file or descriptor could not be created, written or renamed
  PngError,       // libpng refused the image
};

struct SnapshotResult {
  SnapshotFailure failure = SnapshotFailure::None;
  std::string detail;  // the underlying error's text, for the user

  bool Written() const { return failure == SnapshotFailure::None; }
};

// Draws `browser` as laid out now, from its top-left, over the source size
// and writes it as a JPEG of `quality` (0 counts as 1, above 100 as 100) to
// `fileName`: SnapshotArea's road, the rows encoded and written as they are
// drawn. The target size must be the source's: a page is drawn at its own
// size, and a stretch to another is refused (DrawFailed). An existing file
// is replaced only when the new one is complete; on any failure it is left
// as it was. A side above JPEG's 65500 pixels, or more memory than the
// drawing of a few rows takes, is refused before anything is drawn
// (TooLarge). Never throws: every failure comes back as the result's reason.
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

// What a page is written as. A PDF is no drawing: the engine prints it
// (app/PageSave.cc), and SnapshotArea refuses it.
enum class ImageFormat { Jpeg, Png, Webp, Pdf };

// The most rows, and columns, one image of `format` holds.
int MaxImageSide(ImageFormat format);

// Where a drawn area goes, and as what.
struct ImageOutput {
  ImageFormat format = ImageFormat::Jpeg;
  // The file, or for a JPEG or WebP in parts one file for each part, in
  // order.
  std::vector<std::string> files;
  // Written to instead of files when not -1, `name` naming it in messages:
  // a JPEG or WebP once it is whole, a PNG as it is encoded.
  int fd = -1;
  std::string name;
  std::uint8_t quality = 85;  // JPEG and lossy WebP
  bool lossless = false;      // WebP
  // PNG and WebP: the view's transparency kept (it must draw without a
  // background of its own), as alpha; else every pixel is opaque.
  bool alpha = false;
  // For a JPEG or WebP in parts: each part's first row of the image
  // (PartTops); empty for one image.
  std::vector<int> partTops;
  // Files that go when `files` are in place, as one with them: an earlier
  // save's parts beyond the last of these.
  std::vector<std::string> removed;
};

// Draws `area` of `view` (CSS pixels from the content's top-left) at
// `scale` image pixels a CSS pixel and writes it as `output` says, row by
// row as it is drawn: the memory it takes depends on the width, not the
// height. Files are replaced only once every one of them is complete, and
// all together with `removed`: on any failure none of the new ones stays
// and the old ones are as they were. A JPEG part above 65500 rows, a side beyond the format's limits or
// more memory than the drawing of a few rows takes is refused before
// anything is drawn. Never throws.
SnapshotResult SnapshotArea(IViewObject* view, const TRect& area, int scale, const ImageOutput& output);

}  // namespace brisvane

#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "snapshot/Bitmap.h"
#include "snapshot/JpegEncoder.h"

namespace brisvane {

// An image of 0 pixels wide or high: there is nothing a viewer could open.
class EJPEGEmptyImage : public std::runtime_error {
 public:
  explicit EJPEGEmptyImage(const std::string& what) : std::runtime_error(what) {}
};

// A JPEG image: a quality and its own copy of a bitmap's pixels, written
// through libjpeg. The copy is the bitmap's pixels themselves as long as
// nobody draws on the bitmap (the bitmap copies them first); each batch of
// rows is turned into 8-bit red, green and blue as it is encoded.
class TJPEGImage {
 public:
  // libjpeg's limit on each side.
  static constexpr int kMaxSide = TJPEGEncoder::kMaxSide;

  TJPEGImage() = default;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Kept as given; encoding reads 0 as 1 and anything above 100 as 100.
  void SetCompressionQuality(std::uint8_t quality) { quality_ = quality; }
  std::uint8_t CompressionQuality() const { return quality_; }

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Keeps the pixels of `bitmap` as they are now. Throws EBitmapTooLarge
  // when they cannot be had.
  void Assign(const TBitmap& bitmap);

  // Encodes the copy as a baseline JFIF stream. Throws EJPEGEmptyImage for
  // an empty image, EJPEGError when libjpeg fails.
  TJPEGStream Encode() const;

  // Encodes, then replaces `fileName` with the stream only once it is
  // completely written (see ReplaceFile.h); on failure the file is as it was.
  void SaveToFile(const std::string& fileName) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::uint8_t quality_ = 90;
  std::shared_ptr<const TBitmap::Store> pixels_;
};

}  // namespace brisvane

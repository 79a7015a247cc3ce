#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace brisvane {

class TBitmap;

// libjpeg refused the image; what() is libjpeg's own message.
class EJPEGError : public std::runtime_error {
 public:
  explicit EJPEGError(const std::string& what) : std::runtime_error(what) {}
};

// An image of 0 pixels wide or high: there is nothing a viewer could open.
class EJPEGEmptyImage : public std::runtime_error {
 public:
  explicit EJPEGEmptyImage(const std::string& what) : std::runtime_error(what) {}
};

// An encoded JPEG stream, in memory libjpeg allocated.
struct TJPEGStream {
  std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
  std::size_t size = 0;
};

// A JPEG image: a quality and its own 24-bit RGB copy of a bitmap, written
// through libjpeg.
class TJPEGImage {
 public:
  TJPEGImage() = default;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Kept as given; encoding reads 0 as 1 and anything above 100 as 100.
  void SetCompressionQuality(std::uint8_t quality) { quality_ = quality; }
  std::uint8_t CompressionQuality() const { return quality_; }

  int Width() const { return width_; }
  int Height() const { return height_; }

  // Takes a copy of `bitmap` as 8-bit red, green and blue per pixel.
  // Throws std::bad_alloc when the copy does not fit in memory.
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
  // width_ * 3 bytes a row, top row first
  std::unique_ptr<unsigned char, decltype(&std::free)> rgb_{nullptr, &std::free};
};

}  // namespace brisvane

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "snapshot/RowWriter.h"

namespace brisvane {

// libjpeg refused the image; what() is libjpeg's own message.
class EJPEGError : public std::runtime_error {
 public:
  explicit EJPEGError(const std::string& what) : std::runtime_error(what) {}
};

// An encoded JPEG stream, in memory libjpeg allocated.
struct TJPEGStream {
  std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
  std::size_t size = 0;
};

// One baseline JFIF stream of an image of a known size, encoded row by
// row from the top as the rows are handed in, so that the rows of a
// drawing still under way can be encoded while the rest is drawn. The
// stream does not depend on how the rows were handed in, nor on where its
// bytes go.
class TJPEGEncoder : public IRowWriter {
 public:
  // libjpeg's limit on each side (JPEG_MAX_DIMENSION).
  static constexpr int kMaxSide = 65500;

  // Starts the stream. `quality` below 1 counts as 1, above 100 as 100.
  // Throws EJPEGError when libjpeg refuses the size.
  TJPEGEncoder(int width, int height, int quality);
  // The same, the stream's bytes handed to `out` as they are encoded
  // rather than kept: the encoder then holds a few rows' worth. What `out`
  // throws comes out of Add or Finish, and the encoder stops.
  TJPEGEncoder(int width, int height, int quality, ByteSink out);
  ~TJPEGEncoder() override;
  TJPEGEncoder(const TJPEGEncoder&) = delete;
  TJPEGEncoder& operator=(const TJPEGEncoder&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // How many rows have been handed in.
  int Rows() const { return rows_; }

  // The next row: `width` 32-bit words 0xXXRRGGBB in native byte order
  // (cairo's RGB24). Throws EJPEGError when libjpeg fails (the encoder can
  // do nothing more then) and std::logic_error past the last row.
  void Add(const void* row) override;

  // Ends the stream once every row is in. Throws EJPEGError as Add does,
  // and std::logic_error while rows are missing. With a ByteSink the last
  // bytes go there and the stream returned is empty.
  TJPEGStream Finish();

  // libjpeg's side of it, plain data (JpegEncoder.cc).
  struct State;

 private:
  // Ends libjpeg's side and throws its error.
  [[noreturn]] void Fail();
  // Throws the error that stopped the encoder.
  [[noreturn]] void Refuse() const;
  // Hands what libjpeg wrote so far to out_.
  void Drain();

  int width_;
  int height_;
  int rows_ = 0;
  ByteSink out_;
  std::unique_ptr<State> state_;
};

}  // namespace brisvane

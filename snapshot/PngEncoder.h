#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "snapshot/RowWriter.h"

namespace brisvane {

// libpng refused the image; what() is libpng's own message.
class EPNGError : public std::runtime_error {
 public:
  explicit EPNGError(const std::string& what) : std::runtime_error(what) {}
};

// One PNG stream of an image of a known size, 8-bit RGB, or RGBA with
// `alpha`, encoded row by row from the top as the rows are handed in, its
// bytes handed to `out` as they come: the encoder holds a few rows' worth,
// whatever the height.
class TPNGEncoder : public IRowWriter {
 public:
  // PNG's limit on each side.
  static constexpr int kMaxSide = 0x7FFFFFFF;

  // Starts the stream; throws EPNGError when libpng refuses the size.
  // Rows are cairo's RGB24 words, or with `alpha` its ARGB32 ones
  // (premultiplied), written as straight RGBA.
  TPNGEncoder(int width, int height, ByteSink out, bool alpha = false);
  ~TPNGEncoder() override;
  TPNGEncoder(const TPNGEncoder&) = delete;
  TPNGEncoder& operator=(const TPNGEncoder&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Rows() const { return rows_; }

  // The next row, as IRowWriter has it. Throws EPNGError when libpng
  // fails, what `out` throws when the bytes cannot go there (the encoder
  // can do nothing more then either), std::logic_error past the last row.
  void Add(const void* row) override;

  // Ends the stream once every row is in; throws as Add does, and
  // std::logic_error while rows are missing.
  void Finish();

  // libpng's side of it, plain data (PngEncoder.cc).
  struct State;

 private:
  [[noreturn]] void Fail();
  void Drain();

  int width_;
  int height_;
  int rows_ = 0;
  bool alpha_;
  ByteSink out_;
  std::unique_ptr<State> state_;
};

}  // namespace brisvane

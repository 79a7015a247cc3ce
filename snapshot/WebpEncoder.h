#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "snapshot/RowWriter.h"

namespace brisvane {

// libwebp refused the image; what() says why in libwebp's terms.
class EWebPError : public std::runtime_error {
 public:
  explicit EWebPError(const std::string& what) : std::runtime_error(what) {}
};

// One WebP stream of an image of a known size, lossy at a quality or
// lossless, with or without alpha. WebP has no row-by-row encoder: the rows
// handed in are kept until the last one, and the whole picture is encoded
// at Finish, its bytes handed to `out` as libwebp writes them. The picture
// takes 4 bytes a pixel, and libwebp about as much again while it encodes
// (MemoryBytes).
class TWebPEncoder : public IRowWriter {
 public:
  // WebP's limit on each side (WEBP_MAX_DIMENSION).
  static constexpr int kMaxSide = 16383;

  // Rows are cairo's RGB24 words (0xXXRRGGBB, the top byte unused), or,
  // with `alpha`, its ARGB32 ones (premultiplied alpha in the top byte).
  // `quality` below 1 counts as 1, above 100 as 100; ignored when lossless.
  // Throws EWebPError for a size WebP cannot hold, or memory that cannot
  // be had for the picture.
  TWebPEncoder(int width, int height, int quality, bool lossless, bool alpha, ByteSink out);
  ~TWebPEncoder() override;
  TWebPEncoder(const TWebPEncoder&) = delete;
  TWebPEncoder& operator=(const TWebPEncoder&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Rows() const { return rows_; }

  // The next row; std::logic_error past the last one.
  void Add(const void* row) override;

  // Encodes the picture once every row is in: throws EWebPError when
  // libwebp fails, what `out` throws when the bytes cannot go there, and
  // std::logic_error while rows are missing.
  void Finish();

  // What an encoder of this size takes at most, about: the picture and
  // libwebp's own working memory.
  static std::uint64_t MemoryBytes(int width, int height, bool lossless);

  // libwebp's side of it (WebpEncoder.cc).
  struct State;

 private:
  int width_;
  int height_;
  int rows_ = 0;
  int quality_;
  bool lossless_;
  bool alpha_;
  ByteSink out_;
  std::unique_ptr<State> state_;
};

}  // namespace brisvane

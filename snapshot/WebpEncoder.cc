#include "snapshot/WebpEncoder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <webp/encode.h>

namespace brisvane {

namespace {

static_assert(TWebPEncoder::kMaxSide == WEBP_MAX_DIMENSION, "libwebp's limit on a side");

// Lossless at libwebp's middle effort: on a page of text 1330 x 16 000 it
// took 1.1 s and wrote 0.83 MB, where the fastest level wrote 1.6 MB in
// 0.7 s; lossy at quality 85 took 1.2 s for 1.5 MB.
constexpr int kLosslessLevel = 6;

const char* ErrorText(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_OK: return "no error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "not enough memory to encode the image";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "not enough memory for the encoded stream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "a missing parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "an invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "a size WebP cannot hold";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "the image's first partition is larger than 512 KB";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "a partition of the image is larger than 16 MB";
    case VP8_ENC_ERROR_BAD_WRITE: return "the stream could not be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the image is larger than WebP's 4 GB";
    case VP8_ENC_ERROR_USER_ABORT: return "the encoding was stopped";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "libwebp failed";
}

}  // namespace

struct TWebPEncoder::State {
  WebPPicture picture;
  bool allocated = false;
  // What the sink threw while libwebp wrote, thrown again once it returns:
  // nothing may be thrown through libwebp's own frames.
  std::exception_ptr sinkError;
  ByteSink* out = nullptr;
};

namespace {

int WriteStream(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* state = static_cast<TWebPEncoder::State*>(picture->custom_ptr);
  if (state->sinkError) return 0;
  try {
    if (*state->out) (*state->out)(data, size);
    return 1;
  } catch (...) {
    state->sinkError = std::current_exception();
    return 0;
  }
}

}  // namespace

TWebPEncoder::TWebPEncoder(int width, int height, int quality, bool lossless, bool alpha, ByteSink out)
    : width_(width),
      height_(height),
      quality_(std::clamp(quality, 1, 100)),
      lossless_(lossless),
      alpha_(alpha),
      out_(std::move(out)),
      state_(new State()) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    throw EWebPError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is beyond WebP's limit of " + std::to_string(kMaxSide) + " pixels a side");
  if (!WebPPictureInit(&state_->picture)) throw EWebPError("libwebp could not start");
  state_->picture.use_argb = 1;
  state_->picture.width = width;
  state_->picture.height = height;
  if (!WebPPictureAlloc(&state_->picture))
    throw EWebPError("not enough memory for a picture of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
  state_->allocated = true;
}

TWebPEncoder::~TWebPEncoder() {
  if (state_->allocated) WebPPictureFree(&state_->picture);
}

void TWebPEncoder::Add(const void* row) {
  if (rows_ >= height_) throw std::logic_error("more rows than the image has");
  std::uint32_t* to = state_->picture.argb + static_cast<std::size_t>(rows_) * state_->picture.argb_stride;
  std::memcpy(to, row, 4 * static_cast<std::size_t>(width_));
  if (alpha_)
    for (int x = 0; x < width_; ++x) to[x] = StraightArgb(to[x]);
  else
    for (int x = 0; x < width_; ++x) to[x] |= 0xFF000000u;
  ++rows_;
}

void TWebPEncoder::Finish() {
  if (rows_ < height_) throw std::logic_error("the image's rows are not all in");
  if (!state_->allocated) throw EWebPError("the stream is already finished");
  WebPConfig config;
  const bool ready = lossless_ ? WebPConfigInit(&config) && WebPConfigLosslessPreset(&config, kLosslessLevel)
                               : WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality_));
  if (!ready || !WebPValidateConfig(&config)) throw EWebPError("libwebp refused its configuration");
  WebPPicture& picture = state_->picture;
  picture.writer = WriteStream;
  picture.custom_ptr = state_.get();
  state_->out = &out_;
  const int encoded = WebPEncode(&config, &picture);
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  state_->allocated = false;
  if (state_->sinkError) std::rethrow_exception(state_->sinkError);
  if (!encoded) throw EWebPError(ErrorText(error));
}

std::uint64_t TWebPEncoder::MemoryBytes(int width, int height, bool lossless) {
  // Measured with cwebp on a page 1330 x 16 000: lossless level 6 peaked
  // at 18 bytes a pixel, lossy at 5 (the picture's 4 among them).
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(0, width)) * std::max(0, height);
  return pixels * (lossless ? 20 : 7);
}

}  // namespace brisvane

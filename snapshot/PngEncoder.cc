#include "snapshot/PngEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

namespace brisvane {

// Plain data, so that a longjmp out of libpng crosses no destructor.
struct TPNGEncoder::State {
  png_structp png;
  png_infop info;
  bool failed;
  bool finished;
  char message[200];
  // The bytes libpng wrote since they were last taken: malloc'ed, ours.
  unsigned char* buffer;
  std::size_t used;
  std::size_t capacity;
  unsigned char* row;  // one RGB row
};

namespace {

using State = TPNGEncoder::State;

// Fast compression: a page is mostly runs of one colour, which the fastest
// level packs nearly as tight, at a fraction of the time.
constexpr int kCompressionLevel = 1;

extern "C" void PngError(png_structp png, png_const_charp message) {
  auto* s = static_cast<State*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message ? message : "libpng failed");
  png_longjmp(png, 1);
}

// Warnings would go to stderr; nobody reads it.
extern "C" void PngWarning(png_structp, png_const_charp) {}

extern "C" void PngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  if (s->used + size > s->capacity) {
    std::size_t capacity = s->capacity ? s->capacity : 64 * 1024;
    while (capacity < s->used + size) capacity *= 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(s->buffer, capacity));
    if (!grown) png_error(png, "not enough memory for the PNG stream");
    s->buffer = grown;
    s->capacity = capacity;
  }
  std::memcpy(s->buffer + s->used, data, size);
  s->used += size;
}

extern "C" void PngFlush(png_structp) {}

bool Start(State* s, png_uint_32 width, png_uint_32 height, bool alpha) {
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, PngError, PngWarning);
  if (!s->png) {
    std::snprintf(s->message, sizeof s->message, "libpng could not start");
    return false;
  }
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    std::snprintf(s->message, sizeof s->message, "libpng could not start");
    return false;
  }
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, PngWrite, PngFlush);
  // A page may be far taller than libpng's default limit of a million rows.
  png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(s->png, s->info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(s->png, kCompressionLevel);
  png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(s->png, s->info);
  s->row = static_cast<unsigned char*>(
      png_malloc(s->png, static_cast<png_alloc_size_t>(width) * (alpha ? 4 : 3)));
  return true;
}

bool WriteRow(State* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_row(s->png, s->row);
  return true;
}

bool End(State* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, s->info);
  return true;
}

void Release(State* s) {
  if (s->png) {
    if (s->row) png_free(s->png, s->row);
    s->row = nullptr;
    png_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
  }
  s->png = nullptr;
  s->info = nullptr;
}

}  // namespace

TPNGEncoder::TPNGEncoder(int width, int height, ByteSink out, bool alpha)
    : width_(width), height_(height), alpha_(alpha), out_(std::move(out)), state_(new State()) {
  if (width <= 0 || height <= 0) {
    std::snprintf(state_->message, sizeof state_->message,
                  "an image of %d x %d pixels has nothing to encode", width, height);
    Fail();
  }
  if (!Start(state_.get(), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), alpha))
    Fail();
}

TPNGEncoder::~TPNGEncoder() {
  Release(state_.get());
  std::free(state_->buffer);
}

void TPNGEncoder::Fail() {
  state_->failed = true;
  Release(state_.get());
  throw EPNGError(state_->message[0] ? state_->message : "the PNG encoder failed");
}

void TPNGEncoder::Drain() {
  State* s = state_.get();
  if (s->used == 0) return;
  // Taken a good batch at a time: a row's bytes are few.
  try {
    if (out_) out_(s->buffer, s->used);
  } catch (...) {
    std::snprintf(s->message, sizeof s->message, "the stream could not be written");
    s->failed = true;
    Release(s);
    throw;
  }
  s->used = 0;
}

void TPNGEncoder::Add(const void* row) {
  State* s = state_.get();
  if (s->failed || s->finished) throw EPNGError(s->message[0] ? s->message : "the stream is already finished");
  if (rows_ >= height_) throw std::logic_error("more rows than the image has");
  if (alpha_)
    ToRgba(static_cast<const unsigned char*>(row), s->row, static_cast<unsigned>(width_));
  else
    ToRgb(static_cast<const unsigned char*>(row), s->row, static_cast<unsigned>(width_));
  if (!WriteRow(s)) Fail();
  ++rows_;
  if (s->used >= 256 * 1024) Drain();
}

void TPNGEncoder::Finish() {
  State* s = state_.get();
  if (s->failed || s->finished) throw EPNGError(s->message[0] ? s->message : "the stream is already finished");
  if (rows_ < height_) throw std::logic_error("the image's rows are not all in");
  if (!End(s)) Fail();
  Release(s);
  Drain();
  s->finished = true;
  std::snprintf(s->message, sizeof s->message, "the stream is already finished");
}

}  // namespace brisvane

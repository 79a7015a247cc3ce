#include "snapshot/JpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstddef>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace brisvane {

namespace {

static_assert(TJPEGEncoder::kMaxSide == JPEG_MAX_DIMENSION, "libjpeg's limit on a side");

// How often what libjpeg wrote is handed on, in rows.
constexpr int kBatchRows = 16;

// libjpeg-turbo reads cairo's RGB24 words as they lie in memory, the unused
// byte skipped: blue, green, red, unused on a little-endian machine. Its
// conversion to YCbCr is the one it makes of 24-bit RGB, so the stream is
// the same as from the same pixels in RGB (cjpeg's), without a copy of them.
#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's extended colour spaces are needed"
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr J_COLOR_SPACE kNativeWords = JCS_EXT_BGRX;
#else
constexpr J_COLOR_SPACE kNativeWords = JCS_EXT_XRGB;
#endif

// libjpeg's error_exit must not return: it jumps back into whichever call
// below was running, with the library's message kept here.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings would go to stderr; a desktop program has no one reading it.
extern "C" void OutputMessage(j_common_ptr) {}

}  // namespace

// Plain data, so that a longjmp out of libjpeg crosses no destructor.
struct TJPEGEncoder::State {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  // The destination: a buffer of ours that grows as libjpeg fills it, from
  // which the bytes are taken between calls when they go elsewhere.
  jpeg_destination_mgr dest;
  bool created;  // cinfo holds libjpeg's objects, to be destroyed
  bool failed;
  unsigned char* buffer;  // malloc'ed, ours to free
  std::size_t capacity;
  int batched;  // rows handed to libjpeg since its bytes were last taken
};

namespace {

using State = TJPEGEncoder::State;

// The first buffer; it doubles as libjpeg fills it, and where the bytes are
// taken away between calls it stays about as large as a batch's stream.
constexpr std::size_t kFirstBuffer = 64 * 1024;

State* StateOf(j_compress_ptr cinfo) {
  return reinterpret_cast<State*>(reinterpret_cast<char*>(cinfo) - offsetof(State, cinfo));
}

extern "C" void InitDestination(j_compress_ptr cinfo) {
  State* s = StateOf(cinfo);
  if (!s->buffer) {
    s->buffer = static_cast<unsigned char*>(std::malloc(kFirstBuffer));
    if (!s->buffer) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    s->capacity = kFirstBuffer;
  }
  s->dest.next_output_byte = s->buffer;
  s->dest.free_in_buffer = s->capacity;
}

// The buffer is full: twice as large, the bytes kept.
extern "C" boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  State* s = StateOf(cinfo);
  auto* grown = static_cast<unsigned char*>(std::realloc(s->buffer, 2 * s->capacity));
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  s->buffer = grown;
  s->dest.next_output_byte = grown + s->capacity;
  s->dest.free_in_buffer = s->capacity;
  s->capacity *= 2;
  return TRUE;
}

extern "C" void TermDestination(j_compress_ptr) {}

std::size_t Used(const State* s) { return s->capacity - s->dest.free_in_buffer; }

// Each step is plain C, returning false with the message kept when libjpeg
// failed.

bool Start(State* s, JDIMENSION width, JDIMENSION height, int quality) {
  s->cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = ErrorExit;
  s->err.pub.output_message = OutputMessage;
  if (setjmp(s->err.jump)) return false;

  // 1. Compression object, 2. destination: memory of ours that grows.
  jpeg_create_compress(&s->cinfo);
  s->created = true;
  s->dest.init_destination = InitDestination;
  s->dest.empty_output_buffer = EmptyOutputBuffer;
  s->dest.term_destination = TermDestination;
  s->cinfo.dest = &s->dest;

  // 3. Image parameters.
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  s->cinfo.input_components = 4;
  s->cinfo.in_color_space = kNativeWords;

  // 4. Defaults: YCbCr, 2x2 luminance sampling, standard Huffman tables.
  jpeg_set_defaults(&s->cinfo);

  // 5. Quality with baseline tables, and the floating-point DCT.
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  s->cinfo.dct_method = JDCT_FLOAT;

  // 6. Start, writing all tables.
  jpeg_start_compress(&s->cinfo, TRUE);
  return true;
}

// libjpeg converts the row into its own buffers during the call: it is
// not kept.
bool WriteRow(State* s, const void* row) {
  if (setjmp(s->err.jump)) return false;
  JSAMPROW rows[1] = {static_cast<JSAMPROW>(const_cast<void*>(row))};
  jpeg_write_scanlines(&s->cinfo, rows, 1);
  ++s->batched;
  return true;
}

// Flushes the stream into the buffer.
bool End(State* s) {
  if (setjmp(s->err.jump)) return false;
  jpeg_finish_compress(&s->cinfo);
  return true;
}

// Lets go of libjpeg's objects; the buffer, if any, stays for the caller.
void Release(State* s) {
  if (s->created) jpeg_destroy_compress(&s->cinfo);
  s->created = false;
}

}  // namespace

TJPEGEncoder::TJPEGEncoder(int width, int height, int quality)
    : TJPEGEncoder(width, height, quality, nullptr) {}

TJPEGEncoder::TJPEGEncoder(int width, int height, int quality, ByteSink out)
    : width_(width), height_(height), out_(std::move(out)), state_(new State()) {
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  if (width <= 0 || height <= 0) {
    std::snprintf(state_->err.message, sizeof state_->err.message,
                  "an image of %d x %d pixels has nothing to encode", width, height);
    Fail();
  }
  if (!Start(state_.get(), static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height),
             quality))
    Fail();
}

TJPEGEncoder::~TJPEGEncoder() {
  Release(state_.get());
  std::free(state_->buffer);
}

void TJPEGEncoder::Fail() {
  State* s = state_.get();
  s->failed = true;
  Release(s);
  std::free(s->buffer);
  s->buffer = nullptr;
  Refuse();
}

void TJPEGEncoder::Refuse() const {
  const char* message = state_->err.message;
  throw EJPEGError(message[0] ? message : "the JPEG encoder failed");
}

void TJPEGEncoder::Drain() {
  State* s = state_.get();
  if (!out_ || Used(s) == 0) return;
  try {
    out_(s->buffer, Used(s));
  } catch (...) {
    std::snprintf(s->err.message, sizeof s->err.message, "the stream could not be written");
    s->failed = true;
    Release(s);
    throw;
  }
  s->dest.next_output_byte = s->buffer;
  s->dest.free_in_buffer = s->capacity;
}

void TJPEGEncoder::Add(const void* row) {
  State* s = state_.get();
  if (s->failed) Refuse();
  if (rows_ >= height_) throw std::logic_error("more rows than the image has");
  if (!WriteRow(s, row)) Fail();
  ++rows_;
  if (s->batched == kBatchRows || rows_ == height_) {
    s->batched = 0;
    Drain();
  }
}

TJPEGStream TJPEGEncoder::Finish() {
  State* s = state_.get();
  if (s->failed) Refuse();
  if (rows_ < height_) throw std::logic_error("the image's rows are not all in");
  if (!End(s)) Fail();
  Release(s);
  Drain();
  TJPEGStream stream;
  if (!out_) {
    stream.size = Used(s);
    stream.data.reset(s->buffer);
    s->buffer = nullptr;
  }
  s->failed = true;  // finished: nothing more to add
  std::snprintf(s->err.message, sizeof s->err.message, "the stream is already finished");
  return stream;
}

}  // namespace brisvane

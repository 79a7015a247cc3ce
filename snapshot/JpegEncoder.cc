#include "snapshot/JpegEncoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brisvane {

namespace {

static_assert(TJPEGEncoder::kMaxSide == JPEG_MAX_DIMENSION, "libjpeg's limit on a side");

// Rows turned into RGB and handed to libjpeg at a time.
constexpr int kBatchRows = 16;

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

// True red, green and blue from native-endian words, whatever the byte
// order in memory; the unused top byte is dropped.
void ToRgbPlain(const unsigned char* from, unsigned char* to, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, from + 4 * x, 4);
    to[3 * x + 0] = static_cast<unsigned char>(pixel >> 16);
    to[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
    to[3 * x + 2] = static_cast<unsigned char>(pixel);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same on x86 (little-endian: blue, green, red, unused in memory), four
// pixels a shuffle: the plain loop took a tenth of a tall page's encoding.
__attribute__((target("ssse3"))) void ToRgbShuffled(const unsigned char* from, unsigned char* to,
                                                    JDIMENSION width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  JDIMENSION x = 0;
  // Each store writes 16 bytes of which 12 count; the next one overwrites
  // the rest, and the last ones leave room for them in the row.
  for (; x + 6 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm_shuffle_epi8(four, order));
  }
  ToRgbPlain(from + 4 * x, to + 3 * x, width - x);
}

void ToRgb(const unsigned char* from, unsigned char* to, JDIMENSION width) {
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle)
    ToRgbShuffled(from, to, width);
  else
    ToRgbPlain(from, to, width);
}
#else
void ToRgb(const unsigned char* from, unsigned char* to, JDIMENSION width) { ToRgbPlain(from, to, width); }
#endif

}  // namespace

// Plain data, so that a longjmp out of libjpeg crosses no destructor.
struct TJPEGEncoder::State {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  bool created;         // cinfo holds libjpeg's objects, to be destroyed
  bool destinationSet;  // ... and a destination whose buffer is ours to free
  bool failed;
  unsigned char* buffer;
  unsigned long size;
  JSAMPARRAY batch;  // rows in libjpeg's pool, freed with cinfo
  int batched;
};

namespace {

using State = TJPEGEncoder::State;

// Each step is plain C, returning false with the message kept when libjpeg
// failed.

bool Start(State* s, JDIMENSION width, JDIMENSION height, int quality) {
  s->cinfo.err = jpeg_std_error(&s->err.pub);
  s->err.pub.error_exit = ErrorExit;
  s->err.pub.output_message = OutputMessage;
  if (setjmp(s->err.jump)) return false;

  // 1. Compression object, 2. destination: memory libjpeg allocates and grows.
  jpeg_create_compress(&s->cinfo);
  s->created = true;
  jpeg_mem_dest(&s->cinfo, &s->buffer, &s->size);
  s->destinationSet = true;

  // 3. Image parameters.
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  s->cinfo.input_components = 3;
  s->cinfo.in_color_space = JCS_RGB;

  // 4. Defaults: YCbCr, 2x2 luminance sampling, standard Huffman tables.
  jpeg_set_defaults(&s->cinfo);

  // 5. Quality with baseline tables, and the floating-point DCT.
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  s->cinfo.dct_method = JDCT_FLOAT;

  // 6. Start, writing all tables.
  jpeg_start_compress(&s->cinfo, TRUE);

  // 24-bit RGB rows from libjpeg's pool: its own error if they cannot be had.
  s->batch = (*s->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s->cinfo),
                                           JPOOL_IMAGE, width * 3, kBatchRows);
  return true;
}

bool WriteBatch(State* s) {
  if (setjmp(s->err.jump)) return false;
  jpeg_write_scanlines(&s->cinfo, s->batch, static_cast<JDIMENSION>(s->batched));
  s->batched = 0;
  return true;
}

// Flushes the stream; the buffer and its size are set from here on.
bool End(State* s) {
  if (setjmp(s->err.jump)) return false;
  jpeg_finish_compress(&s->cinfo);
  s->destinationSet = false;  // finishing handed the buffer over
  return true;
}

// Lets go of libjpeg's objects; the buffer, if any, stays for the caller.
void Release(State* s) {
  // jpeg_mem_dest hands its buffer over only at the end; a grown buffer
  // has replaced the first one meanwhile.
  if (s->destinationSet) (*s->cinfo.dest->term_destination)(&s->cinfo);
  s->destinationSet = false;
  if (s->created) jpeg_destroy_compress(&s->cinfo);
  s->created = false;
}

}  // namespace

TJPEGEncoder::TJPEGEncoder(int width, int height, int quality)
    : width_(width), height_(height), state_(new State()) {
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

void TJPEGEncoder::Add(const void* row) {
  State* s = state_.get();
  if (s->failed) Refuse();
  if (rows_ >= height_) throw std::logic_error("more rows than the image has");
  ToRgb(static_cast<const unsigned char*>(row), s->batch[s->batched++],
        static_cast<JDIMENSION>(width_));
  ++rows_;
  if ((s->batched == kBatchRows || rows_ == height_) && !WriteBatch(s)) Fail();
}

TJPEGStream TJPEGEncoder::Finish() {
  State* s = state_.get();
  if (s->failed) Refuse();
  if (rows_ < height_) throw std::logic_error("the image's rows are not all in");
  if (!End(s)) Fail();
  Release(s);
  TJPEGStream stream;
  stream.data.reset(s->buffer);
  stream.size = s->size;
  s->buffer = nullptr;
  s->failed = true;  // finished: nothing more to add
  std::snprintf(s->err.message, sizeof s->err.message, "the stream is already finished");
  return stream;
}

}  // namespace brisvane

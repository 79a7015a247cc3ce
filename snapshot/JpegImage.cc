#include "snapshot/JpegImage.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "snapshot/PixelStore.h"
#include "snapshot/ReplaceFile.h"

namespace brisvane {

namespace {

// libjpeg's error_exit must not return: it jumps back into EncodeRgb with
// the library's message kept here.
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

constexpr int kRowsPerCall = 16;

static_assert(TJPEGImage::kMaxSide == JPEG_MAX_DIMENSION, "libjpeg's limit on a side");

// The pixels to encode: rows of 32-bit words 0xXXRRGGBB, one stride apart.
struct Source {
  const unsigned char* pixels;
  std::size_t stride;
};

// True red, green and blue from native-endian words, whatever the byte
// order in memory; the unused top byte is dropped.
void ToRgb(const unsigned char* from, unsigned char* to, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, from + 4 * x, 4);
    to[3 * x + 0] = static_cast<unsigned char>(pixel >> 16);
    to[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
    to[3 * x + 2] = static_cast<unsigned char>(pixel);
  }
}

// Plain C on purpose: a longjmp must not cross an object with a destructor.
// On return *out holds libjpeg's buffer (also after a failure), which the
// caller frees. Returns false with `message` filled when libjpeg failed.
bool EncodePixels(const Source& source, JDIMENSION width, JDIMENSION height, int quality,
                  unsigned char** out, unsigned long* outSize, char* message) {
  jpeg_compress_struct cinfo;
  ErrorManager err;

  // 1. Error manager: libjpeg's default one ends the process.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = OutputMessage;
  err.message[0] = '\0';
  volatile bool destinationSet = false;
  if (setjmp(err.jump)) {
    // Hand back the buffer in use: jpeg_mem_dest reports it only from
    // term_destination, and a grown buffer has replaced the first one.
    if (destinationSet) (*cinfo.dest->term_destination)(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }

  // 2. Compression object.
  jpeg_create_compress(&cinfo);

  // 3. Destination: memory that libjpeg allocates and grows.
  jpeg_mem_dest(&cinfo, out, outSize);
  destinationSet = true;

  // 4. Image parameters.
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;

  // 5. Defaults: YCbCr, 2x2 luminance sampling, standard Huffman tables.
  jpeg_set_defaults(&cinfo);

  // 6. Quality with baseline tables, and the floating-point DCT.
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.dct_method = JDCT_FLOAT;

  // 7. Start, writing all tables.
  jpeg_start_compress(&cinfo, TRUE);

  // 8. Rows, top to bottom, a batch at a time turned into 24-bit RGB in
  //    rows from libjpeg's pool: its own error if they cannot be had, and
  //    freed with the compression object.
  JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               width * 3, kRowsPerCall);
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION count = cinfo.image_height - cinfo.next_scanline;
    if (count > kRowsPerCall) count = kRowsPerCall;
    for (JDIMENSION i = 0; i < count; ++i)
      ToRgb(source.pixels + (cinfo.next_scanline + i) * source.stride, rows[i], width);
    jpeg_write_scanlines(&cinfo, rows, count);
  }

  // 9. Finish: flushes the stream and sets *out and *outSize.
  jpeg_finish_compress(&cinfo);

  // 10. Release the compression object.
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

void TJPEGImage::Assign(const TBitmap& bitmap) {
  pixels_ = bitmap.Share();
  width_ = pixels_ ? pixels_->Width() : 0;
  height_ = pixels_ ? pixels_->Height() : 0;
}

TJPEGStream TJPEGImage::Encode() const {
  if (width_ <= 0 || height_ <= 0 || !pixels_)
    throw EJPEGEmptyImage("an image of " + std::to_string(width_) + " x " +
                          std::to_string(height_) + " pixels has nothing to encode");

  int quality = quality_;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;

  const Source source{pixels_->Row(0), pixels_->Stride()};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = "";
  const bool ok = EncodePixels(source, static_cast<JDIMENSION>(width_),
                               static_cast<JDIMENSION>(height_), quality, &buffer, &size, message);
  TJPEGStream stream;
  stream.data.reset(buffer);
  stream.size = size;
  if (!ok) throw EJPEGError(message[0] ? message : "the JPEG encoder failed");
  return stream;
}

void TJPEGImage::SaveToFile(const std::string& fileName) const {
  const TJPEGStream stream = Encode();
  ReplaceFile(fileName, stream.data.get(), stream.size);
}

}  // namespace brisvane

#include "snapshot/JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "snapshot/Bitmap.h"
#include "snapshot/PixelMemory.h"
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

// Plain C on purpose: a longjmp must not cross an object with a destructor.
// On return *out holds libjpeg's buffer (also after a failure), which the
// caller frees. Returns false with `message` filled when libjpeg failed.
bool EncodeRgb(const unsigned char* rgb, JDIMENSION width, JDIMENSION height, int quality,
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

  // 8. Rows, top to bottom.
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  JSAMPROW rows[kRowsPerCall];
  while (cinfo.next_scanline < cinfo.image_height) {
    JDIMENSION count = cinfo.image_height - cinfo.next_scanline;
    if (count > kRowsPerCall) count = kRowsPerCall;
    for (JDIMENSION i = 0; i < count; ++i)
      rows[i] = const_cast<JSAMPROW>(rgb + (cinfo.next_scanline + i) * stride);
    jpeg_write_scanlines(&cinfo, rows, count);
  }

  // 9. Finish: flushes the stream and sets *out and *outSize.
  jpeg_finish_compress(&cinfo);

  // 10. Release the compression object.
  jpeg_destroy_compress(&cinfo);
  return true;
}

std::unique_ptr<unsigned char, decltype(&std::free)> AllocateCopy(std::size_t bytes) {
  void* memory = AllocatePixelMemory(bytes);
  if (!memory) throw std::bad_alloc();
  return {static_cast<unsigned char*>(memory), &std::free};
}

}  // namespace

void TJPEGImage::Assign(const TBitmap& bitmap) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  auto surface = bitmap.Surface();
  if (!surface || width <= 0 || height <= 0) {
    rgb_.reset();
    width_ = height_ = 0;
    return;
  }

  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  auto rgb = AllocateCopy(rowBytes * static_cast<std::size_t>(height));

  surface->flush();
  const unsigned char* data = surface->get_data();
  const std::size_t stride = static_cast<std::size_t>(surface->get_stride());
  for (int y = 0; y < height; ++y) {
    // A pixel is one native-endian 32-bit word 0xXXRRGGBB, whatever the
    // byte order in memory; the unused top byte is dropped.
    const unsigned char* src = data + y * stride;
    unsigned char* dst = rgb.get() + y * rowBytes;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel;
      std::memcpy(&pixel, src + 4 * x, 4);
      dst[3 * x + 0] = static_cast<unsigned char>(pixel >> 16);
      dst[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
      dst[3 * x + 2] = static_cast<unsigned char>(pixel);
    }
  }

  rgb_ = std::move(rgb);
  width_ = width;
  height_ = height;
}

TJPEGStream TJPEGImage::Encode() const {
  if (width_ <= 0 || height_ <= 0 || !rgb_)
    throw EJPEGEmptyImage("an image of " + std::to_string(width_) + " x " +
                          std::to_string(height_) + " pixels has nothing to encode");

  int quality = quality_;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = "";
  const bool ok = EncodeRgb(rgb_.get(), static_cast<JDIMENSION>(width_),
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

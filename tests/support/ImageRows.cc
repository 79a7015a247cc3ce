#include "tests/support/ImageRows.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace brisvane::test {

namespace {

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void LeaveJpeg(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

using RowFn = std::function<void(int, const unsigned char*)>;

// Neither function below holds an object with a destructor: libjpeg and
// libpng leave by longjmp.
bool JpegRows(std::FILE* file, ImageRows* out, const RowFn* row, char* message, unsigned char** buffer) {
  jpeg_decompress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = LeaveJpeg;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, 200, "%s", error.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->channels = cinfo.num_components;
  *buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(out->width) * 3));
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW rows[1] = {*buffer};
    jpeg_read_scanlines(&cinfo, rows, 1);
    (*row)(y, *buffer);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

extern "C" void LeavePng(png_structp png, png_const_charp text) {
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), 200, "%s", text);
  png_longjmp(png, 1);
}

bool PngRows(std::FILE* file, ImageRows* out, const RowFn* row, char* message, unsigned char** buffer) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, message, LeavePng, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_init_io(png, file);
  png_read_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  out->channels = png_get_channels(png, info);
  if (out->channels != 3 || png_get_bit_depth(png, info) != 8 ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    std::snprintf(message, 200, "not 8-bit RGB without interlacing (%d channels)", out->channels);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(out->width) * 3));
  for (int y = 0; y < out->height; ++y) {
    png_read_row(png, *buffer, nullptr);
    (*row)(y, *buffer);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

ImageRows ReadImageRows(const std::string& path, const RowFn& row) {
  ImageRows image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    image.error = "cannot open " + path;
    return image;
  }
  unsigned char magic[8] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file);
  std::rewind(file);
  char message[200] = "";
  unsigned char* buffer = nullptr;
  if (got == sizeof magic && png_sig_cmp(magic, 0, sizeof magic) == 0) {
    image.format = "PNG";
    image.ok = PngRows(file, &image, &row, message, &buffer);
  } else {
    image.format = "JPEG";
    image.ok = JpegRows(file, &image, &row, message, &buffer);
  }
  std::free(buffer);
  std::fclose(file);
  if (!image.ok) image.error = message[0] ? message : "cannot read " + path;
  return image;
}

RgbaImage ReadPngRgba(const std::string& path) {
  RgbaImage out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    out.error = image.message;
    return out;
  }
  out.fileHasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    out.error = image.message;
    png_image_free(&image);
    return out;
  }
  out.ok = true;
  return out;
}

}  // namespace brisvane::test

#include "tests/support/JpegFile.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

#include "tests/support/Files.h"

namespace brisvane::test {

namespace {

struct DecodeError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void LeaveOnError(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<DecodeError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// libjpeg leaves by longjmp from any of its calls: this frame holds no
// object with a destructor, `out` lives in the caller's.
bool DecodeInto(const unsigned char* data, std::size_t size, JpegFile* out, char* message) {
  jpeg_decompress_struct cinfo;
  DecodeError error;
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = LeaveOnError;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", error.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  for (const JQUANT_TBL* table : cinfo.quant_tbl_ptrs) {
    if (!table) continue;
    out->quantTables.emplace_back();
    for (int i = 0; i < DCTSIZE2; ++i) out->quantTables.back()[i] = table->quantval[i];
  }
  out->components = cinfo.num_components;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  const std::size_t stride = std::size_t(cinfo.output_width) * 3;
  out->rgb.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out->rgb.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

JpegFile DecodeJpeg(const unsigned char* data, std::size_t size) {
  JpegFile image;
  char message[JMSG_LENGTH_MAX] = "";
  image.ok = DecodeInto(data, size, &image, message);
  if (image.ok) return image;
  // Nothing half read: a test must not look at pixels that are not there.
  JpegFile failed;
  failed.error = message;
  return failed;
}

JpegFile ReadJpeg(const std::string& path) {
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::runtime_error& e) {
    JpegFile failed;
    failed.error = e.what();
    return failed;
  }
  return DecodeJpeg(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace brisvane::test

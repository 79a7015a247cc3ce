#include "SnapshotTestSupport.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brisvane::test {

namespace fs = std::filesystem;

void PatternView::Draw(TBitmap& target, const TRect& bounds) {
  ++draws;
  lastBounds = bounds;
  const int right = std::min(bounds.Right, target.Width());
  const int bottom = std::min(bounds.Bottom, target.Height());
  for (int y = std::max(bounds.Top, 0); y < bottom; ++y)
    for (int x = std::max(bounds.Left, 0); x < right; ++x) SetPixel(target, x, y, PatternAt(x, y));
}

Rgb PixelAt(const TBitmap& bitmap, int x, int y) {
  auto surface = bitmap.Surface();
  surface->flush();
  std::uint32_t word;
  std::memcpy(&word, surface->get_data() + y * surface->get_stride() + 4 * x, 4);
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word)};
}

void SetPixel(TBitmap& bitmap, int x, int y, Rgb c) {
  auto surface = bitmap.Surface();
  surface->flush();
  const std::uint32_t word = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  std::memcpy(surface->get_data() + y * surface->get_stride() + 4 * x, &word, 4);
  surface->mark_dirty();
}

TempDir::TempDir() {
  char pattern[] = "/tmp/brisvane-snapshot-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::set<std::string> TempDir::Names() const {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename());
  return names;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void WritePpm(const std::string& path, int width, int height,
              const std::function<Rgb(int, int)>& pixel) {
  std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      data += static_cast<char>(c.r);
      data += static_cast<char>(c.g);
      data += static_cast<char>(c.b);
    }
  WriteBytes(path, data);
}

namespace {

struct DecodeError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

extern "C" void DecodeErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<DecodeError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// No C++ objects here: libjpeg may longjmp out of any call.
bool DecodeC(const unsigned char* data, unsigned long size, unsigned char* pixels,
             std::size_t capacity, int* width, int* height, int* components, char* message) {
  jpeg_decompress_struct cinfo;
  DecodeError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = DecodeErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  *width = static_cast<int>(cinfo.image_width);
  *height = static_cast<int>(cinfo.image_height);
  *components = cinfo.num_components;
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = static_cast<std::size_t>(cinfo.output_width) * 3;
  if (pixels && stride * cinfo.output_height <= capacity) {
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels + cinfo.output_scanline * stride;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
  }
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

DecodedJpeg DecodeJpeg(const std::vector<unsigned char>& bytes) {
  DecodedJpeg result;
  char message[JMSG_LENGTH_MAX] = "";
  // First the header for the size, then the pixels.
  if (!DecodeC(bytes.data(), bytes.size(), nullptr, 0, &result.width, &result.height,
               &result.components, message)) {
    result.error = message;
    return result;
  }
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height * 3);
  result.ok = DecodeC(bytes.data(), bytes.size(), result.pixels.data(), result.pixels.size(),
                      &result.width, &result.height, &result.components, message);
  result.error = message;
  return result;
}

long VirtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      long kb = 0;
      status >> kb;
      return kb * 1024;
    }
  }
  return -1;
}

std::string FindCjpeg() {
  const std::string configured = BRISVANE_CJPEG;
  if (!configured.empty() && ::access(configured.c_str(), X_OK) == 0) return configured;
  for (const char* candidate : {"/usr/bin/cjpeg", "/usr/local/bin/cjpeg"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return {};
}

bool RunCjpeg(const std::string& cjpeg, int quality, const std::string& ppm, const std::string& out) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const std::string q = std::to_string(quality);
    ::execl(cjpeg.c_str(), cjpeg.c_str(), "-dct", "float", "-baseline", "-quality", q.c_str(),
            "-outfile", out.c_str(), ppm.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brisvane::test

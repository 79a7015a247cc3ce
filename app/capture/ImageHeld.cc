#include "app/capture/ImageHeld.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace brisvane::capture {

// JPEG starts with SOI and ends with EOI; PNG starts with its signature and
// ends with its IEND chunk; WebP is a RIFF file as long as its header says;
// PDF starts with "%PDF-" and ends with "%%EOF" (and a line end).
Held WhatIsHeld(const std::string& path) {
  static const std::string kJpegStart("\xff\xd8", 2), kJpegEnd("\xff\xd9", 2);
  static const std::string kPngStart("\x89PNG\r\n\x1a\n", 8);
  static const std::string kPngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  static const std::string kRiff("RIFF", 4), kPdfStart("%PDF-", 5), kPdfEnd("%%EOF", 5);
  // Not opened for reading when it is no file (a FIFO would block).
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Held::Nothing;
  if (!S_ISREG(st.st_mode)) return Held::Other;
  if (st.st_size == 0) return Held::Cut;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Held::Other;
  char head[12] = {}, tail[16] = {};
  const ssize_t headBytes = pread(fd, head, sizeof head, 0);
  const off_t tailAt = st.st_size > 16 ? st.st_size - 16 : 0;
  const ssize_t tailBytes = pread(fd, tail, sizeof tail, tailAt);
  close(fd);
  if (headBytes <= 0 || tailBytes <= 0) return Held::Other;
  const std::string start(head, static_cast<std::size_t>(headBytes));
  const std::string end(tail, static_cast<std::size_t>(tailBytes));
  // As far as the file goes, it starts as `mark` does.
  auto startsAs = [&](const std::string& mark) {
    const std::size_t n = std::min(start.size(), mark.size());
    return start.compare(0, n, mark, 0, n) == 0;
  };
  auto endsAs = [&](const std::string& mark) {
    return end.size() >= mark.size() && end.compare(end.size() - mark.size(), mark.size(), mark) == 0;
  };
  if (startsAs(kJpegStart)) return st.st_size >= 4 && endsAs(kJpegEnd) ? Held::Whole : Held::Cut;
  if (startsAs(kPngStart)) return start.size() >= 8 && endsAs(kPngEnd) ? Held::Whole : Held::Cut;
  if (startsAs(kRiff)) {
    if (start.size() < 12) return Held::Cut;
    const auto byte = [&](int i) { return static_cast<unsigned long long>(static_cast<unsigned char>(start[i])); };
    const unsigned long long riff = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    if (start.compare(8, 4, "WEBP") != 0) return Held::Other;
    return static_cast<unsigned long long>(st.st_size) == riff + 8 ? Held::Whole : Held::Cut;
  }
  if (startsAs(kPdfStart)) {
    std::string last = end;
    while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
    return last.size() >= 5 && last.compare(last.size() - 5, 5, kPdfEnd) == 0 ? Held::Whole : Held::Cut;
  }
  return Held::Other;
}

}  // namespace brisvane::capture

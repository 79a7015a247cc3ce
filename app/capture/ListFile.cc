#include "app/capture/ListFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace brisvane::capture {

namespace {

bool Blank(const std::string& line) {
  return line.find_first_not_of(" \t\v\f\r") == std::string::npos;
}

bool Comment(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\v\f\r");
  return first != std::string::npos && line[first] == '#';
}

ListEntry ParseLine(int number, std::string line) {
  ListEntry entry;
  entry.line = number;
  // A list written on Windows ends its lines in "\r\n".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto tab = line.find('\t');
  const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
  const auto end = second == std::string::npos ? line.size() : second;
  if (tab == std::string::npos) {
    entry.error = "bad line: no tab between the URL and the OUTPUT file";
  } else if (second != std::string::npos && line.find('\t', second + 1) != std::string::npos) {
    entry.error = "bad line: more than two tabs (URL<TAB>OUTPUT<TAB>OPTIONS expected)";
  } else if (tab == 0) {
    entry.error = "bad line: no URL before the tab";
  } else if (tab + 1 == end) {
    entry.error = "bad line: no OUTPUT file after the tab";
  } else {
    entry.url = line.substr(0, tab);
    entry.output = line.substr(tab + 1, end - tab - 1);
    if (second != std::string::npos) entry.options = line.substr(second + 1);
  }
  return entry;
}

}  // namespace

std::vector<ListEntry> ParseList(const std::string& text) {
  std::vector<ListEntry> entries;
  // Editors on Windows start a UTF-8 file with a byte-order mark; it is no
  // part of the first address.
  static const char kByteOrderMark[] = "\xEF\xBB\xBF";
  std::size_t start = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
  for (int number = 1; start < text.size(); ++number) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (Blank(line) || Comment(line)) continue;
    entries.push_back(ParseLine(number, line));
  }
  return entries;
}

bool ReadList(const std::string& path, std::string& text, std::string& error) {
  return ReadText(path, SIZE_MAX, text, error);
}

bool ReadText(const std::string& path, std::size_t limit, std::string& text, std::string& error) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  text.clear();
  char buffer[65536];
  bool read_all = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      read_all = false;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) {
      error = "larger than " + std::to_string(limit >> 20) + " MB";
      read_all = false;
      break;
    }
  }
  if (!standardInput) close(fd);
  return read_all;
}

}  // namespace brisvane::capture

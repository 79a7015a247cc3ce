#include "app/capture/ListFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

// Editors on Windows start a UTF-8 file with a byte-order mark; it is no
// part of the first address.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

bool IsSkippedLine(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\v\f\r");
  return first == std::string::npos || text[first] == '#';
}

ListEntry ParseLine(long number, std::string line) {
  ListEntry entry;
  entry.line = static_cast<int>(number);
  // A list written on Windows ends its lines in "\r\n".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const auto tab = line.find('\t');
  const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
  const auto end = second == std::string::npos ? line.size() : second;
  std::string plain;
  if (line.find('\0') != std::string::npos) {
    // No file name, address or option holds one: each would be cut at it.
    entry.error = "bad line: it holds a NUL byte";
  } else if (tab == std::string::npos && IsPlainLine(line, plain)) {
    entry.url = plain;
  } else if (tab == std::string::npos) {
    entry.url = line;
    entry.error = "bad line: a blank within the URL (URL<TAB>OUTPUT, with a tab, names the file; a URL alone names none)";
  } else if (second != std::string::npos && line.find('\t', second + 1) != std::string::npos) {
    entry.url = line.substr(0, tab);
    entry.error = "bad line: more than two tabs (URL<TAB>OUTPUT<TAB>OPTIONS expected)";
  } else if (tab == 0) {
    entry.error = "bad line: no URL before the tab";
  } else if (tab + 1 == end) {
    entry.url = line.substr(0, tab);
    entry.error = "bad line: no OUTPUT file after the tab";
  } else {
    entry.url = line.substr(0, tab);
    entry.output = line.substr(tab + 1, end - tab - 1);
    if (second != std::string::npos) entry.options = line.substr(second + 1);
  }
  return entry;
}

bool IsPlainLine(const std::string& text, std::string& address) {
  if (text.find('\t') != std::string::npos) return false;
  const auto first = text.find_first_not_of(" \v\f\r");
  const auto last = text.find_last_not_of(" \v\f\r");
  if (first == std::string::npos) return false;
  address = text.substr(first, last - first + 1);
  return address.find_first_of(" \v\f\r") == std::string::npos;
}

std::vector<ListEntry> ParseList(const std::string& text) {
  ListSplitter splitter;
  splitter.Feed(text.data(), text.size());
  splitter.End();
  std::vector<ListEntry> entries;
  for (ListLine& line : splitter.Lines()) {
    if (line.tooLong) {
      ListEntry entry;
      entry.line = static_cast<int>(line.number);
      entry.error = "bad line: longer than " + std::to_string(kMaxLineBytes) + " bytes";
      entries.push_back(entry);
    } else if (!IsSkippedLine(line.text)) {
      entries.push_back(ParseLine(line.number, std::move(line.text)));
    }
  }
  return entries;
}

void ListSplitter::Feed(const char* data, std::size_t size) {
  const char* const end = data + size;
  // The mark may come split over two reads: its bytes are held back until
  // it is whole or cannot be one.
  while (read_ < 3 && data < end) {
    if (*data != kByteOrderMark[read_]) {
      // Not a mark after all: what was held back is the line's start.
      partial_.assign(kByteOrderMark, read_);
      read_ = 3;
      break;
    }
    ++data;
    ++read_;
  }
  while (data < end) {
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
    const char* stop = newline ? newline : end;
    if (!tooLong_) {
      if (partial_.size() + (stop - data) > kMaxLineBytes) {
        tooLong_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
      } else {
        partial_.append(data, stop);
      }
    }
    read_ += stop - data;
    if (!newline) break;
    Finish();
    data = newline + 1;
    ++read_;
  }
}

void ListSplitter::End() {
  if (read_ > 0 && read_ < 3) {
    partial_.assign(kByteOrderMark, read_);  // a list of one or two bytes
    read_ = 3;
  }
  if (!partial_.empty() || tooLong_) Finish();
}

void ListSplitter::Finish() {
  ListLine line;
  line.number = number_++;
  line.tooLong = tooLong_;
  line.text.swap(partial_);
  lines_.push_back(std::move(line));
  tooLong_ = false;
}

bool ReadText(const std::string& path, std::size_t limit, std::string& text, std::string& error) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const bool readAll = ReadToEnd(fd, limit, text);
  if (!readAll)
    error = errno == EFBIG ? "larger than " + std::to_string(limit >> 20) + " MB" : std::strerror(errno);
  if (!standardInput) close(fd);
  return readAll;
}

bool ListSource::Open(const std::string& path, std::string& error) {
  if (path == "-") {
    fd_ = 0;
    own_ = false;
    return true;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  own_ = true;
  return true;
}

ListSource::~ListSource() {
  if (own_ && fd_ >= 0) close(fd_);
}

bool ListSource::ReadSome(ListSplitter& into, std::string& error) {
  if (ended_) return true;
  char buffer[65536];
  const ssize_t n = ReadBytes(fd_, buffer, sizeof buffer);
  if (n > 0) {
    into.Feed(buffer, static_cast<std::size_t>(n));
    return true;
  }
  ended_ = true;
  into.End();
  if (n == 0) return true;
  error = std::strerror(errno);
  return false;
}

}  // namespace brisvane::capture

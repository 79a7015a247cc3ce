#pragma once

// --report FILE: a JSON object a line for every line of a list (or for the
// one page), in the list's order, each written whole as it is told, so
// that a run ended part way leaves whole lines. The reports of a list's
// shards are joined by sorting their lines by the line number, which every
// object has first: sort -t: -k2,2n shard-*.jsonl

#include <string>

#include "app/PageSave.h"

namespace brisvane::capture {

// Outside text as a JSON string, quotes included; bytes that are not UTF-8
// become U+FFFD.
std::string JsonString(const std::string& text);

class JsonReport {
 public:
  struct Record {
    long line = 0;  // 0 for the one page of the command line
    std::string url, output;
    std::string result;  // "written", "failed" or "skipped"
    FailureKind kind = FailureKind::None;
    std::string reason;
    int width = 0, height = 0;
    long long bytes = 0;
    long long milliseconds = 0;
    unsigned tries = 0;  // how often the page was given to a browser
  };

  JsonReport() = default;
  ~JsonReport();
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  // Writes to `path` (made anew), or to `fd` when it is not -1 (standard
  // output, for "-"). False with `error` set when the file cannot be made.
  bool Open(const std::string& path, int fd, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }

  // False when the line could not be written whole (a full disk).
  bool Write(const Record& record);

 private:
  int fd_ = -1;
  bool own_ = false;
};

}  // namespace brisvane::capture

#pragma once

// The machine's report of a run (--report): one JSON object a line for each
// page, bad lines of a list included, in the list's order, each written as
// soon as it and every page before it have ended.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "app/capture/PageCleaning.h"
#include "browser/BrowserTypes.h"

namespace brisvane::capture {

// What became of one page.
struct PageRecord {
  int line = 0;              // of the list, from 1; 0 for the command line's page
  std::string url;           // the address loaded (as given, when it could be none)
  std::string output;        // where it was to go, as given
  std::vector<std::string> files;  // the files written
  bool written = false;
  int width = 0, height = 0;  // of the image, in pixels
  long long bytes = -1;       // of the image; -1 when it cannot be told
  int status = 0;             // of the main response; 0 when there was none
  long long ms = 0;           // from the load to the end of the save
  std::string certificate;    // the problems of an untrusted certificate accepted
  std::string kind;           // of a failure (PageSaveResult::kind, or "usage" for a bad line)
  std::string reason;         // of a failure, on one line
  bool skipped = false;       // not saved again: its file was there (--skip-existing)
  unsigned tries = 0;         // how often it was given to a browser (0: never, a bad line or one skipped)
  bool sandboxed = true;      // its web process ran in the engine's sandbox
  std::string activity;       // ActivityFields of the page, or empty
  CleanedPage cleaned;        // what its filters and consent dialogs came to
};

// `text` as a JSON string, quotes included (a byte that is no UTF-8 as
// the escape of a lone surrogate, \udc80 to \udcff for 0x80 to 0xff).
std::string JsonQuoted(const std::string& text);

// The most bytes ActivityFields gives: a page's line stays a line a list's
// worker can send whole.
constexpr std::size_t kMaxActivityBytes = 512 * 1024;

// What the page said and fetched as fields of its report line: ',"console":
// [...]' with `console`, ',"requests":[...]' with `requests`, and how many
// were left out (past what the browser keeps, or past kMaxActivityBytes).
std::string ActivityFields(const PageActivity& activity, bool console, bool requests);

// The record as one line of JSON (without its line break). A byte of a
// text that is not UTF-8 is carried as the escape of a lone surrogate,
// \udc80 to \udcff for the bytes 0x80 to 0xff.
std::string JsonLine(const PageRecord& record);

class JsonReport {
 public:
  // Writes to `fd` (left open); -1: writes nothing.
  explicit JsonReport(int fd) : fd_(fd) {}
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  // The record of the page at `index` (from 0, in the list's order): written
  // at once when every earlier one has been, else kept until they have.
  void Add(std::size_t index, const PageRecord& record);

  // Where the lines go; -1: nowhere.
  int Fd() const { return fd_; }

  // Why a line could not be written; empty when all were.
  const std::string& Error() const { return error_; }

 private:
  void Write(const std::string& line);

  int fd_;
  std::size_t next_ = 0;
  std::map<std::size_t, std::string> waiting_;
  std::string error_;
};

}  // namespace brisvane::capture

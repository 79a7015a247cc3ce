#pragma once

// What brisvane-capture tells on standard error: a line per failure, on
// request a line per page written, and on a terminal a progress line for a
// list, redrawn in place.

#include <cstdio>
#include <string>
#include <vector>

#include <glib.h>

namespace brisvane::capture {

// Outside text made fit for one line on a terminal: the reason's "\r\n"
// lines joined with spaces, other control characters shown as '?'.
std::string OneLine(const std::string& text);

class Report {
 public:
  // `total` pages (bad lines included); `progress` draws the progress line.
  Report(std::FILE* out, std::size_t total, bool progress, bool verbose);
  // Ends the progress line.
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // `where` is "list.txt:3: " for a list's line, empty for the one page;
  // `url` is empty for a bad line.
  void Failed(const std::string& where, const std::string& url, const std::string& reason);
  // `note` follows the file's name with --verbose.
  void Written(const std::string& where, const std::string& url, const std::string& file,
               const std::string& note = "");
  // One page written as several files (its parts): a line for each.
  void Written(const std::string& where, const std::string& url, const std::vector<std::string>& files,
               const std::string& note = "");

  std::size_t Failures() const { return failed_; }

 private:
  void Line(const std::string& text);
  void DrawProgress();

  std::FILE* out_;
  std::size_t total_;
  bool progress_;
  bool verbose_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  std::size_t pages_ = 0;  // done that were pages (not bad lines)
  gint64 started_;
  bool drawn_ = false;
};

}  // namespace brisvane::capture

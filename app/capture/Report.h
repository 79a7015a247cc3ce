#pragma once

// What brisvane-capture tells on standard error: a line per failure, on
// request a line per page written or skipped, and on a terminal a progress
// line for a list, redrawn in place.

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
  // `progress` draws the progress line.
  Report(std::FILE* out, bool progress, bool verbose);
  // Ends the progress line.
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // How many lines the list has in all (bad lines included), once known:
  // a list read as it comes has no count until its end.
  void SetTotal(std::size_t total);

  // `where` is "list.txt:3: " for a list's line, empty for the one page;
  // `url` is empty for a bad line.
  void Failed(const std::string& where, const std::string& url, const std::string& reason);
  // `note` follows the file's name with --verbose.
  void Written(const std::string& where, const std::string& url, const std::string& file,
               const std::string& note = "");
  // One page written as several files (its parts): a line for each.
  void Written(const std::string& where, const std::string& url,
               const std::vector<std::string>& files, const std::string& note = "");
  // Not saved again: its output is there from an earlier run.
  void Skipped(const std::string& where, const std::string& url, const std::string& file);
  // A line about a page still under way (a try that failed, to be tried
  // again); told always, or with `verbose` only.
  void Note(const std::string& where, const std::string& url, const std::string& text,
            bool always);
  // How a line of a list ended, in whatever order its pages end: the
  // progress line counts it at once, though its line is told only once the
  // lines before it are (lines are told in the list's order).
  enum class Ending { Written, Failed, BadLine, Skipped };
  void Ended(Ending how);

  std::size_t Failures() const { return failed_; }
  // Where the lines go.
  std::FILE* Out() const { return out_; }

 private:
  void Line(const std::string& text);
  void DrawProgress();

  std::FILE* out_;
  bool progress_;
  bool verbose_;
  std::size_t total_ = 0;
  bool totalKnown_ = false;
  std::size_t failed_ = 0;  // failures told
  // Lines ended, told or not, for the progress line.
  std::size_t ended_ = 0;
  std::size_t endedFailed_ = 0;
  std::size_t endedSkipped_ = 0;
  std::size_t endedPages_ = 0;  // pages loaded and drawn (not bad lines, nor skipped)
  gint64 started_;
  bool drawn_ = false;
};

}  // namespace brisvane::capture

#pragma once

// A list of pages to save: lines "URL<TAB>OUTPUT", or "URL<TAB>OUTPUT<TAB>
// OPTIONS" for a page's own options, or "URL" alone, whose file the run
// names (PlainNames.h); blank lines and lines starting with '#' are
// skipped. Read as it comes, a line at a time, in memory that does
// not grow with the list.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace brisvane::capture {

struct ListEntry {
  int line = 0;        // from 1
  std::string url;     // as written (on a bad line, what stands where it would)
  std::string output;  // a file name, taken as given; empty for an address alone
  std::string options; // the line's options as written; empty when none
  std::string error;   // why the line is bad; empty on a good one
};

// A line longer than this is a bad line; its bytes are not kept.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// One line of a list as read: its number and text, without the line's end.
struct ListLine {
  long number = 0;  // from 1
  std::string text;
  bool tooLong = false;  // longer than kMaxLineBytes: `text` is empty
};

// Whether a line is no entry at all: blank, or a comment.
bool IsSkippedLine(const std::string& text);

// The entry of line `number`, whose text is `text` (a "\r" at its end, as
// lists written on Windows have, is no part of it). A line of an address
// alone has no output: the run names it (PlainAddress).
ListEntry ParseLine(long number, std::string text);

// Whether `text` is a line of an address alone (no tab); `address` is then
// the address as written, without the blanks around it. A line that holds
// a blank within it is none: its address and file were meant to be apart.
bool IsPlainLine(const std::string& text, std::string& address);

// The entries of `text`, in order, bad lines included.
std::vector<ListEntry> ParseList(const std::string& text);

// Cuts what is read from a list into lines as the bytes come.
class ListSplitter {
 public:
  // Takes more bytes of the list; the lines they end are then in Lines().
  void Feed(const char* data, std::size_t size);
  // The list ended: a last line without a line end is a line too.
  void End();

  // The lines cut so far, oldest first; take them from the front.
  std::deque<ListLine>& Lines() { return lines_; }

 private:
  void Finish();

  std::deque<ListLine> lines_;
  std::string partial_;  // the line being read, while it is not too long
  bool tooLong_ = false;
  long number_ = 1;
  std::size_t read_ = 0;  // bytes taken so far
};

// Reads the whole of `path` ("-": standard input), refusing one larger
// than `limit` bytes. False with `error` set.
bool ReadText(const std::string& path, std::size_t limit, std::string& text, std::string& error);

// A list file or standard input ("-"), read a piece at a time.
class ListSource {
 public:
  // Opens `path` ("-": standard input). False with `error` set when it
  // cannot be opened.
  bool Open(const std::string& path, std::string& error);
  ~ListSource();
  ListSource() = default;
  ListSource(const ListSource&) = delete;
  ListSource& operator=(const ListSource&) = delete;

  // What to wait on for more of the list (poll); -1 once it has ended.
  int Fd() const { return ended_ ? -1 : fd_; }
  bool Ended() const { return ended_; }

  // One read of what is there (at most one buffer, so that the caller
  // takes lines at its own pace): blocks only when nothing is there yet.
  // False with `error` set when the read fails; the list then counts as
  // ended.
  bool ReadSome(ListSplitter& into, std::string& error);

 private:
  int fd_ = -1;
  bool own_ = false;
  bool ended_ = false;
};

}  // namespace brisvane::capture

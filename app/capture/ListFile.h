#pragma once

// A list of pages to save: lines "URL<TAB>OUTPUT", or "URL<TAB>OUTPUT<TAB>
// OPTIONS" for a page's own options; blank lines and lines starting with
// '#' are skipped.

#include <string>
#include <vector>

namespace brisvane::capture {

struct ListEntry {
  int line = 0;        // from 1
  std::string url;     // empty on a bad line
  std::string output;  // a file name, taken as given
  std::string options; // the line's options as written; empty when none
  std::string error;   // why the line is bad; empty on a good one
};

// The entries of `text`, in order, bad lines included.
std::vector<ListEntry> ParseList(const std::string& text);

// Reads the whole list from `path` ("-": standard input). False with
// `error` set when it cannot be read.
bool ReadList(const std::string& path, std::string& text, std::string& error);

// Reads the whole of `path` ("-": standard input), refusing one larger
// than `limit` bytes. False with `error` set.
bool ReadText(const std::string& path, std::size_t limit, std::string& text, std::string& error);

}  // namespace brisvane::capture

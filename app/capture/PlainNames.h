#pragma once

// The files of a list's lines that give an address alone: a name made from
// the address (its host and path, in characters safe in any folder), the
// image's extension, and a number where the run gave that name already.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace brisvane::capture {

// The name of `address` without an extension: its host (and a port of its
// own), path and query, each character that is not a letter, digit, '.',
// '_' or '-' made a '-' (no '/', no control character), runs of dots and
// dashes made one, none at its ends (no "..", no hidden file), at most
// kMaxNameBytes; "page" when nothing is left.
std::string NameFromAddress(const std::string& address);

constexpr std::size_t kMaxNameBytes = 200;

class PlainNames {
 public:
  // `folder` is where the files go ("": the current folder); `extension`
  // is the image's (".jpg").
  PlainNames(std::string folder, std::string extension);

  // The file for a line of `address` alone, unique among those the run
  // gives: the same list gives the same names every time. Some 50 bytes
  // are kept for each.
  std::string Give(const std::string& address);

 private:
  std::string folder_;
  std::string extension_;
  // The files given so far, by a hash of their paths: a collision of two
  // hashes costs a number more, never a name given twice.
  std::unordered_set<std::uint64_t> taken_;
  // The number to try next after each name, so that an address given many
  // times is named at once.
  std::unordered_map<std::uint64_t, unsigned> next_;
};

}  // namespace brisvane::capture

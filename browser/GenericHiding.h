#pragma once

// The generic hiding rules of the filter lists that need an id or a class
// (FilterConversion::hidingTable), looked up by the ids and classes a page
// has: the engine would otherwise give every page and frame the whole
// list's selectors as one style sheet, which costs a page with nothing to
// hide some 20 ms. Private to browser/.

#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvane {

class GenericHiding {
 public:
  // Adds a list's table: "KEY SELECTOR" lines, sorted by KEY (as the
  // converter writes them; sorted here when not).
  void Add(std::string table);
  bool Empty() const { return entries_.empty(); }

  // Adds to `selectors` those whose key is among `keys` ("#id" and
  // ".class" separated by blanks, in any case).
  void Match(std::string_view keys, std::set<std::string>& selectors) const;

 private:
  std::deque<std::string> tables_;  // the text the entries point into: never moved
  // Key and selector, sorted by key, all lists together.
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

}  // namespace brisvane

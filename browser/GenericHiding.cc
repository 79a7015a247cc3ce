/*
 * Finds the hiding selectors a page's ids and classes call for by binary search in one sorted
 * array. Add keeps each table's text and cuts it into views, which it merges into that array;
 * Match relies on the order and copies out what it finds.
 */
#include "browser/GenericHiding.h"

#include <glib.h>

#include <algorithm>

namespace brisvane {

void GenericHiding::Add(std::string table) {
  tables_.push_back(std::move(table));
  const std::string_view text = tables_.back();
  const std::size_t before = entries_.size();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const std::size_t blank = line.find(' ');
    // The first blank divides: "#ad div #ad" has key "#ad" and selector "div #ad". Lines lacking
    // either are dropped.
    if (blank != std::string_view::npos && blank > 0 && blank + 1 < line.size())
      entries_.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    start = end + 1;
  }
  const auto added = entries_.begin() + static_cast<std::ptrdiff_t>(before);
  // Pairs compare by key, then selector, and the merge needs both runs in that same order.
  if (!std::is_sorted(added, entries_.end())) std::sort(added, entries_.end());
  // A second list's is merged in.
  std::inplace_merge(entries_.begin(), added, entries_.end());
}

void GenericHiding::Match(std::string_view keys, std::set<std::string>& selectors) const {
  std::string key;
  for (std::size_t start = 0; start < keys.size();) {
    std::size_t end = keys.find(' ', start);
    if (end == std::string_view::npos) end = keys.size();
    key.assign(keys.substr(start, end - start));
    start = end + 1;
    if (key.size() < 2) continue;
    // Names match as the page's quirks mode may have them: ASCII case aside.
    for (char& c : key) c = g_ascii_tolower(c);
    // Lands on the first entry of the key; its other selectors follow directly.
    auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                  [](const auto& entry, const std::string& k) { return entry.first < k; });
    for (; found != entries_.end() && found->first == key; ++found) selectors.emplace(found->second);
  }
}

}  // namespace brisvane

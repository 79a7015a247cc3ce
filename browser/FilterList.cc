// A filter list read line by line (its !#if blocks, comments and header
// passed over), each filter given to the translation of its kind, and the
// engine's rules put in the order it needs.

#include "browser/FilterList.h"

#include <algorithm>
#include <utility>

#include "browser/FilterTranslation.h"

namespace brisvane {

namespace filters {

namespace {

// uBlock Origin's !#if: none of its conditions hold here (this is neither
// uBlock Origin nor Safari, and there is no HTML filtering).
bool PreprocessorHolds(std::string_view condition) {
  // "a || b", "a && b", "!a": every name is false.
  bool any = false;
  for (std::string_view either : Split(condition, '|')) {
    either = Trim(either);
    if (either.empty()) continue;
    bool all = true;
    for (std::string_view both : Split(either, '&')) {
      both = Trim(both);
      if (both.empty()) continue;
      bool value = false;
      while (!both.empty() && both.front() == '!') {
        value = !value;
        both = Trim(both.substr(1));
      }
      all = all && value;
    }
    any = any || all;
  }
  return any;
}

}  // namespace

FilterConversion Translation::Finish() {
  HideRules();
  FilterConversion result;
  if (!table_.empty()) {
    // Hidden wherever the generic rules hold, cancelled with them.
    Add(kGenericHide, Rule("\"url-filter\":\".*\"",
                           "{\"type\":\"css-display-none\",\"selector\":\"#" + std::string(kGenericHidingProbe) +
                               "\"}"));
    std::sort(table_.begin(), table_.end());
    table_.erase(std::unique(table_.begin(), table_.end()), table_.end());
    for (const auto& [key, selector] : table_) result.hidingTable += key + " " + selector + "\n";
    result.tableSelectors = table_.size();
  }
  if (!groups_[kBlock].empty() || !groups_[kImportant].empty())
    Add(kTopDocument, Rule("\"url-filter\":\".*\",\"resource-type\":[\"document\"],\"load-context\":[\"top-frame\"]",
                           kIgnoreAction));

  std::size_t count = 0;
  for (const auto& group : groups_) count += group.size();
  // Exceptions alone cancel nothing: the engine is given nothing.
  const bool anything = count > groups_[kBlockException].size() + groups_[kTopDocument].size() +
                                    groups_[kGenericHideException].size() + groups_[kHideException].size();
  std::string& json = result.json;
  json = "[";
  if (anything) {
    for (const auto& group : groups_)
      for (const std::string& rule : group) {
        json += (result.engineRules++ ? ",\n" : "\n") + rule;
      }
    json += "\n";
  }
  json += "]";
  result.translated = translated_;
  result.skipped = std::move(skipped_);
  return result;
}

}  // namespace filters

std::size_t FilterConversion::Skipped() const {
  std::size_t total = 0;
  for (const auto& [why, count] : skipped) total += count;
  return total;
}

FilterConversion ConvertFilterList(std::string_view text) {
  using namespace filters;
  Translation translation;
  // The !#if blocks that hold, innermost last; a line counts only where
  // all of them hold.
  std::vector<bool> holds;
  const auto skipping = [&] { return std::find(holds.begin(), holds.end(), false) != holds.end(); };
  for (std::string_view line : Split(text, '\n')) {
    line = Trim(line);
    if (line.empty()) continue;
    if (line.compare(0, 4, "!#if") == 0) {
      holds.push_back(PreprocessorHolds(line.substr(4)));
      continue;
    }
    if (line == "!#else") {
      if (!holds.empty()) holds.back() = !holds.back();
      continue;
    }
    if (line == "!#endif") {
      if (!holds.empty()) holds.pop_back();
      continue;
    }
    if (line.front() == '!' || line.front() == '[') continue;  // a comment, the list's header
    if (skipping()) {
      translation.Skip("meant for other blockers (!#if)");
      continue;
    }
    std::string_view separator;
    const auto at = HidingSeparator(line, separator);
    if (at != std::string_view::npos)
      translation.Hiding(line.substr(0, at), separator, Trim(line.substr(at + separator.size())));
    else
      translation.Network(line);
  }
  return translation.Finish();
}

}  // namespace brisvane

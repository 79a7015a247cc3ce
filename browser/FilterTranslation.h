#pragma once

// What the files that translate a filter list (FilterList.h) share: the
// groups the engine's rules are sorted in, the list's text and the rules'
// JSON (FilterTranslation.cc), and the translation of a whole list under
// way. FilterList.cc reads the list and gives the engine its rules in
// order, NetworkFilters.cc translates address filters and their options,
// HidingFilters.cc element hiding. For those files alone.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisvane {
struct FilterConversion;  // FilterList.h
}  // namespace brisvane

namespace brisvane::filters {

// The engine takes rules in order, an exception cancelling what matched
// before it: the groups of rules, in the order they are written.
enum Group {
  kBlock,             // address filters
  kBlockException,    // @@ filters
  kImportant,         // $important: over the exceptions
  kTopDocument,       // the page asked for is never blocked
  kGenericHide,       // ##selector
  kGenericHideException,  // @@...$generichide
  kSiteHide,          // site.example##selector
  kHideException,     // @@...$elemhide, and the page exceptions again
  kGroups,
};

std::string Quote(std::string_view text);
std::string QuoteList(const std::vector<std::string>& items);
std::string_view Trim(std::string_view text);
std::vector<std::string_view> Split(std::string_view text, char mark);

// The sites a filter names: where it applies, and where not.
struct Sites {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
  bool Empty() const { return included.empty() && excluded.empty(); }
};

// Reads "a.example|~b.example" (or with commas). False with `why` set.
bool ReadSites(std::string_view text, char mark, Sites& sites, std::string& why);

// The trigger's condition on the page's site, as a JSON member (with its
// leading comma), or "" for none. False with `why` set when the engine
// cannot have it: it takes sites named or sites excepted, not both.
bool SiteCondition(const Sites& sites, std::string& condition, std::string& why);

std::string Rule(const std::string& trigger, const std::string& action);

// An exception: what matched before it is not done.
inline const std::string kIgnoreAction = "{\"type\":\"ignore-previous-rules\"}";

// The separator of an element-hiding filter and where it starts;
// npos when the filter is none (HidingFilters.cc).
std::size_t HidingSeparator(std::string_view line, std::string_view& separator);

// An element-hiding filter, as the list has it.
struct Hide {
  std::string selector;
  Sites sites;
};

// An address filter, read (NetworkFilters.cc).
struct AddressFilter;

// What the whole list holds, sorted as the engine needs it.
class Translation {
 public:
  void Skip(const std::string& why) { ++skipped_[why]; }
  void Translated() { ++translated_; }
  void Add(Group group, std::string rule) { groups_[group].push_back(std::move(rule)); }

  // An element-hiding filter: the sites before its separator, and its
  // selector (HidingFilters.cc).
  void Hiding(std::string_view sites, std::string_view separator, std::string_view selector);
  // Any other filter (NetworkFilters.cc).
  void Network(std::string_view filter);
  FilterConversion Finish();

 private:
  // The rules of an address filter: $elemhide or $generichide, $document,
  // and the rest, which block loads or except them.
  void HidingException(const AddressFilter& filter);
  void PageException(const AddressFilter& filter);
  void Blocking(const AddressFilter& filter);
  // The rules of the element-hiding filters kept, less what the list
  // itself excepts.
  void HideRules();

  std::vector<Hide> hides_;
  // Selectors excepted by "site##@#selector": everywhere, or on these sites.
  std::map<std::string, std::vector<std::string>> exceptedOn_;
  std::set<std::string> exceptedEverywhere_;
  std::vector<std::string> groups_[kGroups];
  // Generic hiding kept out of the engine: key, selector.
  std::vector<std::pair<std::string, std::string>> table_;
  // Filters left out, by why, and those translated.
  std::map<std::string, std::size_t> skipped_;
  std::size_t translated_ = 0;
};

}  // namespace brisvane::filters

// Address filters ("||ads.example^$script,third-party", "@@...") translated
// into the engine's rules that block a load or except it: their options
// read, their addresses made the engine's patterns.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "browser/FilterList.h"
#include "browser/FilterTranslation.h"

namespace brisvane {

namespace {

// The characters a filter's separator "^" stands for: anything but a
// letter, a digit or one of _ - . %. At the address's end it may also
// stand for the end itself, which takes a rule of its own: the engine has
// no "or", and a group standing for both ("([^...].*)?$") made EasyList's
// compilation ten times slower and its every request some 6 ms dearer.
constexpr char kSeparator[] = "[^a-zA-Z0-9_.%-]";
// "||": the start of the host, after any scheme and any labels before it.
constexpr char kHostStart[] = "^[^:]+://+([^/:]*\\.)?";

}  // namespace

std::vector<std::string> AddressPatterns(std::string_view filter, std::string& why) {
  if (filter.size() > 2 && filter.front() == '/' && filter.back() == '/') {
    why = "a regular expression (/.../)";
    return {};
  }
  std::string pattern;
  const bool host = filter.compare(0, 2, "||") == 0;
  if (host) {
    pattern = kHostStart;
    filter.remove_prefix(2);
  } else if (!filter.empty() && filter.front() == '|') {
    pattern = "^";
    filter.remove_prefix(1);
  }
  bool endAnchor = false;
  if (!filter.empty() && filter.back() == '|') {
    endAnchor = true;
    filter.remove_suffix(1);
  }
  bool separatorAtEnd = false;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    const char c = filter[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      why = "an address with letters beyond ASCII";
      return {};
    }
    if (c == '*') {
      if (pattern.size() < 2 || pattern.compare(pattern.size() - 2, 2, ".*") != 0) pattern += ".*";
    } else if (c == '^') {
      if (i + 1 == filter.size()) separatorAtEnd = true;
      else pattern += kSeparator;
    } else if (std::strchr(".+?()[]{}|\\$", c)) {
      pattern += '\\';
      pattern += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      why = "an address with a control character";
      return {};
    } else {
      pattern += c;
    }
  }
  // A leading "any" says nothing: the engine's patterns are found anywhere
  // in the address.
  if (pattern.compare(0, 2, ".*") == 0) pattern.erase(0, 2);
  std::vector<std::string> patterns;
  const std::string end = endAnchor ? "$" : "";
  if (separatorAtEnd) {
    // After a host ("||ads.example^") there is always one: the engine's
    // addresses have at least the path's "/" after it.
    const bool afterHost = host && filter.find_first_of("/*^?=&") == filter.size() - 1;
    patterns.push_back(pattern + kSeparator + end);
    if (!afterHost) patterns.push_back(pattern + "$");
  } else {
    if (!endAnchor && pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
        (pattern.size() < 3 || pattern[pattern.size() - 3] != '\\'))
      pattern.erase(pattern.size() - 2);
    patterns.push_back(pattern.empty() ? ".*" : pattern + end);
  }
  return patterns;
}

namespace filters {

namespace {

const std::string kBlockAction = "{\"type\":\"block\"}";

// The engine's resource types for a filter's type option; `known` false
// for a name that is no type.
struct TypeName {
  const char* name;
  const char* engine;  // null: a type the engine never loads or we never open
};
constexpr TypeName kTypes[] = {
    {"script", "script"},         {"image", "image"},        {"img", "image"},
    {"stylesheet", "style-sheet"}, {"css", "style-sheet"},   {"font", "font"},
    {"media", "media"},           {"xmlhttprequest", "fetch"}, {"xhr", "fetch"},
    {"websocket", "websocket"},   {"ping", "ping"},          {"beacon", "ping"},
    {"other", "other"},           {"subdocument", "frame"},  {"frame", "frame"},
    {"object", nullptr},          {"object-subrequest", nullptr},
    {"popup", nullptr},
};
// Every type a filter without type options stands for ("frame": documents
// in frames).
const std::vector<std::string> kAllTypes = {"script", "image", "style-sheet", "font", "media",
                                            "fetch",  "websocket", "ping", "other", "frame"};

const TypeName* FindType(std::string_view name) {
  for (const TypeName& type : kTypes)
    if (name == type.name) return &type;
  return nullptr;
}

// A network filter's options, read.
struct NetworkOptions {
  std::set<std::string> types;  // engine types; empty: every type
  bool typesGiven = false;
  int party = 0;  // 1: third-party only, -1: first-party only
  Sites sites;
  bool caseSensitive = false;
  bool important = false;
  bool document = false;     // $document: the page itself
  bool elemhide = false;     // $elemhide: no element hiding on the page
  bool generichide = false;  // $generichide: no generic element hiding on it
};

bool ReadOptions(std::string_view text, NetworkOptions& options, std::string& why) {
  std::set<std::string> named, negated;
  bool onlyUnloadable = false;  // named only types the engine never loads
  bool anyNamed = false;
  for (std::string_view option : Split(text, ',')) {
    option = Trim(option);
    if (option.empty()) continue;
    const auto eq = option.find('=');
    const std::string_view name = option.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : option.substr(eq + 1);
    if (name == "domain" || name == "from") {
      if (!ReadSites(value, '|', options.sites, why)) return false;
    } else if (name == "third-party" || name == "3p" || name == "~first-party" || name == "~1p") {
      options.party = 1;
    } else if (name == "~third-party" || name == "~3p" || name == "first-party" || name == "1p") {
      options.party = -1;
    } else if (name == "match-case") {
      options.caseSensitive = true;
    } else if (name == "important") {
      options.important = true;
    } else if (name == "document" || name == "doc") {
      options.document = true;
    } else if (name == "elemhide" || name == "ehide") {
      options.elemhide = true;
    } else if (name == "generichide" || name == "ghide") {
      options.generichide = true;
    } else if (const bool negative = name.size() > 1 && name.front() == '~';
               const TypeName* type = FindType(negative ? name.substr(1) : name)) {
      if (negative) {
        if (type->engine) negated.insert(type->engine);
      } else {
        anyNamed = true;
        if (type->engine) named.insert(type->engine);
        else if (named.empty()) onlyUnloadable = true;
      }
    } else if (name == "~document" || name == "~doc") {
      // The page itself is never blocked anyway.
    } else {
      why = "option $" + std::string(name) + " (the engine has no such rule)";
      return false;
    }
  }
  if (anyNamed && named.empty()) {
    why = onlyUnloadable ? "only new windows or plug-ins ($popup, $object), which a capture never opens"
                         : "no type the engine loads";
    return false;
  }
  if (!named.empty() || !negated.empty()) {
    options.typesGiven = true;
    for (const std::string& type : named.empty() ? kAllTypes : std::vector<std::string>(named.begin(), named.end()))
      if (!negated.count(type)) options.types.insert(type);
    if (options.types.empty()) {
      why = "no type left once the excepted ones are taken away";
      return false;
    }
  }
  return true;
}

}  // namespace

// An address filter, read: what its rules are written from.
struct AddressFilter {
  bool exception = false;  // @@
  NetworkOptions options;
  std::vector<std::string> patterns;  // the engine's, for its address
  std::string sites;       // the condition on the page's site (SiteCondition)
  std::string conditions;  // those on the address's case and the load's party
};

namespace {

// Reads a filter of the list that hides no elements. False with `why` set.
bool ReadAddressFilter(std::string_view filter, AddressFilter& read, std::string& why) {
  const bool exception = read.exception = filter.compare(0, 2, "@@") == 0;
  if (exception) filter.remove_prefix(2);
  NetworkOptions& options = read.options;
  // Options follow the last '$' that is not part of a regular expression.
  std::string_view address = filter;
  const auto dollar = filter.rfind('$');
  if (dollar != std::string_view::npos &&
      !(filter.front() == '/' && filter.find('/', dollar) != std::string_view::npos)) {
    address = filter.substr(0, dollar);
    if (!ReadOptions(filter.substr(dollar + 1), options, why)) return false;
  }
  read.patterns = AddressPatterns(address, why);
  if (read.patterns.empty()) return false;
  if (!SiteCondition(options.sites, read.sites, why)) return false;
  std::string& conditions = read.conditions;
  if (options.caseSensitive) conditions += ",\"url-filter-is-case-sensitive\":true";
  if (options.party != 0)
    conditions += std::string(",\"load-type\":[\"") + (options.party > 0 ? "third-party" : "first-party") + "\"]";
  return true;
}

}  // namespace

void Translation::Network(std::string_view filter) {
  AddressFilter read;
  std::string why;
  if (!ReadAddressFilter(filter, read, why)) {
    Skip(why);
    return;
  }
  if (read.options.elemhide || read.options.generichide)
    HidingException(read);
  else if (read.options.document)
    PageException(read);
  else
    Blocking(read);
}

void Translation::HidingException(const AddressFilter& read) {
  if (!read.exception) {
    Skip("$elemhide on a blocking filter");
    return;
  }
  // On the page's own load: the hiding that comes with it is cancelled.
  // The top frame's only: an exception cancels every rule before it, and
  // a frame's load matching it must stay blocked (the page asked for is
  // never blocked anyway).
  for (const std::string& pattern : read.patterns)
    Add(read.options.elemhide ? kHideException : kGenericHideException,
        Rule("\"url-filter\":" + Quote(pattern) + read.conditions +
                 ",\"resource-type\":[\"document\"],\"load-context\":[\"top-frame\"]" + read.sites,
             kIgnoreAction));
  Translated();
}

void Translation::PageException(const AddressFilter& read) {
  if (!read.exception) {
    Skip("blocks the page itself ($document), which a capture asks for");
    return;
  }
  if (!read.sites.empty()) {
    Skip("a page exception ($document) limited to sites");
    return;
  }
  // Nothing is blocked or hidden on the pages the filter matches.
  const std::string onPage = "\"url-filter\":\".*\",\"if-top-url\":" + QuoteList(read.patterns) +
                             (read.options.caseSensitive ? ",\"url-filter-is-case-sensitive\":true" : "");
  Add(kBlockException, Rule(onPage, kIgnoreAction));
  Add(kHideException, Rule(onPage, kIgnoreAction));
  Translated();
}

void Translation::Blocking(const AddressFilter& read) {
  const NetworkOptions& options = read.options;
  const std::string& sites = read.sites;
  // Documents in frames are told apart from other loads by where they
  // load, which the engine asks of the whole trigger: they get a rule of
  // their own.
  std::vector<std::string> types(options.types.begin(), options.types.end());
  const auto frame = std::find(types.begin(), types.end(), "frame");
  const bool frames = frame != types.end();
  if (frames) types.erase(frame);
  const std::string& action = read.exception ? kIgnoreAction : kBlockAction;
  const Group group = read.exception ? kBlockException : options.important ? kImportant : kBlock;
  for (const std::string& pattern : read.patterns) {
    const std::string trigger = "\"url-filter\":" + Quote(pattern) + read.conditions;
    if (!options.typesGiven) {
      Add(group, Rule(trigger + sites, action));
      continue;
    }
    if (!types.empty()) Add(group, Rule(trigger + ",\"resource-type\":" + QuoteList(types) + sites, action));
    if (frames)
      Add(group, Rule(trigger + ",\"resource-type\":[\"document\"],\"load-context\":[\"child-frame\"]" + sites,
                      action));
  }
  Translated();
}

}  // namespace filters

}  // namespace brisvane

#include "browser/FilterList.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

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

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string QuoteList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (const std::string& item : items) list += (list.size() > 1 ? "," : "") + Quote(item);
  return list + "]";
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Split(std::string_view text, char mark) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(mark, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower;
}

// The sites a filter names: where it applies, and where not.
struct Sites {
  std::vector<std::string> included;
  std::vector<std::string> excluded;
  bool Empty() const { return included.empty() && excluded.empty(); }
};

// Reads "a.example|~b.example" (or with commas). False with `why` set.
bool ReadSites(std::string_view text, char mark, Sites& sites, std::string& why) {
  for (std::string_view entry : Split(text, mark)) {
    entry = Trim(entry);
    if (entry.empty()) continue;
    const bool excluded = entry.front() == '~';
    if (excluded) entry.remove_prefix(1);
    if (entry.find_first_of("*/") != std::string_view::npos) {
      why = "a site named by a pattern (example.*)";
      return false;
    }
    const std::string name = Lower(entry);
    std::unique_ptr<char, decltype(&g_free)> ascii(g_hostname_to_ascii(name.c_str()), &g_free);
    if (!ascii || !*ascii.get()) {
      why = "a site name that is no host name";
      return false;
    }
    // The engine's "*" takes the site's subdomains in, as the lists mean.
    (excluded ? sites.excluded : sites.included).push_back(std::string("*") + ascii.get());
  }
  return true;
}

// The trigger's condition on the page's site, as a JSON member (with its
// leading comma), or "" for none. False with `why` set when the engine
// cannot have it: it takes sites named or sites excepted, not both.
bool SiteCondition(const Sites& sites, std::string& condition, std::string& why) {
  if (!sites.included.empty() && !sites.excluded.empty()) {
    why = "sites both named and excepted";
    return false;
  }
  condition.clear();
  if (!sites.included.empty()) condition = ",\"if-domain\":" + QuoteList(sites.included);
  if (!sites.excluded.empty()) condition = ",\"unless-domain\":" + QuoteList(sites.excluded);
  return true;
}

std::string Rule(const std::string& trigger, const std::string& action) {
  return "{\"trigger\":{" + trigger + "},\"action\":" + action + "}";
}

const std::string kBlockAction = "{\"type\":\"block\"}";
const std::string kIgnoreAction = "{\"type\":\"ignore-previous-rules\"}";

std::string HideAction(const std::string& selector) {
  return "{\"type\":\"css-display-none\",\"selector\":" + Quote(selector) + "}";
}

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

// The selector operators of uBlock Origin and Adblock Plus that are no CSS.
constexpr const char* kProcedural[] = {
    ":has-text(", ":-abp-has(", ":-abp-contains(", ":-abp-properties(", ":contains(",
    ":xpath(", ":upward(", ":nth-ancestor(", ":remove(", ":remove-attr(", ":remove-class(",
    ":style(", ":matches-css(", ":matches-css-before(", ":matches-css-after(",
    ":matches-path(", ":matches-attr(", ":matches-prop(", ":matches-media(",
    ":min-text-length(", ":watch-attr(", ":others(", ":if(", ":if-not(",
};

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

std::size_t FilterConversion::Skipped() const {
  std::size_t total = 0;
  for (const auto& [why, count] : skipped) total += count;
  return total;
}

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

namespace {

// An element-hiding filter, as the list has it.
struct Hide {
  std::string selector;
  Sites sites;
};

// What the whole list holds, sorted as the engine needs it.
class Translation {
 public:
  void Skip(const std::string& why) { ++result_.skipped[why]; }
  void Translated() { ++result_.translated; }
  void Add(Group group, std::string rule) { groups_[group].push_back(std::move(rule)); }

  void Hiding(std::string_view sites, std::string_view separator, std::string_view selector);
  void Network(std::string_view filter);
  FilterConversion Finish();

 private:
  std::vector<Hide> hides_;
  // Selectors excepted by "site##@#selector": everywhere, or on these sites.
  std::map<std::string, std::vector<std::string>> exceptedOn_;
  std::set<std::string> exceptedEverywhere_;
  std::vector<std::string> groups_[kGroups];
  FilterConversion result_;
};

void Translation::Hiding(std::string_view sitesText, std::string_view separator, std::string_view selector) {
  if (separator != "##" && separator != "#@#") {
    Skip(separator == "#?#" || separator == "#@?#" ? "an extended selector (#?#)"
         : separator == "#$#" || separator == "#@$#" ? "a snippet or style (#$#)"
                                                      : "a script (#%#)");
    return;
  }
  if (selector.empty()) {
    Skip("an empty selector");
    return;
  }
  if (selector.compare(0, 3, "+js") == 0) {
    Skip("a scriptlet (##+js)");
    return;
  }
  if (selector.front() == '^') {
    Skip("an HTML filter (##^)");
    return;
  }
  for (const char* operation : kProcedural) {
    if (selector.find(operation) != std::string_view::npos) {
      std::string name(operation);
      name.pop_back();
      Skip("a procedural selector (" + name + ")");
      return;
    }
  }
  Sites sites;
  std::string why;
  if (!ReadSites(sitesText, ',', sites, why)) {
    Skip(why);
    return;
  }
  const std::string text(selector);
  if (separator == "#@#") {
    if (!sites.excluded.empty()) {
      Skip("an exception with excepted sites");
      return;
    }
    Translated();
    if (sites.included.empty())
      exceptedEverywhere_.insert(text);
    else
      for (std::string& site : sites.included) exceptedOn_[text].push_back(std::move(site));
    return;
  }
  hides_.push_back({text, std::move(sites)});
}

void Translation::Network(std::string_view filter) {
  const bool exception = filter.compare(0, 2, "@@") == 0;
  if (exception) filter.remove_prefix(2);
  NetworkOptions options;
  std::string why;
  // Options follow the last '$' that is not part of a regular expression.
  std::string_view address = filter;
  const auto dollar = filter.rfind('$');
  if (dollar != std::string_view::npos &&
      !(filter.front() == '/' && filter.find('/', dollar) != std::string_view::npos)) {
    address = filter.substr(0, dollar);
    if (!ReadOptions(filter.substr(dollar + 1), options, why)) {
      Skip(why);
      return;
    }
  }
  const std::vector<std::string> patterns = AddressPatterns(address, why);
  if (patterns.empty()) {
    Skip(why);
    return;
  }
  std::string sites;
  if (!SiteCondition(options.sites, sites, why)) {
    Skip(why);
    return;
  }
  std::string conditions;
  if (options.caseSensitive) conditions += ",\"url-filter-is-case-sensitive\":true";
  if (options.party != 0)
    conditions += std::string(",\"load-type\":[\"") + (options.party > 0 ? "third-party" : "first-party") + "\"]";

  if (options.elemhide || options.generichide) {
    if (!exception) {
      Skip("$elemhide on a blocking filter");
      return;
    }
    // On the page's own load: the hiding that comes with it is cancelled.
    // The top frame's only: an exception cancels every rule before it, and
    // a frame's load matching it must stay blocked (the page asked for is
    // never blocked anyway).
    for (const std::string& pattern : patterns)
      Add(options.elemhide ? kHideException : kGenericHideException,
          Rule("\"url-filter\":" + Quote(pattern) + conditions +
                   ",\"resource-type\":[\"document\"],\"load-context\":[\"top-frame\"]" + sites,
               kIgnoreAction));
    Translated();
    return;
  }
  if (options.document) {
    if (!exception) {
      Skip("blocks the page itself ($document), which a capture asks for");
      return;
    }
    if (!sites.empty()) {
      Skip("a page exception ($document) limited to sites");
      return;
    }
    // Nothing is blocked or hidden on the pages the filter matches.
    const std::string onPage = "\"url-filter\":\".*\",\"if-top-url\":" + QuoteList(patterns) +
                               (options.caseSensitive ? ",\"url-filter-is-case-sensitive\":true" : "");
    Add(kBlockException, Rule(onPage, kIgnoreAction));
    Add(kHideException, Rule(onPage, kIgnoreAction));
    Translated();
    return;
  }

  // Documents in frames are told apart from other loads by where they
  // load, which the engine asks of the whole trigger: they get a rule of
  // their own.
  std::vector<std::string> types(options.types.begin(), options.types.end());
  const auto frame = std::find(types.begin(), types.end(), "frame");
  const bool frames = frame != types.end();
  if (frames) types.erase(frame);
  const std::string& action = exception ? kIgnoreAction : kBlockAction;
  const Group group = exception ? kBlockException : options.important ? kImportant : kBlock;
  for (const std::string& pattern : patterns) {
    const std::string trigger = "\"url-filter\":" + Quote(pattern) + conditions;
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

FilterConversion Translation::Finish() {
  for (Hide& hide : hides_) {
    if (exceptedEverywhere_.count(hide.selector)) {
      Skip("excepted everywhere by the list itself (#@#)");
      continue;
    }
    const auto excepted = exceptedOn_.find(hide.selector);
    Sites& sites = hide.sites;
    if (excepted != exceptedOn_.end()) {
      if (sites.included.empty()) {
        // A generic rule, excepted on some sites.
        for (const std::string& site : excepted->second)
          if (std::find(sites.excluded.begin(), sites.excluded.end(), site) == sites.excluded.end())
            sites.excluded.push_back(site);
      } else {
        auto& included = sites.included;
        included.erase(std::remove_if(included.begin(), included.end(),
                                      [&](const std::string& site) {
                                        return std::find(excepted->second.begin(), excepted->second.end(),
                                                         site) != excepted->second.end();
                                      }),
                       included.end());
        if (included.empty()) {
          Skip("excepted on each of its sites by the list itself (#@#)");
          continue;
        }
      }
    }
    std::string condition, why;
    if (!SiteCondition(sites, condition, why)) {
      Skip(why);
      continue;
    }
    // Hiding is the business of a document's load alone; a rule with a
    // condition on the site that matched every request cost each one the
    // look at the site (EasyList's 9 600: some 10 ms a page). Those without
    // one the engine keeps as one style sheet for every page.
    Add(sites.included.empty() ? kGenericHide : kSiteHide,
        Rule(std::string("\"url-filter\":\".*\"") + (sites.Empty() ? "" : ",\"resource-type\":[\"document\"]") +
                 condition,
             HideAction(hide.selector)));
    Translated();
  }
  if (!groups_[kBlock].empty() || !groups_[kImportant].empty())
    Add(kTopDocument, Rule("\"url-filter\":\".*\",\"resource-type\":[\"document\"],\"load-context\":[\"top-frame\"]",
                           kIgnoreAction));

  std::size_t count = 0;
  for (const auto& group : groups_) count += group.size();
  // Exceptions alone cancel nothing: the engine is given nothing.
  const bool anything = count > groups_[kBlockException].size() + groups_[kTopDocument].size() +
                                    groups_[kGenericHideException].size() + groups_[kHideException].size();
  std::string& json = result_.json;
  json = "[";
  if (anything) {
    for (const auto& group : groups_)
      for (const std::string& rule : group) {
        json += (result_.engineRules++ ? ",\n" : "\n") + rule;
      }
    json += "\n";
  }
  json += "]";
  return std::move(result_);
}

// The separator of an element-hiding filter and where it starts;
// npos when the filter is none.
std::size_t HidingSeparator(std::string_view line, std::string_view& separator) {
  static constexpr std::string_view kSeparators[] = {"#@?#", "#@$#", "#@%#", "#@#", "##",
                                                    "#?#",  "#$#",  "#%#"};
  const auto hash = line.find('#');
  if (hash == std::string_view::npos) return std::string_view::npos;
  // The sites before it hold no address characters.
  if (line.substr(0, hash).find_first_of("/|@\"!$^") != std::string_view::npos)
    return std::string_view::npos;
  for (const std::string_view candidate : kSeparators) {
    if (line.compare(hash, candidate.size(), candidate) == 0) {
      separator = candidate;
      return hash;
    }
  }
  return std::string_view::npos;
}

}  // namespace

FilterConversion ConvertFilterList(std::string_view text) {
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

// Element-hiding filters ("##selector", "site.example##selector", the
// list's own exceptions "#@#") translated into the engine's rules that hide
// what a selector matches.

#include <glib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "browser/FilterList.h"
#include "browser/FilterTranslation.h"

namespace brisvane {

std::string HidingKey(std::string_view selector) {
  const auto identifier = [](unsigned char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80;
  };
  // Only what stands outside brackets, parentheses and quotes: all of it
  // must match (":not(.x)" needs no ".x", "[class=x]" no class alone).
  int depth = 0;
  char quote = 0;
  std::string id, className;
  for (std::size_t i = 0; i < selector.size(); ++i) {
    const char c = selector[i];
    if (c == '\\') return "";  // an escaped name: its text is not what the page has
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (--depth < 0) return "";
    } else if (depth == 0 && c == ',') {
      return "";  // either of two selectors: neither key is needed
    } else if (depth == 0 && (c == '#' || c == '.')) {
      std::size_t end = i + 1;
      while (end < selector.size() && identifier(selector[end])) ++end;
      if (end == i + 1) return "";
      std::string key(1, c);
      for (std::size_t k = i + 1; k < end; ++k) key += g_ascii_tolower(selector[k]);
      (c == '#' ? id : className) = key;
      i = end - 1;
    }
  }
  if (depth != 0 || quote) return "";
  // An id is rarer than a class: fewer pages have it.
  return !id.empty() ? id : className;
}

namespace filters {

namespace {

std::string HideAction(const std::string& selector) {
  return "{\"type\":\"css-display-none\",\"selector\":" + Quote(selector) + "}";
}

// The selector operators of uBlock Origin and Adblock Plus that are no CSS.
constexpr const char* kProcedural[] = {
    ":has-text(", ":-abp-has(", ":-abp-contains(", ":-abp-properties(", ":contains(",
    ":xpath(", ":upward(", ":nth-ancestor(", ":remove(", ":remove-attr(", ":remove-class(",
    ":style(", ":matches-css(", ":matches-css-before(", ":matches-css-after(",
    ":matches-path(", ":matches-attr(", ":matches-prop(", ":matches-media(",
    ":min-text-length(", ":watch-attr(", ":others(", ":if(", ":if-not(",
};

}  // namespace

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

void Translation::HideRules() {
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
    // Keyed generic hiding waits for a page that has its key; the rest,
    // and what must spare some sites, the engine runs. A selector with
    // braces or a semicolon could end its rule in a style sheet: the
    // engine's own checking has it.
    if (sites.Empty() && hide.selector.find_first_of("{};") == std::string::npos) {
      std::string key = HidingKey(hide.selector);
      if (!key.empty()) {
        table_.emplace_back(std::move(key), hide.selector);
        Translated();
        continue;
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

}  // namespace filters

}  // namespace brisvane

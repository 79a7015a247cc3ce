// A filter list read line by line (its !#if blocks, comments and header
// passed over), each filter given to the translation of its kind, and the
// engine's rules put in the order it needs; the text and JSON helpers the
// kinds share.

#include "browser/FilterList.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "browser/FilterTranslation.h"

namespace brisvane {

namespace filters {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower;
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

}  // namespace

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

FilterConversion Translation::Finish() {
  HideRules();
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

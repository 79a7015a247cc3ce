// The text and JSON helpers the translations of a filter list's kinds
// share (FilterTranslation.h).

#include "browser/FilterTranslation.h"

#include <glib.h>

#include <memory>

namespace brisvane::filters {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character below.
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
  // A size of 1 means only the bracket is there, so the first item gets no comma.
  for (const std::string& item : items) list += (list.size() > 1 ? "," : "") + Quote(item);
  return list + "]";
}

// The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Keeps empty parts: "a||b" split at '|' gives "a", "" and "b", and an empty text gives one empty
// part.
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

// Adds to what `sites` already holds, so repeated options accumulate. On failure the entries read
// before the bad one stay in it; callers then drop the whole filter.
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
    // GLib allocates the converted name, or returns null when it cannot convert; the pointer frees
    // it on each way out. "bücher.example" becomes "xn--bcher-kva.example".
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

// `trigger` is bare members without braces, `action` a whole object. Neither is escaped here:
// callers quote their strings first.
std::string Rule(const std::string& trigger, const std::string& action) {
  return "{\"trigger\":{" + trigger + "},\"action\":" + action + "}";
}

}  // namespace brisvane::filters

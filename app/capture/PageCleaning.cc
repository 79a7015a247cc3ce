#include "app/capture/PageCleaning.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>

#include "app/capture/JsonReport.h"

namespace brisvane::capture {

namespace {

// The host of an address, for --verbose; the address itself when it has none.
std::string HostOf(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : address;
  if (uri) g_uri_unref(uri);
  return host;
}

}  // namespace

RuntimeDir MakeFilteringFolder(EngineSettings& engine) {
  std::string path = TemporaryFolder() + "/brisvane-pages-XXXXXX";
  if (!g_mkdtemp(path.data())) return RuntimeDir();
  engine.filteringFolder = path;
  return RuntimeDir(path);
}

bool FilterListsFor(const PageOptions& page, std::vector<std::string>& lists, std::string& error) {
  lists.clear();
  if (page.blockAds) {
    lists = AdBlockLists(error);
    if (lists.empty()) return false;
  }
  lists.insert(lists.end(), page.blockLists.begin(), page.blockLists.end());
  return true;
}

CleanedPage CleanedOf(const PageOptions& page, TWebBrowser& browser) {
  CleanedPage cleaned;
  cleaned.blocking = page.blockAds || !page.blockLists.empty();
  if (cleaned.blocking) {
    const auto blocked = browser.BlockedRequests();
    cleaned.told = blocked.has_value();
    if (blocked) cleaned.blocked = *blocked;
  }
  for (const FilterLoad& load : browser.TakeFilterLoads()) {
    std::unique_ptr<char, decltype(&g_free)> name(g_path_get_basename(load.file.c_str()), &g_free);
    char took[32];
    g_snprintf(took, sizeof took, load.ms >= 1000 ? "%.1f s" : "%.1f ms", load.ms >= 1000 ? load.ms / 1000 : load.ms);
    cleaned.lists += std::string(cleaned.lists.empty() ? "" : ", ") + name.get() +
                     (load.compiled ? " compiled (" + std::to_string(load.rules) + " rules) in " : " loaded compiled in ") +
                     took;
  }
  cleaned.consent = page.cookieBanners;
  if (cleaned.consent) cleaned.dialog = browser.Consent();
  return cleaned;
}

std::string CleanedNote(const CleanedPage& cleaned) {
  std::string note;
  if (cleaned.blocking) {
    const std::size_t count = cleaned.blocked.size();
    note += cleaned.told ? "; blocked " + std::to_string(count) + (count == 1 ? " request" : " requests")
                         : std::string("; the requests blocked are not told");
    // By host, most first, in the order first seen among equals.
    std::vector<std::pair<std::string, std::size_t>> hosts;
    for (const std::string& address : cleaned.blocked) {
      const std::string host = HostOf(address);
      auto found = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.first == host; });
      if (found == hosts.end()) hosts.emplace_back(host, 1);
      else ++found->second;
    }
    std::stable_sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = 0; i < hosts.size(); ++i)
      note += (i == 0 ? " (" : ", ") + hosts[i].first + " " + std::to_string(hosts[i].second);
    if (!hosts.empty()) note += ")";
  }
  if (!cleaned.lists.empty()) note += "; filter lists: " + cleaned.lists;
  if (cleaned.consent) {
    const ConsentOutcome& dialog = cleaned.dialog;
    note += dialog.action == "none" ? "; no consent dialog found"
                                    : "; consent dialog (" + dialog.platform + ") " + dialog.action;
  }
  return note;
}

std::string CleanedJson(const CleanedPage& cleaned) {
  std::string json;
  if (cleaned.blocking)
    json += ",\"blocked\":" + (cleaned.told ? std::to_string(cleaned.blocked.size()) : std::string("null"));
  if (cleaned.consent)
    json += ",\"consent\":{\"platform\":" +
            (cleaned.dialog.platform.empty() ? std::string("null") : JsonQuoted(cleaned.dialog.platform)) +
            ",\"action\":" + JsonQuoted(cleaned.dialog.action) + "}";
  return json;
}

void AddCleanedFields(const CleanedPage& cleaned, std::vector<std::string>& fields) {
  if (cleaned.blocking && !cleaned.told) fields.push_back("blocked-untold=");
  if (cleaned.blocking) {
    std::string blocked;
    for (const std::string& address : cleaned.blocked) blocked += (blocked.empty() ? "" : "\n") + address;
    fields.push_back("blocked=" + blocked);
  }
  if (!cleaned.lists.empty()) fields.push_back("filter-lists=" + cleaned.lists);
  if (cleaned.consent) {
    fields.push_back("consent-platform=" + cleaned.dialog.platform);
    fields.push_back("consent-action=" + cleaned.dialog.action);
  }
}

bool ReadCleanedField(const std::string& key, const std::string& value, CleanedPage& cleaned) {
  if (key == "blocked") {
    cleaned.blocking = true;
    for (std::size_t at = 0; at < value.size();) {
      const auto end = std::min(value.find('\n', at), value.size());
      if (end > at) cleaned.blocked.push_back(value.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
  if (key == "filter-lists") {
    cleaned.lists = value;
    return true;
  }
  if (key == "blocked-untold") {
    cleaned.blocking = true;
    cleaned.told = false;
    return true;
  }
  if (key == "consent-platform") {
    cleaned.consent = true;
    cleaned.dialog.platform = value;
    return true;
  }
  if (key == "consent-action") {
    cleaned.consent = true;
    cleaned.dialog.action = value;
    return true;
  }
  return false;
}

}  // namespace brisvane::capture

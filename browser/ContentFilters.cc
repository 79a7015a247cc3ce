#include "browser/ContentFilters.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "browser/BrowserTypes.h"
#include "browser/EventLoop.h"
#include "browser/FilterList.h"

namespace brisvane {

namespace {

// Where Debian's uBlock Origin packages put EasyList and EasyPrivacy
// (webext-ublock-origin-firefox, webext-ublock-origin-chromium).
constexpr const char* kListFolders[] = {
    "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/"
    "assets/thirdparties/easylist",
    "/usr/share/chromium/extensions/ublock-origin/assets/thirdparties/easylist",
    "/usr/share/webext/ublock-origin/assets/thirdparties/easylist",
};

// The engine compiles EasyList in some 15 s here; another process doing
// it is waited for up to this long.
constexpr unsigned kCompileWaitMs = 5 * 60 * 1000;

// One answer of the filter store.
struct StoreAnswer {
  bool done = false;
  WebKitUserContentFilter* filter = nullptr;
  std::string error;
  gchar** identifiers = nullptr;
  ~StoreAnswer() {
    if (filter) webkit_user_content_filter_unref(filter);
    g_strfreev(identifiers);
  }
};
using Answer = std::shared_ptr<StoreAnswer>;

gpointer Hold(const Answer& answer) { return new Answer(answer); }
Answer Take(gpointer data) {
  const std::unique_ptr<Answer> held(static_cast<Answer*>(data));
  return *held;
}

void Finished(const Answer& answer, WebKitUserContentFilter* filter, GError* error) {
  answer->filter = filter;
  if (error) {
    answer->error = error->message;
    g_error_free(error);
  }
  answer->done = true;
}

void OnLoaded(GObject* store, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  Finished(Take(data), filter, error);
}

void OnSaved(GObject* store, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  Finished(Take(data), filter, error);
}

void OnIdentifiers(GObject* store, GAsyncResult* result, gpointer data) {
  const Answer answer = Take(data);
  answer->identifiers =
      webkit_user_content_filter_store_fetch_identifiers_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result);
  answer->done = true;
}

void OnRemoved(GObject* store, GAsyncResult* result, gpointer) {
  webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
}

Answer Await(const Answer& answer, unsigned limitMs) {
  RunEventsUntil([&] { return answer->done; }, limitMs);
  return answer;
}

WebKitUserContentFilterStore* Store() {
  static WebKitUserContentFilterStore* const store = [] {
    const std::string folder = ContentFilterFolder();
    g_mkdir_with_parents(folder.c_str(), 0700);
    return webkit_user_content_filter_store_new(folder.c_str());
  }();
  return store;
}

std::string Hex(const std::string& text, GChecksumType type, std::size_t length) {
  std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_data(type, reinterpret_cast<const guchar*>(text.data()), text.size()), &g_free);
  return std::string(digest.get()).substr(0, length);
}

// A list's name in the store: of its file, so that a new version of the
// list replaces its old one; with the digest of its text and of the
// translation, which tell its versions apart.
std::string ListName(const std::string& file) {
  std::unique_ptr<char, decltype(&g_free)> base(g_path_get_basename(file.c_str()), &g_free);
  std::string name;
  for (const char* c = base.get(); *c && name.size() < 40; ++c)
    name += g_ascii_isalnum(*c) ? g_ascii_tolower(*c) : '_';
  std::unique_ptr<char, decltype(&g_free)> full(g_canonicalize_filename(file.c_str(), nullptr), &g_free);
  return name + "-" + Hex(full.get(), G_CHECKSUM_SHA256, 8);
}

// Held while this process compiles a list; released when it is gone.
class ListLock {
 public:
  explicit ListLock(const std::string& name) {
    const std::string path = ContentFilterFolder() + "/" + name + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;  // compiled without the lock: the store still writes whole files
    // Events go on while another process compiles.
    RunEventsUntil([&] { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }, kCompileWaitMs);
  }
  ~ListLock() {
    if (fd_ >= 0) close(fd_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  int fd_ = -1;
};

// RunEventsUntil looks again only on an event: a lock taken by another
// process is looked at again on a timer of its own.
class Ticker {
 public:
  Ticker() : timer_(g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
  ~Ticker() { g_source_remove(timer_); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  guint timer_;
};

WebKitUserContentFilter* Load(const std::string& identifier) {
  auto answer = std::make_shared<StoreAnswer>();
  webkit_user_content_filter_store_load(Store(), identifier.c_str(), nullptr, OnLoaded, Hold(answer));
  Await(answer, kCompileWaitMs);
  WebKitUserContentFilter* filter = answer->filter;
  answer->filter = nullptr;
  return filter;
}

// Older versions of the list, which nothing loads any more.
void RemoveOlder(const std::string& name, const std::string& identifier) {
  auto answer = std::make_shared<StoreAnswer>();
  webkit_user_content_filter_store_fetch_identifiers(Store(), nullptr, OnIdentifiers, Hold(answer));
  Await(answer, 10000);
  if (!answer->identifiers) return;
  const std::string prefix = name + "-";
  for (gchar** id = answer->identifiers; *id; ++id)
    if (g_str_has_prefix(*id, prefix.c_str()) && identifier != *id)
      webkit_user_content_filter_store_remove(Store(), *id, nullptr, OnRemoved, nullptr);
}

// A list as this process has it: the engine's filter (null when the list
// has no rule the engine runs) and the generic hiding kept out of it.
struct ListFilters {
  WebKitUserContentFilter* filter = nullptr;
  std::string hiding;
};

// The lists of this process, by identifier: a list is loaded once.
std::map<std::string, ListFilters>& Loaded() {
  static std::map<std::string, ListFilters> loaded;
  return loaded;
}

// The generic hiding table of a list, beside its compiled rules: named as
// they are, with the text and the translation's version.
std::string TablePath(const std::string& identifier) {
  return ContentFilterFolder() + "/" + identifier + ".hiding";
}

bool ReadTable(const std::string& identifier, std::string& table) {
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(TablePath(identifier).c_str(), &bytes, &length, nullptr)) return false;
  table.assign(bytes, length);
  g_free(bytes);
  return true;
}

// Written whole or not at all, so that a run reading it meanwhile sees
// either.
void WriteTable(const std::string& identifier, const std::string& table) {
  g_file_set_contents_full(TablePath(identifier).c_str(), table.data(), static_cast<gssize>(table.size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

// The tables of older versions of the list.
void RemoveOlderTables(const std::string& name, const std::string& identifier) {
  GDir* folder = g_dir_open(ContentFilterFolder().c_str(), 0, nullptr);
  if (!folder) return;
  const std::string prefix = name + "-";
  const std::string current = identifier + ".hiding";
  while (const gchar* entry = g_dir_read_name(folder))
    if (g_str_has_prefix(entry, prefix.c_str()) && g_str_has_suffix(entry, ".hiding") && current != entry)
      g_remove((ContentFilterFolder() + "/" + entry).c_str());
  g_dir_close(folder);
}

std::string ReadList(const std::string& file) {
  gchar* bytes = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(file.c_str(), &bytes, &length, &error)) {
    const std::string why = error->message;
    g_error_free(error);
    throw BrowserError("The filter list " + file + " cannot be read (" + why + ")");
  }
  std::string text(bytes, length);
  g_free(bytes);
  return text;
}

std::string TextDigest(const std::string& text) { return Hex(text, G_CHECKSUM_SHA256, 16); }

// Hashing EasyList's text takes longer than loading its compiled rules:
// the digest is remembered with what tells the file's versions apart
// (its device, inode, size, and times of change to the nanosecond, which
// every write moves), and a list unchanged since is not read at all.
std::string DigestPath(const std::string& name) { return ContentFilterFolder() + "/" + name + ".digest"; }

// The file's clock ticks coarsely: two writes of the same size within a
// tick look alike, so a stamp is only taken of a file left alone a while.
constexpr gint64 kSettledUs = 2 * 1000 * 1000;

// "" for a file written just now (or none).
std::string FileStamp(const std::string& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  const gint64 now = g_get_real_time();
  const auto us = [](const timespec& time) { return gint64{time.tv_sec} * 1000000 + time.tv_nsec / 1000; };
  if (now - us(status.st_mtim) < kSettledUs || now - us(status.st_ctim) < kSettledUs) return "";
  return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
         std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_ctim.tv_sec) + "." +
         std::to_string(status.st_ctim.tv_nsec);
}

std::string RememberedDigest(const std::string& name, const std::string& stamp) {
  if (stamp.empty()) return "";
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(DigestPath(name).c_str(), &bytes, &length, nullptr)) return "";
  const std::string memo(bytes, length);
  g_free(bytes);
  const auto newline = memo.find('\n');
  if (newline == std::string::npos || memo.compare(0, newline, stamp) != 0) return "";
  std::string digest = memo.substr(newline + 1);
  while (!digest.empty() && digest.back() == '\n') digest.pop_back();
  return digest;
}

void RememberDigest(const std::string& name, const std::string& stamp, const std::string& digest) {
  if (stamp.empty()) return;
  const std::string memo = stamp + "\n" + digest + "\n";
  g_file_set_contents_full(DigestPath(name).c_str(), memo.data(), static_cast<gssize>(memo.size()),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

// The list's filters, loaded or compiled.
const ListFilters& FilterFor(const std::string& file, FilterLoad& load) {
  Store();  // its folder, for the digest
  const std::string name = ListName(file);
  // Taken before the text is read: a write meanwhile moves it, and the
  // next run reads the list again.
  const std::string stamp = FileStamp(file);
  std::string text;
  std::string digest = RememberedDigest(name, stamp);
  if (digest.empty()) {
    text = ReadList(file);
    digest = TextDigest(text);
    RememberDigest(name, stamp, digest);
  }
  const auto identify = [&] { return name + "-" + digest + "-" + std::to_string(kFilterConverterVersion); };
  std::string identifier = identify();
  auto& loaded = Loaded();
  if (const auto found = loaded.find(identifier); found != loaded.end()) return found->second;

  const gint64 started = g_get_monotonic_time();
  ListFilters list;
  list.filter = Load(identifier);
  bool hasTable = list.filter && ReadTable(identifier, list.hiding);
  if (!hasTable && text.empty()) {
    // To be translated: the list is read after all, and if it was changed
    // since it was looked at, what it holds now is what counts.
    text = ReadList(file);
    if (TextDigest(text) != digest) {
      g_remove(DigestPath(name).c_str());
      digest = TextDigest(text);
      identifier = identify();
      if (const auto found = loaded.find(identifier); found != loaded.end()) return found->second;
      if (list.filter) webkit_user_content_filter_unref(list.filter);
      list.filter = Load(identifier);
      hasTable = list.filter && ReadTable(identifier, list.hiding);
    }
  }
  if (!hasTable) {
    const Ticker ticker;
    const ListLock lock(name);
    // Another process may have compiled it meanwhile.
    if (!list.filter) list.filter = Load(identifier);
    hasTable = list.filter && ReadTable(identifier, list.hiding);
    if (!hasTable) {
      const FilterConversion conversion = ConvertFilterList(text);
      list.hiding = conversion.hidingTable;
      if (!list.filter) {
        load.compiled = true;
        load.rules = conversion.engineRules;
        if (conversion.engineRules > 0) {
          GBytes* source = g_bytes_new(conversion.json.data(), conversion.json.size());
          auto answer = std::make_shared<StoreAnswer>();
          webkit_user_content_filter_store_save(Store(), identifier.c_str(), source, nullptr, OnSaved,
                                                Hold(answer));
          g_bytes_unref(source);
          Await(answer, kCompileWaitMs);
          if (!answer->filter)
            throw BrowserError("The filter list " + file + " cannot be compiled (" +
                               (answer->done ? answer->error : "the engine did not finish in time") + ")");
          list.filter = answer->filter;
          answer->filter = nullptr;
          RemoveOlder(name, identifier);
        }
      }
      // A list whose rules the engine does not keep is translated on each
      // run anyway.
      if (list.filter) {
        WriteTable(identifier, list.hiding);
        RemoveOlderTables(name, identifier);
      }
    }
  }
  load.ms = (g_get_monotonic_time() - started) / 1000.0;
  return loaded[identifier] = std::move(list);  // kept for the process's later views
}

}  // namespace

std::string ContentFilterFolder() {
  std::unique_ptr<gchar, decltype(&g_free)> folder(
      g_build_filename(g_get_user_cache_dir(), "brisvane", "content-filters", nullptr), &g_free);
  return folder.get();
}

std::vector<std::string> AdBlockLists(std::string& error) {
  for (const char* folder : kListFolders) {
    const std::string easylist = std::string(folder) + "/easylist.txt";
    const std::string easyprivacy = std::string(folder) + "/easyprivacy.txt";
    if (g_file_test(easylist.c_str(), G_FILE_TEST_IS_REGULAR) &&
        g_file_test(easyprivacy.c_str(), G_FILE_TEST_IS_REGULAR))
      return {easylist, easyprivacy};
  }
  error = "--block-ads needs EasyList and EasyPrivacy as Debian installs them: apt install "
          "--no-install-recommends webext-ublock-origin-firefox";
  return {};
}

std::vector<FilterLoad> AddContentFilters(WebKitUserContentManager* content,
                                          const std::vector<std::string>& files, GenericHiding& hiding) {
  std::vector<FilterLoad> loads;
  for (const std::string& file : files) {
    FilterLoad load;
    load.file = file;
    const ListFilters& list = FilterFor(file, load);
    if (list.filter) webkit_user_content_manager_add_filter(content, list.filter);
    if (!list.hiding.empty()) hiding.Add(list.hiding);
    loads.push_back(load);
  }
  return loads;
}

}  // namespace brisvane

#include "app/RuntimeDir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace brisvane {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Where temporary folders go: $TMPDIR when it names a folder by an absolute
// path, else /tmp.
std::string TemporaryBase() {
  const std::string tmp = Env("TMPDIR");
  if (!tmp.empty() && tmp[0] == '/' && IsFolder(tmp)) return tmp;
  return "/tmp";
}

// Private folders still to remove at exit(), should main() not return.
// Never destroyed: the exit handler may run after static destructors.
std::vector<std::string>& Pending() {
  static auto* pending = new std::vector<std::string>;
  return *pending;
}

void RemoveTree(const std::string& path) {
  // Depth first, links removed as links and never followed.
  nftw(path.c_str(),
       [](const char* name, const struct stat*, int, FTW*) {
         remove(name);
         return 0;
       },
       16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

void RemovePendingAtExit() {
  for (const std::string& path : Pending()) RemoveTree(path);
  Pending().clear();
}

}  // namespace

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && lstat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 07777) == 0700;
}

RuntimeDir::RuntimeDir(std::string privatePath) : private_(std::move(privatePath)) {
  if (private_.empty()) return;
  static bool registered = false;
  if (!registered) registered = std::atexit(&RemovePendingAtExit) == 0;
  Pending().push_back(private_);
}

RuntimeDir::~RuntimeDir() { Remove(); }

RuntimeDir::RuntimeDir(RuntimeDir&& other) noexcept
    : private_(std::exchange(other.private_, std::string())) {}

RuntimeDir& RuntimeDir::operator=(RuntimeDir&& other) noexcept {
  if (this != &other) {
    Remove();
    private_ = std::exchange(other.private_, std::string());
  }
  return *this;
}

void RuntimeDir::Remove() {
  if (private_.empty()) return;
  RemoveTree(private_);
  auto& pending = Pending();
  for (auto it = pending.begin(); it != pending.end(); ++it)
    if (*it == private_) {
      pending.erase(it);
      break;
    }
  private_.clear();
}

RuntimeDir PrepareRuntimeDir() {
  if (IsOwnPrivateFolder(Env("XDG_RUNTIME_DIR"))) return RuntimeDir();

  std::string path = TemporaryBase() + "/brisvane-runtime-XXXXXX";
  if (!mkdtemp(path.data())) {
    std::fprintf(stderr, "brisvane: no private runtime folder in %s: %s\n",
                 TemporaryBase().c_str(), std::strerror(errno));
    return RuntimeDir();
  }
  RuntimeDir dir(path);
  setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  // GStreamer's registry needs nothing more: the engine's sandboxed web
  // process writes it only into a ~/.cache/gstreamer-1.0 that is there
  // already, which it then reuses; else it builds it in memory for the
  // pages that play media.
  return dir;
}

}  // namespace brisvane

#include "app/RuntimeDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace brisvane {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The name of a private runtime folder, in its parent.
constexpr char kPrivateName[] = "/brisvane-runtime-XXXXXX";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// --- Removing, also from a signal handler: system calls only, no memory
// asked for, nothing that a handler may not call.

constexpr int kMaxDepth = 24;

struct DirectoryEntry {  // as getdents64 gives it
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void RemoveAt(int folder, const char* name, int depth);

// Calls `each(name)` for every entry of the open folder `fd` until a whole
// pass finds nothing more to do (entries removed meanwhile may make a pass
// skip some). `each` returns whether it removed the entry.
template <typename Each>
void ForEachEntry(int fd, Each each) {
  for (bool again = true; again;) {
    again = false;
    alignas(8) char buffer[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
        at += entry->length;
        if (!IsDotOrDotDot(entry->name) && each(entry->name)) again = true;
      }
    }
    if (again && lseek(fd, 0, SEEK_SET) != 0) break;
  }
}

// Removes `name` in `folder` with everything in it; links are removed as
// links, never followed, and no other file system is entered.
void RemoveAt(int folder, const char* name, int depth) {
  if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return;
  if (depth >= kMaxDepth) return;
  const int fd = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // A folder without write rights (the sandbox makes some) keeps what is in it.
  fchmod(fd, 0700);
  ForEachEntry(fd, [&](const char* entry) {
    RemoveAt(fd, entry, depth + 1);
    return true;
  });
  close(fd);
  unlinkat(folder, name, AT_REMOVEDIR);
}

// --- What is to be removed: one slot per RuntimeDir with something to do.

struct Slot {
  volatile sig_atomic_t used = 0;
  bool session = false;     // the session's folder: only this run's part
  bool hadFlatpak = false;  // ...which had these folders before the run
  bool hadDconf = false;
  bool hadWebkit = false;
  char path[PATH_MAX] = {};
};

constexpr int kSlots = 8;
Slot g_slots[kSlots];

// The start of the names of this process's folders in the sandbox's
// ".flatpak": "webkit-PID-" and a number per web process.
char g_sandboxPrefix[32];

// How long the engine's proxies are given to end, in pauses of 10 ms.
constexpr int kProxyPauses = 100;

// The engine runs a proxy for the sandbox's D-Bus connections, with its
// sockets in the session's "webkitgtk"; it removes them when it ends, which
// it does once the pipe it was given closes: at our exit, after this. So
// the reading ends of our pipes are closed here (we end next; no writer of
// ours loses its reader), and the proxies are given a moment.
void EndEngineProxies() {
  const int fds = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return;
  ForEachEntry(fds, [&](const char* entry) {
    int fd = 0;
    for (const char* c = entry; *c; ++c) {
      if (*c < '0' || *c > '9' || fd > 100000000) return false;
      fd = fd * 10 + (*c - '0');
    }
    struct stat st;
    if (fd > 2 && fd != fds && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
        (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
      close(fd);
    return false;
  });
  close(fds);
}

// Gone only when empty: other programs' proxies may be there too.
void RemoveEngineSockets(int root) {
  if (unlinkat(root, "webkitgtk", AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
  EndEngineProxies();
  for (int pause = 0; pause < kProxyPauses; ++pause) {
    const struct timespec tenMs = {0, 10 * 1000 * 1000};
    nanosleep(&tenMs, nullptr);
    if (unlinkat(root, "webkitgtk", AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) return;
  }
}

void RemoveSessionPart(const Slot& slot) {
  const int root = open(slot.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return;
  const int flatpak = openat(root, ".flatpak", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (flatpak >= 0) {
    const std::size_t length = std::strlen(g_sandboxPrefix);
    ForEachEntry(flatpak, [&](const char* entry) {
      if (std::strncmp(entry, g_sandboxPrefix, length) != 0) return false;
      RemoveAt(flatpak, entry, 1);
      return true;
    });
    close(flatpak);
    // Gone only when empty: other programs keep their notes there too.
    if (!slot.hadFlatpak) unlinkat(root, ".flatpak", AT_REMOVEDIR);
  }
  if (!slot.hadDconf) RemoveAt(root, "dconf", 1);
  if (!slot.hadWebkit) RemoveEngineSockets(root);
  close(root);
}

void Clear(Slot& slot) {
  if (!slot.used) return;
  if (slot.session)
    RemoveSessionPart(slot);
  else
    RemoveAt(AT_FDCWD, slot.path, 0);
  slot.used = 0;
}

void ClearAllAtExit() {
  for (Slot& slot : g_slots) Clear(slot);
}

// A slot for `path`; null when all are taken (then nothing is removed).
Slot* Take(const std::string& path) {
  static bool registered = false;
  if (!registered) registered = std::atexit(&ClearAllAtExit) == 0;
  if (path.size() >= PATH_MAX) return nullptr;
  for (Slot& slot : g_slots) {
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    return &slot;
  }
  return nullptr;
}

void Release(const std::string& path, bool session) {
  for (Slot& slot : g_slots)
    if (slot.used && slot.session == session && path == slot.path) {
      Clear(slot);
      return;
    }
}

}  // namespace

bool IsOwnPrivateFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && path[0] == '/' && lstat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 07777) == 0700;
}

std::string TemporaryFolder() {
  const std::string tmp = Env("TMPDIR");
  if (tmp.empty() || tmp[0] != '/' || !IsFolder(tmp)) return "/tmp";
  // A folder nothing can be made in (TMPDIR=/proc) is none either; found
  // out by making one, once for each TMPDIR.
  static std::string tried;
  static bool usable = false;
  if (tmp != tried) {
    std::string probe = tmp + "/.brisvane-XXXXXX";
    usable = mkdtemp(probe.data()) != nullptr && rmdir(probe.c_str()) == 0;
    tried = tmp;
  }
  return usable ? tmp : "/tmp";
}

RuntimeDir::RuntimeDir(std::string privatePath) : private_(std::move(privatePath)) {
  if (private_.empty()) return;
  if (Slot* slot = Take(private_)) {
    slot->session = false;
    slot->used = 1;
  }
}

RuntimeDir RuntimeDir::InSession(std::string sessionPath) {
  RuntimeDir dir;
  std::snprintf(g_sandboxPrefix, sizeof g_sandboxPrefix, "webkit-%ld-",
                static_cast<long>(getpid()));
  if (Slot* slot = Take(sessionPath)) {
    slot->session = true;
    slot->hadFlatpak = IsFolder(sessionPath + "/.flatpak");
    slot->hadDconf = IsFolder(sessionPath + "/dconf");
    slot->hadWebkit = IsFolder(sessionPath + "/webkitgtk");
    slot->used = 1;
    dir.session_ = std::move(sessionPath);
  }
  return dir;
}

RuntimeDir::~RuntimeDir() { Remove(); }

RuntimeDir::RuntimeDir(RuntimeDir&& other) noexcept
    : private_(std::exchange(other.private_, std::string())),
      session_(std::exchange(other.session_, std::string())) {}

RuntimeDir& RuntimeDir::operator=(RuntimeDir&& other) noexcept {
  if (this != &other) {
    Remove();
    private_ = std::exchange(other.private_, std::string());
    session_ = std::exchange(other.session_, std::string());
  }
  return *this;
}

void RuntimeDir::Remove() {
  if (!private_.empty()) Release(private_, false);
  if (!session_.empty()) Release(session_, true);
  private_.clear();
  session_.clear();
}

void RemoveRuntimeDirNow() {
  for (Slot& slot : g_slots) Clear(slot);
}

void RemoveFolderNow(const char* path) { RemoveAt(AT_FDCWD, path, 0); }

void RemoveSandboxNotesOf(long pid) {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (runtime.empty() || pid <= 0) return;
  const int flatpak = open((runtime + "/.flatpak").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (flatpak < 0) return;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "webkit-%ld-", pid);
  const std::size_t length = std::strlen(prefix);
  ForEachEntry(flatpak, [&](const char* entry) {
    if (std::strncmp(entry, prefix, length) != 0) return false;
    RemoveAt(flatpak, entry, 1);
    return true;
  });
  close(flatpak);
}

std::string RuntimeDirParent() {
  // The engine's longest socket name in the folder: a longer path than a
  // socket's address holds makes its sandbox fail to start.
  constexpr std::size_t kSocketName = sizeof "/webkitgtk/a11y-proxy-XXXXXX" - 1;
  constexpr std::size_t kSocketPath = sizeof(sockaddr_un::sun_path) - 1;
  const std::string folder = TemporaryFolder();
  if (folder.size() + sizeof kPrivateName - 1 + kSocketName > kSocketPath) return "/tmp";
  return folder;
}

RuntimeDir PrepareRuntimeDir() {
  const std::string session = Env("XDG_RUNTIME_DIR");
  if (IsOwnPrivateFolder(session)) return RuntimeDir::InSession(session);

  const std::string folder = RuntimeDirParent();
  std::string path = folder + kPrivateName;
  if (!mkdtemp(path.data())) {
    std::fprintf(stderr, "brisvane: no private runtime folder in %s: %s\n", folder.c_str(),
                 std::strerror(errno));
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

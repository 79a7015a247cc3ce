#pragma once

#include <string>

namespace brisvane {

// The folder for the session's sockets and notes (XDG_RUNTIME_DIR) that GTK,
// D-Bus and the web engine's sandbox use. Without one (ssh, cron, CI) they
// fall back into ~/.cache and leave a folder there per web process, for
// ever; so the program makes a private one for its run, and removes it with
// everything in it when this object goes, or at exit() should that come
// first. In the session's own folder, what the run made there (the
// sandbox's notes of this process's web processes, and the folders for
// them, for the settings store and for the sockets of the engine's D-Bus
// proxies that were not there before) goes the same way. A crash may leave
// them.
class RuntimeDir {
 public:
  RuntimeDir() = default;
  explicit RuntimeDir(std::string privatePath);
  ~RuntimeDir();
  RuntimeDir(RuntimeDir&& other) noexcept;
  RuntimeDir& operator=(RuntimeDir&& other) noexcept;
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  // The session's folder, kept: what this process makes in it is removed
  // when this object goes.
  static RuntimeDir InSession(std::string sessionPath);

  // The folder this run made, or empty when the session's own is used.
  const std::string& PrivatePath() const { return private_; }

  // Removes the private folder, or this run's part of the session's, now
  // (also done by the destructor). For the end of a run only: to let the
  // engine's proxies go, it may close the reading ends of the process's
  // pipes.
  void Remove();

 private:
  std::string private_;
  std::string session_;
};

// Call first in main(), before GTK, GLib's user folders or the web engine
// are used: keeps XDG_RUNTIME_DIR when it names a folder of ours with mode
// 0700, else makes a private one (mode 0700, in RuntimeDirParent()) and
// sets XDG_RUNTIME_DIR to it. When no folder can be made the environment is
// left as it was.
RuntimeDir PrepareRuntimeDir();

// Where a private runtime folder goes: TemporaryFolder(), or /tmp when that
// is too long a path for the engine's sockets in the folder.
std::string RuntimeDirParent();

// For a handler of a signal that ends the process: removes now what the
// last RuntimeDir made would remove. Async-signal-safe. Like the end of a
// RuntimeDir it may close the reading ends of the process's pipes (see
// RuntimeDir.cc): call it last.
void RemoveRuntimeDirNow();

// Removes the folder `path` with everything in it, as a private runtime
// folder is removed (links as links, no other file system entered).
// Async-signal-safe.
void RemoveFolderNow(const char* path);

// Removes what the web engine's sandbox noted in the runtime folder for
// the web processes of process `pid` (a list's worker that died: it could
// not remove them itself).
void RemoveSandboxNotesOf(long pid);

// Whether `path` is a folder (not a link) owned by this user with mode 0700,
// as a runtime folder must be.
bool IsOwnPrivateFolder(const std::string& path);

// Where temporary folders go: $TMPDIR when it names a folder by an absolute
// path in which folders can be made, else /tmp.
std::string TemporaryFolder();

}  // namespace brisvane

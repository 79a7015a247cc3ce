#pragma once

#include <string>

namespace brisvane {

// The folder for the session's sockets and notes (XDG_RUNTIME_DIR) that GTK,
// D-Bus and the web engine's sandbox use. Without one (ssh, cron, CI) they
// fall back into ~/.cache and leave a folder there per web process, for
// ever; so the program makes a private one for its run, and removes it with
// everything in it when this object goes, or at exit() should that come
// first. A crash may leave it in the temporary folder.
class RuntimeDir {
 public:
  RuntimeDir() = default;
  explicit RuntimeDir(std::string privatePath);
  ~RuntimeDir();
  RuntimeDir(RuntimeDir&& other) noexcept;
  RuntimeDir& operator=(RuntimeDir&& other) noexcept;
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  // The folder this run made, or empty when the session's own is used.
  const std::string& PrivatePath() const { return private_; }

  // Removes the private folder now (also done by the destructor).
  void Remove();

 private:
  std::string private_;
};

// Call first in main(), before GTK, GLib's user folders or the web engine
// are used: keeps XDG_RUNTIME_DIR when it names a folder of ours with mode
// 0700, else makes a private one (mode 0700, under $TMPDIR or /tmp) and sets
// XDG_RUNTIME_DIR to it. When no folder can be made the environment is left
// as it was.
RuntimeDir PrepareRuntimeDir();

// Whether `path` is a folder (not a link) owned by this user with mode 0700,
// as a runtime folder must be.
bool IsOwnPrivateFolder(const std::string& path);

}  // namespace brisvane

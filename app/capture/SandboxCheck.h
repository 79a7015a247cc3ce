#pragma once

// Whether the web engine's sandbox can start here. The engine starts each
// web process under bubblewrap, in namespaces of its own; where that
// cannot be had (a chroot whose root is no mount point, a container that
// allows no new namespaces) the engine's own process ends itself at once
// (SIGTRAP), with nothing said. So it is asked first: bubblewrap run as
// the engine runs it, started while the tool starts and answered before
// its first browser is made.

#include <sys/types.h>

#include <string>
#include <utility>

namespace brisvane::capture {

class SandboxCheck {
 public:
  // Asks `bubblewrap` (a program's path); empty: the engine's own,
  // /usr/bin/bwrap, else the one on PATH.
  explicit SandboxCheck(std::string bubblewrap = "") : bubblewrap_(std::move(bubblewrap)) {}
  ~SandboxCheck();
  SandboxCheck(const SandboxCheck&) = delete;
  SandboxCheck& operator=(const SandboxCheck&) = delete;

  // Starts bubblewrap (found where the engine finds it); does nothing when
  // started already.
  void Start();
  // Empty when the sandbox starts; else why not, in the program's language,
  // with bubblewrap's own words and what to do in brackets. Waits for the
  // answer (a few seconds at most).
  std::string Result();

 private:
  std::string bubblewrap_;
  pid_t pid_ = -1;
  int said_ = -1;  // bubblewrap's standard error
  bool answered_ = false;
  std::string result_;
};

// The kind of failure a report gives a sandbox that cannot start.
constexpr char kSandboxKind[] = "sandbox";

}  // namespace brisvane::capture

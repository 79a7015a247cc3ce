#include "app/capture/SandboxCheck.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/Language.h"
#include "app/capture/Reaper.h"
#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

// The engine's own bubblewrap, else the one on PATH.
constexpr char kEngineBwrap[] = "/usr/bin/bwrap";

// How long bubblewrap may take to answer (it takes some 7 ms).
constexpr int kAnswerMs = 5000;

// What bubblewrap is asked: the namespaces the engine's web process gets
// (mounts, host name, processes, network) and the file systems it mounts.
const char* const kArguments[] = {"bwrap",           "--unshare-uts", "--unshare-pid",
                                  "--unshare-net",   "--ro-bind",     "/",
                                  "/",               "--dev",         "/dev",
                                  "--proc",          "/proc",         "--die-with-parent",
                                  "true",            nullptr};

std::string Refusal(const std::string& said) {
  return Tr("The web engine's sandbox cannot start here.") +
         std::string("\r\n(") + said +
         "; in a chroot, enter it as root with its root a mount point (mount --bind DIR DIR): "
         "a chroot lets no other user make namespaces; in a container, allow it new namespaces "
         "(docker run --security-opt seccomp=unconfined --security-opt apparmor=unconfined); or "
         "give --no-sandbox, and pages' processes run unconfined)";
}

}  // namespace

SandboxCheck::~SandboxCheck() {
  if (pid_ > 0) EndChild(pid_, SIGKILL, 0);
  if (said_ >= 0) close(said_);
}

void SandboxCheck::Start() {
  if (pid_ > 0 || answered_) return;
  std::string path = bubblewrap_.empty() ? kEngineBwrap : bubblewrap_;
  if (bubblewrap_.empty() && access(path.c_str(), X_OK) != 0) {
    std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path("bwrap"), &g_free);
    if (!found) {
      answered_ = true;
      result_ = Refusal("bubblewrap is not installed (Debian: bubblewrap)");
      return;
    }
    path = found.get();
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;  // not asked: the engine will tell
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    dup2(ends[1], 2);
    execv(path.c_str(), const_cast<char* const*>(kArguments));
    _exit(127);
  }
  close(ends[1]);
  pid_ = pid;
  said_ = ends[0];
}

std::string SandboxCheck::Result() {
  if (answered_) return result_;
  answered_ = true;
  if (pid_ <= 0) return result_;
  const Child ended = EndChild(pid_, 0, kAnswerMs);
  pid_ = -1;
  std::string said;
  ReadToEnd(said_, 4096, said);
  close(said_);
  said_ = -1;
  if (ended.reaped && WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) return result_;
  // Its first line says why ("bwrap: Failed to make / slave: Invalid argument").
  said = said.substr(0, said.find('\n'));
  while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
  if (said.empty()) said = "bwrap " + EndText(ended);
  result_ = Refusal(said);
  return result_;
}

}  // namespace brisvane::capture

#include "app/capture/Reaper.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace brisvane::capture {

namespace {

long long NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Whether `child` has ended, waiting for it if it has. A process that is
// no child of ours (any more) counts as ended.
bool Ended(Child& child) {
  if (child.reaped || child.pid <= 0) return true;
  for (;;) {
    const pid_t r = waitpid(child.pid, &child.status, WNOHANG);
    if (r == child.pid) {
      child.reaped = true;
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return true;  // ECHILD: waited for elsewhere
  }
}

}  // namespace

void EndChildren(Child* children, std::size_t count, int ask, int limitMs) {
  if (ask)
    for (std::size_t i = 0; i < count; ++i)
      if (children[i].pid > 0 && !children[i].reaped) kill(children[i].pid, ask);
  // Looked at every millisecond at first (the X server ends within some
  // 15 ms, and a command's caller waits for that), then every 10 ms.
  const long long started = NowMs();
  for (;;) {
    bool left = false;
    for (std::size_t i = 0; i < count; ++i) left = !Ended(children[i]) || left;
    const long long waited = NowMs() - started;
    if (!left || waited >= limitMs) break;
    const struct timespec pause {0, (waited < 50 ? 1 : 10) * 1000 * 1000L};
    nanosleep(&pause, nullptr);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Child& child = children[i];
    if (Ended(child)) continue;
    kill(child.pid, SIGKILL);
    pid_t r;
    while ((r = waitpid(child.pid, &child.status, 0)) < 0 && errno == EINTR) {
    }
    child.reaped = r == child.pid;
  }
}

Child EndChild(pid_t pid, int ask, int limitMs) {
  Child child;
  child.pid = pid;
  EndChildren(&child, 1, ask, limitMs);
  return child;
}

std::string EndText(const Child& child) {
  if (!child.reaped) return "ended";
  const int status = child.status;
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace brisvane::capture

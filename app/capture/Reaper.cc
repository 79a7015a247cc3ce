#include "app/capture/Reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

// The process ids listed in a /proc/PID/task/TID/children file, added to
// `pids` (at most `room`). Async-signal-safe.
void ReadChildren(const char* path, pid_t* pids, std::size_t& count, std::size_t room) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[4096];
  ssize_t n;
  long pid = 0;
  bool digits = false;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
        digits = true;
      } else {
        if (digits && count < room) pids[count++] = static_cast<pid_t>(pid);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits && count < room) pids[count++] = static_cast<pid_t>(pid);
  close(fd);
}

// `text` and then `number` appended at `at`, which ends up past them.
// Async-signal-safe, unlike snprintf.
void Append(char*& at, const char* text, long number = -1) {
  while (*text) *at++ = *text++;
  if (number < 0) return;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (n > 0) *at++ = digits[--n];
}

// Appends the children of every thread of `pid`.
void AddChildrenOf(pid_t pid, pid_t* pids, std::size_t& count, std::size_t room) {
  char tasks[64];
  char* end = tasks;
  Append(end, "/proc/", pid);
  Append(end, "/task");
  *end = '\0';
  const int dir = open(tasks, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buffer[4096];
  for (long n; (n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      char path[128];
      char* to = path;
      Append(to, tasks);
      Append(to, "/");
      Append(to, entry->d_name);
      Append(to, "/children");
      *to = '\0';
      ReadChildren(path, pids, count, room);
    }
  }
  close(dir);
}

}  // namespace

void KillDescendants(pid_t keep) {
  // Found first, then killed: a process killed before its children are
  // read would hand them to init, out of sight.
  constexpr std::size_t kMost = 512;
  pid_t pids[kMost];
  std::size_t count = 0;
  AddChildrenOf(getpid(), pids, count, kMost);
  for (std::size_t read = 0; read < count; ++read)
    if (pids[read] != keep) AddChildrenOf(pids[read], pids, count, kMost);
  for (std::size_t i = 0; i < count; ++i)
    if (pids[i] != keep) kill(pids[i], SIGKILL);
}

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

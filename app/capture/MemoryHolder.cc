#include "app/capture/MemoryHolder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace brisvane::capture {

namespace {

// The holder: raw system calls only, since it runs on a stack of its own
// beside our threads, sharing our memory.
int HoldMemory(void* arg) {
  const auto kept = static_cast<unsigned>(reinterpret_cast<long>(arg));
  // Without the caller's descriptors, so that its pipes end with us: only
  // the end that tells when we are gone stays open.
  if ((kept > 0 && syscall(SYS_close_range, 0U, kept - 1, 0U) != 0) ||
      syscall(SYS_close_range, kept + 1, ~0U, 0U) != 0)
    syscall(SYS_exit, 0);
  char c;
  while (syscall(SYS_read, kept, &c, 1) < 0) {
  }
  syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

void LeaveMemoryToHolder() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  constexpr std::size_t kStack = 64 * 1024;
  void* stack =
      mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return;
  // The write end stays ours: it closes as we end.
  clone(HoldMemory, static_cast<char*>(stack) + kStack, CLONE_VM | SIGCHLD,
        reinterpret_cast<void*>(static_cast<long>(ends[0])));
}

}  // namespace brisvane::capture

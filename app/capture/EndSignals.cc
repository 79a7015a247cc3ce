#include "app/capture/EndSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/RuntimeDir.h"
#include "app/capture/OwnDisplay.h"
#include "app/capture/Reaper.h"
#include "snapshot/ReplaceFile.h"

extern char** environ;

namespace brisvane::capture {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// GLib's g_error raises SIGTRAP, abort() and a failed assertion SIGABRT.
constexpr int kFatalSignals[] = {SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

constexpr char kTryVariable[] = "BRISVANE_CAPTURE_TRY";
// The launcher's hand-over of its X server (OwnDisplay.cc): a new process
// starts a server of its own.
constexpr char kHandOverVariable[] = "BRISVANE_CAPTURE_XVFB";

pid_t g_mainThread = 0;
void (*volatile g_first)() = nullptr;
char** g_argv = nullptr;
// The environment as the tool was started with it, for a new process:
// later changes (DISPLAY of a server that will be gone, a runtime folder
// removed) are not its.
std::vector<char*>* g_startEnvironment = nullptr;

// What a fatal signal says, one text of each for each fatal signal.
struct Words {
  volatile sig_atomic_t ready = 0;
  std::string line[kFatalCount], report[kFatalCount], note[kFatalCount];
  int errFd = 2, outFd = -1, reportFd = -1;
  bool retry = false;
  unsigned delayMs = 0;
  std::vector<char*> environment;
  std::string tryEntry;
};
Words* g_words = nullptr;

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The signal sent on to the main thread; true when this is not it.
bool PassedOn(int signal) {
  if (ThreadId() == g_mainThread) return false;
  syscall(SYS_tgkill, getpid(), g_mainThread, signal);
  return true;
}

void WriteAll(int fd, const std::string& text) {
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The end, in its order. Async-signal-safe.
void EndInOrder() {
  if (void (*first)() = g_first) first();
  brisvane::RemovePartialFiles();
  brisvane::RemoveRuntimeDirNow();
  // The engine's processes, which would end with us, unless one cannot
  // (stopped): neither they nor their sandbox's wrappers stay.
  KillDescendants(OwnDisplay::ServerPid());
  OwnDisplay::EndNow();
}

[[noreturn]] void EndBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + signal);  // (never reached: the signal ends us)
}

void OnEndSignal(int signal) {
  if (PassedOn(signal)) return;
  EndInOrder();
  EndBy(signal);
}

int FatalIndex(int signal) {
  for (int i = 0; i < kFatalCount; ++i)
    if (kFatalSignals[i] == signal) return i;
  return 0;
}

volatile sig_atomic_t g_fatal = 0;

void OnFatalSignal(int signal) {
  if (PassedOn(signal)) {
    // This thread goes no further: the main thread ends the tool.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) pause();
  }
  // A fault of the end itself ends the tool as the kernel would.
  if (g_fatal) EndBy(signal);
  g_fatal = 1;
  EndInOrder();
  Words* words = g_words;
  if (!words || !words->ready) EndBy(signal);
  const int at = FatalIndex(signal);
  if (words->retry && g_argv) {
    WriteAll(words->errFd, words->note[at]);
    struct timespec pause {static_cast<time_t>(words->delayMs / 1000),
                           static_cast<long>(words->delayMs % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    // The handlers and the signal mask of now are no part of the new process.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int fatal : kFatalSignals) sigaction(fatal, &action, nullptr);
    for (int end : kEndSignals) {
      struct sigaction now {};
      sigaction(end, nullptr, &now);
      if (now.sa_handler != SIG_IGN) sigaction(end, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    if (words->outFd >= 0) dup2(words->outFd, 1);
    dup2(words->errFd, 2);
    execve("/proc/self/exe", g_argv, words->environment.data());
  }
  WriteAll(words->errFd, words->line[at]);
  if (words->reportFd >= 0) WriteAll(words->reportFd, words->report[at]);
  _exit(2);
}

std::string Replaced(const std::string& text, const std::string& signal) {
  std::string out = text;
  for (auto at = out.find("{signal}"); at != std::string::npos; at = out.find("{signal}", at + signal.size()))
    out.replace(at, 8, signal);
  return out;
}

bool Named(const char* entry, const char* name) {
  const std::size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

}  // namespace

void CatchEndSignals(char** argv) {
  g_mainThread = ThreadId();
  g_argv = argv;
  g_startEnvironment = new std::vector<char*>();
  for (char** entry = environ; entry && *entry; ++entry) g_startEnvironment->push_back(*entry);

  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kEndSignals) {
    struct sigaction before {};
    sigaction(signal, nullptr, &before);
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction fatal {};
  fatal.sa_handler = OnFatalSignal;
  sigfillset(&fatal.sa_mask);
  for (int signal : kFatalSignals) sigaction(signal, &fatal, nullptr);
}

void SetFirstToEnd(void (*end)()) { g_first = end; }

void SetLastWords(const LastWords& given) {
  ClearLastWords();
  auto* words = new Words();
  for (int i = 0; i < kFatalCount; ++i) {
    const std::string signal = SignalText(kFatalSignals[i]);
    words->line[i] = Replaced(given.line, signal);
    words->report[i] = Replaced(given.report, signal);
    words->note[i] = Replaced(given.note, signal);
  }
  words->errFd = given.errFd;
  words->outFd = given.outFd;
  words->reportFd = given.reportFd;
  words->retry = given.retry;
  words->delayMs = given.delayMs;
  if (given.retry && g_startEnvironment) {
    words->tryEntry = std::string(kTryVariable) + "=" + std::to_string(given.tried);
    for (char* entry : *g_startEnvironment)
      if (!Named(entry, kTryVariable) && !Named(entry, kHandOverVariable)) words->environment.push_back(entry);
    words->environment.push_back(words->tryEntry.data());
  }
  words->environment.push_back(nullptr);
  words->ready = 1;
  g_words = words;
}

void ClearLastWords() {
  Words* words = g_words;
  g_words = nullptr;
  delete words;
}

unsigned TakeTryNumber() {
  const char* given = std::getenv(kTryVariable);
  unsigned number = 0;
  if (given) {
    const long value = std::strtol(given, nullptr, 10);
    if (value > 0 && value < 1000) number = static_cast<unsigned>(value);
    unsetenv(kTryVariable);
  }
  return number;
}

std::string SignalText(int signal) {
  const char* name = strsignal(signal);
  return std::to_string(signal) + " (" + (name ? name : "unknown") + ")";
}

}  // namespace brisvane::capture

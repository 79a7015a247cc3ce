#include "app/capture/OwnDisplay.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/RuntimeDir.h"
#include "app/capture/Reaper.h"
#include "app/capture/WholeIo.h"

namespace brisvane::capture {

namespace {

constexpr int kStartLimitMs = 20000;  // for the server to name its display
constexpr int kEndLimitMs = 5000;     // for it to end before it is killed

// The server's process, for the signal handler too.
volatile sig_atomic_t g_server = 0;

// The folder of the server's key and the key's file, removed at the end.
char g_keyFolder[PATH_MAX];
char g_keyFile[PATH_MAX];

// Removes the key and its folder. Async-signal-safe.
void RemoveKey() {
  if (g_keyFile[0]) unlink(g_keyFile);
  if (g_keyFolder[0]) rmdir(g_keyFolder);
  g_keyFile[0] = g_keyFolder[0] = '\0';
}

// A server without a key lets every local user in, to read what the pages
// drew. Like xvfb-run, give it a random MIT-MAGIC-COOKIE-1 in a file only
// we can read, one entry for any address and display (FamilyWild), and give
// the same file to our clients. False with `error` set when it cannot.
bool WriteKey(std::string& error) {
  unsigned char cookie[16];
  if (getrandom(cookie, sizeof cookie, 0) != static_cast<ssize_t>(sizeof cookie)) {
    error = std::string("cannot make a key for Xvfb: ") + std::strerror(errno);
    return false;
  }
  // Where the runtime folder goes too: a TMPDIR that is no folder means /tmp.
  const std::string folder = brisvane::TemporaryFolder() + "/brisvane-capture-XXXXXX";
  if (folder.size() + sizeof "/Xauthority" > sizeof g_keyFile) {
    error = "the temporary folder's name is too long";
    return false;
  }
  std::strcpy(g_keyFolder, folder.c_str());
  if (!mkdtemp(g_keyFolder)) {  // mode 0700
    error = std::string("cannot make a folder for Xvfb's key: ") + std::strerror(errno);
    g_keyFolder[0] = '\0';
    return false;
  }
  std::strcpy(g_keyFile, (std::string(g_keyFolder) + "/Xauthority").c_str());

  // The Xauthority format: a family, then counted fields, big-endian.
  auto counted = [](std::string& out, const void* data, std::size_t size) {
    out += static_cast<char>(size >> 8);
    out += static_cast<char>(size & 0xff);
    out.append(static_cast<const char*>(data), size);
  };
  std::string entry("\xff\xff", 2);  // FamilyWild
  counted(entry, "", 0);             // any address
  counted(entry, "", 0);             // any display number
  counted(entry, "MIT-MAGIC-COOKIE-1", 18);
  counted(entry, cookie, sizeof cookie);

  const int fd = open(g_keyFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written =
      fd >= 0 && write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  const int saved = errno;
  if (fd >= 0 && close(fd) != 0 && written) {
    error = std::string("cannot write Xvfb's key: ") + std::strerror(errno);
    RemoveKey();
    return false;
  }
  if (!written) {
    error = std::string("cannot write Xvfb's key: ") + std::strerror(saved);
    RemoveKey();
    return false;
  }
  return true;
}

// Ends the server and waits for it, then removes its key. Async-signal-safe.
void EndServer() {
  const pid_t pid = g_server;
  if (pid > 0) EndChild(pid, SIGTERM, kEndLimitMs);
  g_server = 0;
  RemoveKey();
}

// Reads the display number the server writes once it is ready ("12\n").
// Empty when it ended or said nothing in time.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  const gint64 deadline = g_get_monotonic_time() + gint64{kStartLimitMs} * 1000;
  while (number.empty() || number.back() != '\n') {
    const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    if (left <= 0) return {};
    struct pollfd ready {fd, POLLIN, 0};
    const int r = poll(&ready, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c;
    if (ReadBytes(fd, &c, 1) != 1) return {};
    number += c;
  }
  number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return {};
  return number;
}

}  // namespace

OwnDisplay::~OwnDisplay() { EndServer(); }

void OwnDisplay::EndNow() { EndServer(); }

int OwnDisplay::Pid() const { return g_server; }

int OwnDisplay::ServerPid() { return g_server; }

namespace {

// How the launcher hands a server it started over to the tool it runs:
// "PID FD KEYFOLDER", FD the read end of the server's -displayfd pipe.
constexpr char kHandOver[] = "BRISVANE_CAPTURE_XVFB";

// Starts the server without waiting for it: its process in g_server, the
// pipe on which it names its display in `numberFd`. False with `error` set.
bool Spawn(std::string& error, int& numberFd, std::string& path, bool gl) {
  std::unique_ptr<gchar, decltype(&g_free)> xvfb(g_find_program_in_path("Xvfb"), &g_free);
  if (!xvfb) {
    error = "no display (DISPLAY is not set) and no Xvfb on PATH to start one: "
            "install the Debian package xvfb";
    return false;
  }
  path = xvfb.get();

  if (!WriteKey(error)) return false;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot start Xvfb: ") + std::strerror(errno);
    RemoveKey();
    return false;
  }
  // Above the standard descriptors, which a caller may have closed: the
  // tool takes them for its own (and the child puts /dev/null there).
  for (int& end : pipe) {
    if (end > 2) continue;
    const int moved = fcntl(end, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) continue;
    close(end);
    end = moved;
  }
  // The server must not outlive us: the caller's handler of the signals
  // that end us ends it (EndNow), and should we die another way the kernel
  // sends it SIGTERM.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start Xvfb: ") + std::strerror(errno);
    close(pipe[0]);
    close(pipe[1]);
    RemoveKey();
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);  // a Ctrl-C is ours to pass on, after our own clean-up
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // The display number comes back on descriptor 3, left open across exec.
    if (pipe[1] == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(pipe[1], 3) < 0) _exit(127);
    char* const argv[] = {const_cast<char*>("Xvfb"),  const_cast<char*>("-displayfd"),
                          const_cast<char*>("3"),     const_cast<char*>("-nolisten"),
                          const_cast<char*>("tcp"),   const_cast<char*>("-screen"),
                          const_cast<char*>("0"),     const_cast<char*>("1280x1024x24"),
                          const_cast<char*>("-auth"), g_keyFile,
                          // Without GL the server starts in half the time
                          // (it loads no software renderer).
                          const_cast<char*>(gl ? nullptr : "-extension"),
                          const_cast<char*>("GLX"), nullptr};
    execv(xvfb.get(), argv);
    _exit(127);
  }
  g_server = pid;
  close(pipe[1]);
  numberFd = pipe[0];
  return true;
}

}  // namespace

OwnDisplay::OwnDisplay() {
  const char* given = std::getenv(kHandOver);
  if (!given) return;
  const std::string handOver = given;
  unsetenv(kHandOver);  // for us alone, not for the processes we start
  long pid = 0, fd = -1;
  char folder[PATH_MAX] = "";
  if (std::sscanf(handOver.c_str(), "%ld %ld %4095s", &pid, &fd, folder) != 3 || pid <= 0 || fd < 0)
    return;
  // Only a server that is our own running child, with a key folder of
  // ours, is taken over.
  const std::string prefix = brisvane::TemporaryFolder() + "/brisvane-capture-";
  if (waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) != 0 ||
      std::strncmp(folder, prefix.c_str(), prefix.size()) != 0 ||
      std::strlen(folder) + sizeof "/Xauthority" > sizeof g_keyFile || fcntl(static_cast<int>(fd), F_GETFD) < 0)
    return;
  g_server = static_cast<sig_atomic_t>(pid);
  std::strcpy(g_keyFolder, folder);
  std::strcpy(g_keyFile, (std::string(folder) + "/Xauthority").c_str());
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  earlyFd_ = static_cast<int>(fd);
}

bool OwnDisplay::StartForExec(bool gl) {
  std::string error, path;
  int fd = -1;
  if (!Spawn(error, fd, path, gl)) return false;
  // Open across the exec that follows.
  fcntl(fd, F_SETFD, 0);
  const std::string handOver =
      std::to_string(static_cast<long>(g_server)) + " " + std::to_string(fd) + " " + g_keyFolder;
  setenv(kHandOver, handOver.c_str(), 1);
  return true;
}

bool OwnDisplay::Start(std::string& error, bool gl) {
  std::string path = "Xvfb";
  int fd = earlyFd_;
  earlyFd_ = -1;
  if (fd < 0 && !Spawn(error, fd, path, gl)) return false;
  const pid_t pid = g_server;
  const std::string number = ReadDisplayNumber(fd);
  close(fd);
  if (number.empty()) {
    int status = 0;
    const bool ended = waitpid(pid, &status, WNOHANG) == pid;
    if (ended) g_server = 0;
    EndServer();
    error = std::string("Xvfb (") + path + ") did not start a display" +
            (ended && WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                        : "");
    return false;
  }
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  setenv("XAUTHORITY", g_keyFile, 1);
  setenv("GDK_BACKEND", "x11", 1);
  return true;
}

}  // namespace brisvane::capture

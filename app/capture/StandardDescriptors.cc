#include "app/capture/StandardDescriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/capture/Help.h"
#include "app/capture/Report.h"
#include "app/capture/WholeIo.h"

namespace brisvane::capture {

// Standard error as the user gave it: the tool's own lines go there. The
// process's descriptor 2 is a pipe instead (see TakeOverStandardError).
std::FILE* g_err = stderr;

// A line of the tool's own on standard error.
void Say(const std::string& text) {
  std::fprintf(g_err, "brisvane-capture: %s\n", OneLine(text).c_str());
  std::fflush(g_err);
}

int WrongUsage(const std::string& error) {
  Say(error);
  std::fputs(kUsage, stderr);
  return kWrongUsage;
}

ClosedStandard OpenClosedStandardDescriptors() {
  ClosedStandard closed;
  bool* which[] = {&closed.in, &closed.out, &closed.err};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    *which[fd] = true;
    // The lowest number free: this one.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
  return closed;
}

// What the run would read or write on a standard descriptor the caller
// closed is refused: nothing would come of it.
Stop CheckStandardDescriptors(const Options& options, const ClosedStandard& closed) {
  if (closed.in && options.fromList && options.list == "-") {
    Say("--list -: standard input is closed, there is no list to read");
    return kNotWritten;
  }
  if (closed.out && ((!options.fromList && options.file == "-") || options.report == "-")) {
    Say(std::string(options.report == "-" ? "--report -" : "FILE -") +
        ": standard output is closed, nothing could be written there");
    return kNotWritten;
  }
  return std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The report is opened for writing (emptied) before anything is read: it
// must not be the list, nor the one page's FILE.
Stop CheckReportName(const Options& options) {
  struct stat report {}, other {};
  if (options.report.empty() || options.report == "-" || stat(options.report.c_str(), &report) != 0)
    return std::nullopt;
  if (options.fromList && (options.list == "-" ? fstat(0, &other) : stat(options.list.c_str(), &other)) == 0 &&
      SameFile(report, other))
    return WrongUsage("--report " + options.report + " is the list itself: it would be emptied before the list is read");
  if (!options.fromList && options.file != "-" && stat(options.file.c_str(), &other) == 0 && SameFile(report, other))
    return WrongUsage("--report " + options.report + " is FILE itself: the image and the report would write over each other");
  return std::nullopt;
}
// The web engine's processes, GLib and GTK write lines of their own to
// standard error ("Unable to shrink memory footprint ...", debug output):
// they would break the one line per failure that scripts read. Descriptor 2
// becomes a pipe, which every process started from now on inherits, and
// `g_err` the user's standard error. What comes through the pipe is shown
// there with --verbose, else dropped. False when the pipe cannot be made:
// standard error is then left as it was.
bool TakeOverStandardError(bool verbose) {
  const int user = fcntl(2, F_DUPFD_CLOEXEC, 3);
  int ends[2];
  if (user < 0 || pipe2(ends, O_CLOEXEC) != 0) return false;
  std::FILE* err = fdopen(user, "w");
  if (!err || dup2(ends[1], 2) < 0) return false;
  close(ends[1]);
  g_err = err;
  std::thread([from = ends[0], to = verbose ? user : -1] {
    pthread_setname_np(pthread_self(), "brisvane-err");
    char buffer[4096];
    for (ssize_t n; (n = ReadBytes(from, buffer, sizeof buffer)) > 0;)
      if (to >= 0) WriteBytes(to, buffer, static_cast<std::size_t>(n));
  }).detach();
  return true;
}

// Standard error becomes the pipe of the engine's lines, and standard
// output the image's or the report's alone, or nobody's: whatever else
// writes there (GLib's debug output, a web process) goes where the lines
// on standard error do. Then the report is opened.
Stop TakeOverDescriptors(const Options& options, Outputs& outputs) {
  outputs.terminal = isatty(2);
  if (!TakeOverStandardError(options.verbose)) {
    Say(std::string("cannot make a pipe for standard error: ") + std::strerror(errno));
    return kNotWritten;
  }
  outputs.userOut = fcntl(1, F_DUPFD_CLOEXEC, 3);
  const bool imageOut = !options.fromList && options.file == "-";
  if (imageOut) outputs.imageFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (options.report == "-") outputs.reportFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if ((imageOut && outputs.imageFd < 0) || (options.report == "-" && outputs.reportFd < 0) ||
      dup2(2, 1) < 0) {
    Say("cannot write to standard output");
    return kNotWritten;
  }
  if (!options.report.empty() && options.report != "-") {
    outputs.reportFd =
        open(options.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (outputs.reportFd < 0) {
      Say("--report " + options.report + ": " + std::strerror(errno));
      return kNotWritten;
    }
  }
  return std::nullopt;
}

}  // namespace brisvane::capture

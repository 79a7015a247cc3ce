// brisvane-capture: the Save command for scripts and many pages, without a
// window.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/RuntimeDir.h"
#include "app/capture/Address.h"
#include "app/capture/Capture.h"
#include "app/capture/JsonReport.h"
#include "app/capture/ListRun.h"
#include "app/capture/Worker.h"
#include "app/capture/ListFile.h"
#include "app/capture/Options.h"
#include "app/capture/OwnDisplay.h"
#include "app/capture/Report.h"
#include "snapshot/ReplaceFile.h"

namespace {

using namespace brisvane::capture;

constexpr int kWritten = 0;
constexpr int kWrongUsage = 1;
constexpr int kNotWritten = 2;

const char kUsage[] =
    "usage: brisvane-capture [options] URL FILE\n"
    "       brisvane-capture [options] --list FILE\n"
    "Try 'brisvane-capture --help' for more.\n";

const char kHelp[] =
    "usage: brisvane-capture [options] URL FILE\n"
    "       brisvane-capture [options] --list FILE\n"
    "\n"
    "Saves a whole web page as one JPEG file, as Brisvane's Save command does,\n"
    "without a window: the page is measured at a desktop window's size, laid out\n"
    "at its full size plus 50 pixels and written unscaled (with --selector, only\n"
    "one element's box of it). FILE is taken as given (no \".jpg\" is added); an\n"
    "existing file is replaced once the new one is complete. FILE - writes the\n"
    "JPEG to standard output (never to a terminal).\n"
    "A URL without a scheme gets http://, as in a browser's address bar.\n"
    "\n"
    "The page and its image:\n"
    "  --quality N         JPEG quality, 1 to 100 (85)\n"
    "  --width W           the width the page is measured at, in pixels (1280)\n"
    "  --height H          the window's height the page is laid out in (800)\n"
    "  --scale N           device pixels per CSS pixel, 1 to 3: the image is N\n"
    "                      times the size, drawn sharp (1)\n"
    "  --dark              the page sees prefers-color-scheme: dark\n"
    "  --timeout S         how long the page and the web engine may take, in\n"
    "                      seconds (60)\n"
    "What is sent:\n"
    "  --user-agent TEXT   the browser's name the page and its server see\n"
    "  --header 'N: V'     a header line of the page's own request (repeatable)\n"
    "  --cookie 'N=V'      a cookie for the page's host (repeatable)\n"
    "  --auth-file FILE    one line user:password for the HTTP logins of the\n"
    "                      page's own host; only its owner may read the file\n"
    "  --no-javascript     the page's own scripts do not run\n"
    "  --ignore-tls-errors accept an untrusted certificate (the report says so)\n"
    "Before the drawing, after the page has settled:\n"
    "  --wait-for SEL      wait, within the timeout, until an element matching\n"
    "                      the CSS selector SEL is shown; else it is not saved\n"
    "  --delay MS          then wait MS milliseconds more\n"
    "  --hide SEL          make the elements SEL matches invisible (repeatable)\n"
    "  --style CSS|@FILE   add CSS to the page (repeatable)\n"
    "  --script JS|@FILE   run a script in the page; its failure fails the page\n"
    "                      (repeatable)\n"
    "  --selector SEL      then save only the border box of the first element\n"
    "                      the CSS selector SEL matches (in document order), at\n"
    "                      the --scale asked for; none matching, or one without\n"
    "                      a box, is an error\n"
    "  --fail-on-http-error  a page whose server answered 400 or more is not\n"
    "                      saved (it is, by default)\n"
    "The run:\n"
    "  --list FILE         save every page of FILE (- for standard input), read as\n"
    "                      it comes: lines\n"
    "                      URL<TAB>OUTPUT[<TAB>OPTIONS]; blank lines and lines\n"
    "                      starting with # skipped. OPTIONS are the page's own, as\n"
    "                      on the command line (not --scale, --dark)\n"
    "  --jobs N            with --list, save N pages at once, 1 to 32 (1), each\n"
    "                      in a worker process of its own\n"
    "  --shard K/N         with --list, only the lines whose number modulo N is\n"
    "                      K - 1 (the K-th of N shares, for a task or a host)\n"
    "  --skip-existing     pass over a page whose OUTPUT (or FILE) is there already\n"
    "  --retries R         try a page again up to R times (0) when its failure may\n"
    "                      pass: a refused, reset or dropped connection, no answer\n"
    "                      in time, a web process that crashed or hung\n"
    "  --worker-pages N    with --list, a worker process is replaced after N pages\n"
    "                      (25; 0: never)\n"
    "  --report FILE       a JSON line for each page, in order (- for standard\n"
    "                      output, when the image does not go there)\n"
    "  --split             write a page too tall for one JPEG (65500 rows) as\n"
    "                      FILE-1.jpg, FILE-2.jpg ... (FILE less its .jpg)\n"
    "  --format F          png or jpeg: what FILE is written as (a FILE ending in\n"
    "                      .png is a PNG of the whole page, any height; else jpeg)\n"
    "  --verbose           also tell of every page written or skipped\n"
    "  --help              show this help and end\n"
    "  --version           show the version and end\n"
    "Any unique start of an option's name will do (--qual 90).\n"
    "\n"
    "A page not written is told on standard error with its address and the reason\n"
    "(for a list after the list's name and line number, in the list's order); the\n"
    "other pages go on. A worker process that dies costs at most the page it was\n"
    "saving, which is told and tried once more in a new one. On a terminal a list\n"
    "shows its progress. Without DISPLAY an X server of its own (Xvfb) is started\n"
    "and ended again.\n"
    "\n"
    "Exit status: 0 when every page was written (or skipped), 1 for wrong usage,\n"
    "2 when at least one page (or line of a list) was not written.\n";

// Standard error as the user gave it: the tool's own lines go there. The
// process's descriptor 2 is a pipe instead (see TakeOverStandardError).
std::FILE* g_err = stderr;

// A line of the tool's own on standard error.
void Say(const std::string& text) {
  std::fprintf(g_err, "brisvane-capture: %s\n", OneLine(text).c_str());
  std::fflush(g_err);
}

// Ended from outside: the X server, a file half written and the runtime
// folder go first, then we end as the signal says.
void OnEndSignal(int signal) {
  const int saved = errno;
  OwnDisplay::EndNow();
  brisvane::RemovePartialFiles();
  brisvane::RemoveRuntimeDirNow();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  errno = saved;
  raise(signal);
}

void CatchEndSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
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
  // The reader takes none of the signals that end us: their handler runs
  // on a thread of the tool's own work.
  sigset_t ending, old;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &old);
  std::thread([from = ends[0], to = verbose ? user : -1] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t done = 0; to >= 0 && done < n;) {
        const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += w;
      }
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return true;
}

// The teardown of our memory, left to a process that shares it (below).
// Raw system calls only: it runs on a stack of its own, beside our threads.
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

// Freeing the address space of a process that has loaded the web engine
// takes the kernel some 20 ms, which the caller would wait for: our exit
// is told only once it is done. A process sharing that memory (CLONE_VM),
// with none of our other resources, holds it until we are gone and frees
// it then, after the caller has gone on. Everything else has ended by
// now; when the process cannot be made, we end as usual.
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

}  // namespace

int main(int argc, char** argv) {
  // Before GTK or the engine looks for the session's runtime folder.
  const brisvane::RuntimeDir runtimeDir = brisvane::PrepareRuntimeDir();
  CatchEndSignals();
  // First: a server the launcher started for us is ours to end on every
  // way out.
  OwnDisplay display;
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.error.empty()) {
    Say(parsed.error);
    std::fputs(kUsage, stderr);
    return kWrongUsage;
  }
  const Options& options = parsed.options;
  auto wrongUsage = [](const std::string& error) {
    Say(error);
    std::fputs(kUsage, stderr);
    return kWrongUsage;
  };
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kWritten;
  }
  if (options.version) {
    std::printf("brisvane-capture %s\n", BRISVANE_VERSION);
    return kWritten;
  }
  // A list's worker: its parent has the list, the display and the report.
  if (options.worker) return RunWorker(options);

  // Like a compressor: image data would only garble a terminal.
  if (!options.fromList && options.file == "-" && isatty(1))
    return wrongUsage("standard output is a terminal: the image is not written there (redirect it to a file or a pipe)");
  std::string address;
  if (!options.fromList) {
    std::string error;
    if (!PageAddress(options.url, address, error)) return wrongUsage(error);
  }

  // The list is read as it comes, by the run itself.
  ListSource list;
  const std::string listName = options.list == "-" ? "standard input" : options.list;
  if (options.fromList) {
    std::string error;
    if (!list.Open(options.list, error)) {
      Say(listName + ": " + error);
      return kNotWritten;
    }
  }

  const bool terminal = isatty(2);
  if (!TakeOverStandardError(options.verbose)) {
    Say(std::string("cannot make a pipe for standard error: ") + std::strerror(errno));
    return kNotWritten;
  }
  // Standard output is the image's or the report's alone, or nobody's:
  // whatever else writes there (GLib's debug output, a web process) goes
  // where the lines on standard error do.
  int imageFd = -1;
  int reportFd = -1;
  const bool imageOut = !options.fromList && options.file == "-";
  if (imageOut) imageFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (options.report == "-") reportFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if ((imageOut && imageFd < 0) || (options.report == "-" && reportFd < 0) || dup2(2, 1) < 0) {
    Say("cannot write to standard output");
    return kNotWritten;
  }
  if (!options.report.empty() && options.report != "-") {
    reportFd = open(options.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (reportFd < 0) {
      Say("--report " + options.report + ": " + std::strerror(errno));
      return kNotWritten;
    }
  }
  JsonReport json(reportFd);

  const char* current = std::getenv("DISPLAY");
  if (!current || !*current) {
    std::string error;
    if (!display.Start(error, options.fromList)) {
      Say(error);
      return kNotWritten;
    }
  }
  // Nothing is shown, so there is nothing for assistive technology: no bus
  // address for the web processes, which would otherwise warn on standard
  // error that they cannot reach it.
  setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  // Nor does GTK look for that bus: the search starts a D-Bus of its own
  // (dbus-launch), which is no part of this tool either.
  setenv("NO_AT_BRIDGE", "1", 1);
  bool written = false;
  if (options.fromList) {
    // A list's pages are saved by worker processes on this display; this
    // one opens no window of its own.
    if (options.verbose && !display.Name().empty())
      Say("started Xvfb (process " + std::to_string(display.Pid()) + ") on display " +
          display.Name());
    ListRunSetup setup;
    setup.options = &options;
    setup.listName = listName;
    setup.source = &list;
    setup.out = g_err;
    setup.progress = terminal;
    setup.json = &json;
    setup.argc = argc;
    setup.argv = argv;
    written = CaptureList(setup) == 0;
  } else {
    // GTK reads no options of ours: ours are read above.
    g_set_prgname("brisvane-capture");
    // One page: no GL in this process (EngineSettings::withoutGl), nor
    // GTK's look for it on a display that has it.
    const bool glAsked = std::getenv("GDK_GL") != nullptr;
    if (!glAsked) setenv("GDK_GL", "disable", 1);
    const bool opened = gtk_init_check(nullptr, nullptr);
    if (!glAsked) unsetenv("GDK_GL");
    if (!opened) {
      const char* name = std::getenv("DISPLAY");
      Say(std::string("cannot open the display ") + (name ? name : "(none)"));
      return kNotWritten;
    }
    Gtk::Main::init_gtkmm_internals();
    brisvane::EngineSettings engine;
    engine.scale = options.scale;
    engine.dark = options.dark;
    engine.withoutGl = true;
    engine.noWindowShown = true;
    std::string error;
    if (!brisvane::SetEngineSettings(engine, error)) {
      Say(error);
      return kNotWritten;
    }
    if (options.verbose && !display.Name().empty())
      Say("started Xvfb (process " + std::to_string(display.Pid()) + ") on display " +
          display.Name());
    Report report(g_err, false, options.verbose);
    brisvane::JpegTarget target = TargetFor(options, options.file);
    if (imageFd >= 0) {
      target.fd = imageFd;
      target.fileName = "standard output";
    }
    written = CaptureOne(options, address, target, report, json);
  }
  if (!json.Error().empty()) {
    Say("--report " + (options.report == "-" ? std::string("standard output") : options.report) +
        ": " + json.Error());
    written = false;
  }
  if (reportFd >= 0 && close(reportFd) != 0 && written) {
    Say("--report " + options.report + ": " + std::strerror(errno));
    written = false;
  }
  // Done. What must not outlive us goes now (the X server, the runtime
  // folder); the rest of an ordinary exit is the engine's and the
  // libraries' own teardown, which takes longer than the work left and
  // changes nothing: the engine's processes end with our connection to
  // them.
  std::fflush(stdout);
  std::fflush(g_err);
  OwnDisplay::EndNow();
  brisvane::RemoveRuntimeDirNow();
  LeaveMemoryToHolder();
  _exit(written ? kWritten : kNotWritten);
}

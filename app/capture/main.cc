// brisvane-capture: the Save command for scripts and many pages, without a
// window.
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <pthread.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "app/Language.h"
#include "app/RuntimeDir.h"
#include "app/capture/Address.h"
#include "app/capture/Capture.h"
#include "app/capture/Devices.h"
#include "app/capture/EndSignals.h"
#include "app/capture/JsonReport.h"
#include "app/capture/ListFile.h"
#include "app/capture/ListRun.h"
#include "app/capture/MemoryHolder.h"
#include "app/capture/Options.h"
#include "app/capture/OwnDisplay.h"
#include "app/capture/Reaper.h"
#include "app/capture/Report.h"
#include "app/capture/SandboxCheck.h"
#include "app/capture/Serve.h"
#include "app/capture/WholeIo.h"
#include "app/capture/Worker.h"
#include "snapshot/ReplaceFile.h"

namespace {

using namespace brisvane::capture;

constexpr int kWritten = 0;
constexpr int kWrongUsage = 1;
constexpr int kNotWritten = 2;

// An exit status, or none: the run goes on.
using Stop = std::optional<int>;

const char kUsage[] =
    "usage: brisvane-capture [options] URL FILE\n"
    "       brisvane-capture [options] --list FILE\n"
    "       brisvane-capture [options] --serve ADDRESS:PORT\n"
    "Try 'brisvane-capture --help' for more.\n";

const char kHelp[] =
    "usage: brisvane-capture [options] URL FILE\n"
    "       brisvane-capture [options] --list FILE\n"
    "       brisvane-capture [options] --serve ADDRESS:PORT\n"
    "\n"
    "Saves a whole web page as one JPEG file, as Brisvane's Save command does,\n"
    "without a window: the page is measured at a desktop window's size, laid out\n"
    "at its full size plus 50 pixels and written unscaled (with --selector, only\n"
    "one element's box of it; with --viewport, the window alone). FILE is taken\n"
    "as given (no \".jpg\" is added); its extension says the format (.jpg, .jpeg,\n"
    ".png, .webp, .pdf; none: JPEG), another is refused. An existing file is\n"
    "replaced once the new one is complete. FILE - writes the image to standard\n"
    "output (never to a terminal).\n"
    "A URL without a scheme gets http://, as in a browser's address bar.\n"
    "\n"
    "The page and its image:\n"
    "  --quality N         JPEG and lossy WebP quality, 1 to 100 (85)\n"
    "  --width W           the width the page is measured at, in pixels (1280)\n"
    "  --height H          the window's height the page is laid out in (800)\n"
    "  --scale N           device pixels per CSS pixel, 1 to 3: the image is N\n"
    "                      times the size, drawn sharp (1)\n"
    "  --dark              the page sees prefers-color-scheme: dark\n"
    "  --margin N          canvas right of and below the page, 0 to 1000 pixels\n"
    "                      (50); 0: exactly the page\n"
    "  --viewport          only the window, --width x --height, at the page's top\n"
    "  --device NAME       a phone's or tablet's window, pixel ratio, browser's\n"
    "                      name and touch screen; options given win over it\n"
    "  --list-devices      name the devices and end\n"
    "  --touch             the page is told of a touch screen\n"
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
    "  --proxy URL         every request through this proxy: http://, https://,\n"
    "                      socks5:// HOST:PORT (else http_proxy and the like)\n"
    "Ads, trackers and consent dialogs (the page is saved as served without):\n"
    "  --block-ads         the web engine runs EasyList and EasyPrivacy: ads and\n"
    "                      trackers are not loaded, their boxes hidden\n"
    "  --block-list FILE   and the rules of FILE, in EasyList's syntax (repeatable)\n"
    "  --block-cookie-banners  a consent dialog is refused or closed, never\n"
    "                      accepted (hidden where it cannot be), and the page's\n"
    "                      scroll lock undone\n"
    "Before the drawing, after the page has settled:\n"
    "  --wait-for SEL      wait, within the timeout, until an element matching\n"
    "                      the CSS selector SEL is shown; else it is not saved\n"
    "  --wait-for-js EXPR  then wait, within the timeout, until the script\n"
    "                      expression EXPR is true in the page; else not saved\n"
    "  --delay MS          then wait MS milliseconds more\n"
    "  --click SEL         then click the first element SEL matches, once shown;\n"
    "                      the page settles again (repeatable)\n"
    "  --hide SEL          make the elements SEL matches invisible (repeatable)\n"
    "  --remove SEL        take the elements SEL matches out of the layout\n"
    "                      (repeatable)\n"
    "  --style CSS|@FILE   add CSS to the page (repeatable)\n"
    "  --script JS|@FILE   run a script in the page; a promise it gives or returns\n"
    "                      is awaited; its failure fails the page (repeatable)\n"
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
    "                      on the command line (not --scale, --dark); a line of a\n"
    "                      URL alone is saved under a name made from the address\n"
    "  --output-dir DIR    with --list, where the lines of a URL alone go (.)\n"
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
    "  --log-console       with --report, the page's console messages in its line\n"
    "  --log-requests      with --report, the page's requests in its line\n"
    "  --no-sandbox        run the web processes without the engine's sandbox,\n"
    "                      where it cannot start (the report says so)\n"
    "  --split             write a page too tall for one JPEG (65500 rows) or WebP\n"
    "                      (16383) as FILE-1.jpg, FILE-2.jpg ... (FILE less its .jpg)\n"
    "  --format F          jpeg, png, webp or pdf: what FILE is written as, whatever\n"
    "                      its name (else its extension says)\n"
    "  --lossless          a WebP without loss (else at --quality)\n"
    "  --transparent       a PNG or WebP without background where the page paints\n"
    "                      none\n"
    "  --paper P           a4 or letter: a PDF on pages of that paper, with the\n"
    "                      page's print styles (else one page as long as the page)\n"
    "  --verbose           also tell of every page written or skipped\n"
    "The service:\n"
    "  --serve ADDR:PORT   answer GET or POST /capture?url=URL&OPTION=VALUE...\n"
    "                      over HTTP with the page's image (the options of a\n"
    "                      list's line, by their names), by --jobs workers kept\n"
    "                      warm; /healthz, /metrics. The command line's page\n"
    "                      options are each request's defaults, its --timeout\n"
    "                      the longest a request may ask for\n"
    "  --queue N           requests waiting for a worker, at most (64); beyond\n"
    "                      them 503\n"
    "  --token-file FILE   a secret each request sends (Authorization: Bearer);\n"
    "                      needed when ADDR is no loopback address\n"
    "  --allow-private     let pages reach loopback, private and link-local\n"
    "                      addresses (else refused, after name resolution)\n"
    "  --max-width W       the widest a request may ask for (1920)\n"
    "  --max-size MB       the largest image a request is answered with (100)\n"
    "  --help              show this help and end\n"
    "  --version           show the version and end\n"
    "Any unique start of an option's name will do (--qual 90).\n"
    "The tool speaks English, or Korean under a Korean locale (LANG=ko_KR.UTF-8).\n"
    "\n"
    "A page not written is told on standard error with its address and the reason\n"
    "(for a list after the list's name and line number, in the list's order); the\n"
    "other pages go on. A worker process that dies costs at most the page it was\n"
    "saving, which is told and tried once more in a new one. On a terminal a list\n"
    "shows its progress. Without DISPLAY an X server of its own (Xvfb) is started\n"
    "and ended again.\n"
    "\n"
    "Exit status: 0 when every page was written (or skipped), 1 for wrong usage,\n"
    "2 when at least one page (or line of a list) was not written, or the web\n"
    "engine's sandbox cannot start here (the line says what to do).\n";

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

// --help, --version, --list-devices.
int Answer(const Options& options) {
  if (options.help)
    std::fputs(kHelp, stdout);
  else if (options.version)
    std::printf("brisvane-capture %s\n", BRISVANE_VERSION);
  else
    std::fputs(DeviceList().c_str(), stdout);
  return kWritten;
}

// The standard descriptors the caller closed (`>&-`, `<&-`): each is
// opened on /dev/null, so that no file or pipe the tool opens takes its
// number and is taken for it.
struct ClosedStandard {
  bool in = false, out = false, err = false;
};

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

// The one page's own checks, before anything starts: an image is never
// written to a terminal (like a compressor's output, it would only garble
// it), FILE is of a format the tool writes, with options that fit it, and
// the URL must be one that can be an address.
Stop CheckPage(const Options& options, std::string& address) {
  if (options.fromList || !options.serve.empty()) return std::nullopt;
  if (options.file == "-" && isatty(1))
    return WrongUsage("standard output is a terminal: the image is not written there (redirect it to a file or a pipe)");
  std::string error;
  brisvane::JpegTarget target;
  if (!TargetFor(options, options.page, options.file, target, error)) return WrongUsage(error);
  if (!PageAddress(options.url, address, error)) return WrongUsage(error);
  return std::nullopt;
}

// The list, opened: it is read as it comes, by the run itself. The folder
// its lines of an address alone go to is made, as a folder chosen for a
// download is.
Stop OpenList(const Options& options, const std::string& listName, ListSource& list) {
  std::string error;
  if (!options.fromList) return std::nullopt;
  if (!list.Open(options.list, error)) {
    Say(listName + ": " + error);
    return kNotWritten;
  }
  if (!options.outputDir.empty() && g_mkdir_with_parents(options.outputDir.c_str(), 0777) != 0) {
    Say("--output-dir " + options.outputDir + ": " + std::strerror(errno));
    return kNotWritten;
  }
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

// Where the image and the report go, once the descriptors are ours.
struct Outputs {
  bool terminal = false;  // standard error is a terminal: a list shows its progress
  int imageFd = -1;       // FILE -: standard output as it was
  int reportFd = -1;      // --report
  int userOut = -1;       // standard output as it was, for a page tried in a new process
};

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

// Without DISPLAY, an X server of our own (a list's workers draw with GL).
// Nothing is shown either way, so there is nothing for assistive
// technology: no bus address for the web processes, which would otherwise
// warn on standard error that they cannot reach it, nor GTK's look for
// that bus, which starts a D-Bus of its own (dbus-launch).
Stop StartDisplay(OwnDisplay& display, const Options& options) {
  const char* current = std::getenv("DISPLAY");
  if (!current || !*current) {
    std::string error;
    // A list's and a service's workers draw with GL.
    if (!display.Start(error, options.fromList || !options.serve.empty())) {
      Say(error);
      return kNotWritten;
    }
  }
  setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  return std::nullopt;
}

void TellServer(const OwnDisplay& display, const Options& options) {
  if (options.verbose && !display.Name().empty())
    Say("started Xvfb (process " + std::to_string(display.Pid()) + ") on display " +
        display.Name());
}

// Why the web engine's sandbox cannot start, told as the page's failure
// (the one page's, or for a list the run's, with no line); empty when it
// can start, or was not asked for.
std::string SandboxRefused(SandboxCheck& sandbox, const Options& options, const std::string& url,
                           const std::string& output, JsonReport& json) {
  if (options.noSandbox) return "";
  const std::string why = sandbox.Result();
  if (why.empty()) return "";
  PageRecord record;
  record.url = url;
  record.output = output;
  record.kind = kSandboxKind;
  record.reason = OneLine(why);
  json.Add(0, record);
  return why;
}

// A list's pages, saved by worker processes on this display; this one
// opens no window of its own.
bool SaveList(const Options& options, const std::string& listName, ListSource& list,
              const Outputs& outputs, JsonReport& json, int argc, char** argv,
              SandboxCheck& sandbox) {
  if (const std::string why = SandboxRefused(sandbox, options, "", "", json); !why.empty()) {
    Say(why);
    return false;
  }
  // The workers keep their pages' sessions in it (any line may ask for
  // filter lists), and this process removes it as it ends, whatever
  // became of them.
  brisvane::EngineSettings folders;
  const brisvane::RuntimeDir filtering = MakeFilteringFolder(folders);
  if (!folders.filteringFolder.empty()) setenv(kFilteringFolderVariable, folders.filteringFolder.c_str(), 1);
  ListRunSetup setup;
  setup.options = &options;
  setup.listName = listName;
  setup.source = &list;
  setup.out = g_err;
  setup.progress = outputs.terminal;
  setup.json = &json;
  setup.argc = argc;
  setup.argv = argv;
  return CaptureList(setup) == 0;
}

// GTK on the display, without GL: one page draws nothing that needs it
// (EngineSettings::withoutGl), nor need GTK look for it on a display that
// has it. GTK reads no options of ours: ours are read already.
bool OpenDisplayWithoutGl() {
  g_set_prgname("brisvane-capture");
  const bool glAsked = std::getenv("GDK_GL") != nullptr;
  if (!glAsked) setenv("GDK_GL", "disable", 1);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!glAsked) unsetenv("GDK_GL");
  if (!opened) {
    const char* name = std::getenv("DISPLAY");
    Say(std::string("cannot open the display ") + (name ? name : "(none)"));
    return false;
  }
  Gtk::Main::init_gtkmm_internals();
  return true;
}

// How long the end of the pages' sessions may wait for the engine.
constexpr unsigned kEndSessionsMs = 2000;

bool SaveOnePage(const Options& options, const std::string& address, const Outputs& outputs,
                 JsonReport& json, const OwnDisplay& display, SandboxCheck& sandbox, unsigned triedBefore) {
  if (!OpenDisplayWithoutGl()) return false;
  brisvane::EngineSettings engine;
  engine.scale = options.scale;
  engine.dark = options.dark;
  engine.withoutGl = true;
  engine.noWindowShown = true;
  // Removed as the page's save ends, or with the process.
  const brisvane::RuntimeDir filtering = options.page.blockAds || !options.page.blockLists.empty()
                                             ? MakeFilteringFolder(engine)
                                             : brisvane::RuntimeDir();
  engine.proxy = options.proxy;
  engine.sandbox = !options.noSandbox;
  engine.filtering = options.page.blockAds || !options.page.blockLists.empty();
  std::string error;
  if (!brisvane::SetEngineSettings(engine, error)) {
    Say(error);
    return false;
  }
  TellServer(display, options);
  Report report(g_err, false, options.verbose);
  // Its answer has come while GTK started; the first web process starts
  // with the browser.
  if (const std::string why =
          SandboxRefused(sandbox, options, address, outputs.imageFd >= 0 ? "-" : options.file, json);
      !why.empty()) {
    report.Failed("", address, why);
    return false;
  }
  brisvane::JpegTarget target;
  if (!TargetFor(options, options.page, options.file, target, error)) {
    Say(error);
    return false;
  }
  if (outputs.imageFd >= 0) {
    target.fd = outputs.imageFd;
    target.fileName = "standard output";
  }
  const bool written = CaptureOne(options, address, target, report, json, triedBefore, outputs.userOut);
  brisvane::EndFilteringSessions(kEndSessionsMs);
  return written;
}

// The report closed: a line of it that could not be written, or a close
// that failed after a run that wrote all it was to, fails the run.
bool CloseReport(const Options& options, const Outputs& outputs, const JsonReport& json,
                 bool written) {
  if (!json.Error().empty()) {
    Say("--report " + (options.report == "-" ? std::string("standard output") : options.report) +
        ": " + json.Error());
    written = false;
  }
  if (outputs.reportFd >= 0 && close(outputs.reportFd) != 0 && written) {
    Say("--report " + options.report + ": " + std::strerror(errno));
    written = false;
  }
  return written;
}

// The service: pages saved on request by workers on this display, until
// it is ended; its exit status.
int ServePages(const Options& options, const OwnDisplay& display, int argc, char** argv,
               SandboxCheck& sandbox, JsonReport& json) {
  TellServer(display, options);
  if (const std::string why = SandboxRefused(sandbox, options, "", "", json); !why.empty()) {
    Say(why);
    return kNotWritten;
  }
  // As for a list: the workers keep their pages' sessions in it, and this
  // process removes it as it ends.
  brisvane::EngineSettings folders;
  const brisvane::RuntimeDir filtering = MakeFilteringFolder(folders);
  if (!folders.filteringFolder.empty()) setenv(kFilteringFolderVariable, folders.filteringFolder.c_str(), 1);
  ServeSetup setup;
  setup.options = &options;
  setup.out = g_err;
  setup.argc = argc;
  setup.argv = argv;
  return Serve(setup);
}

// Done. What must not outlive us goes now (the X server, the runtime
// folder); the rest of an ordinary exit is the engine's and the libraries'
// own teardown, which takes longer than the work left and changes nothing:
// the engine's processes end with our connection to them.
[[noreturn]] void Leave(int status) {
  std::fflush(stdout);
  std::fflush(g_err);
  brisvane::RemoveRuntimeDirNow();
  // A web process that cannot end with us (one stopped) would keep its
  // sandbox's wrappers waiting long after we have gone.
  KillDescendants(OwnDisplay::ServerPid());
  OwnDisplay::EndNow();
  LeaveMemoryToHolder();
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened.
  const ClosedStandard closed = OpenClosedStandardDescriptors();
  // The tool speaks its user's language (the window, the program's own).
  brisvane::UseLanguage(brisvane::Language::User);
  // Before GTK or the engine looks for the session's runtime folder.
  const brisvane::RuntimeDir runtimeDir = brisvane::PrepareRuntimeDir();
  CatchEndSignals(argv);
  // Tries of the one page that earlier processes of the tool made.
  const unsigned triedBefore = TakeTryNumber();
  // First: a server the launcher started for us is ours to end on every
  // way out.
  OwnDisplay display;
  const ParsedOptions parsed = ParseOptions(argc, argv);
  if (!parsed.error.empty()) return WrongUsage(parsed.error);
  const Options& options = parsed.options;
  if (options.help || options.version || options.listDevices) return Answer(options);
  // A list's worker: its parent has the list, the display and the report.
  if (options.worker) return RunWorker(options);

  // Asked while the tool starts, answered before its first browser.
  SandboxCheck sandbox;
  if (!options.noSandbox) sandbox.Start();
  std::string address;
  const std::string listName = options.list == "-" ? "standard input" : options.list;
  ListSource list;
  Outputs outputs;
  if (const Stop stop = CheckStandardDescriptors(options, closed)) return *stop;
  if (const Stop stop = CheckReportName(options)) return *stop;
  if (const Stop stop = CheckPage(options, address)) return *stop;
  if (const Stop stop = OpenList(options, listName, list)) return *stop;
  if (const Stop stop = TakeOverDescriptors(options, outputs)) return *stop;
  JsonReport json(outputs.reportFd);
  if (const Stop stop = StartDisplay(display, options)) return *stop;

  if (!options.serve.empty()) Leave(ServePages(options, display, argc, argv, sandbox, json));
  bool written = false;
  if (options.fromList) {
    TellServer(display, options);
    written = SaveList(options, listName, list, outputs, json, argc, argv, sandbox);
  } else {
    written = SaveOnePage(options, address, outputs, json, display, sandbox, triedBefore);
  }
  written = CloseReport(options, outputs, json, written);
  Leave(written ? kWritten : kNotWritten);
}

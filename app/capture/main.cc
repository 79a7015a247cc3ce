// brisvane-capture: the Save command for scripts and many pages, without a
// window.
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/Language.h"
#include "app/RuntimeDir.h"
#include "app/capture/Address.h"
#include "app/capture/Capture.h"
#include "app/capture/Devices.h"
#include "app/capture/EndSignals.h"
#include "app/capture/Help.h"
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
#include "app/capture/StandardDescriptors.h"
#include "app/capture/WholeIo.h"
#include "app/capture/Worker.h"
#include "snapshot/ReplaceFile.h"

namespace {

using namespace brisvane::capture;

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

// The folder a list's or the service's workers keep their pages' sessions
// in (any page may ask for filter lists), named to them; this process
// removes it as it ends, whatever became of them.
brisvane::RuntimeDir WorkersFilteringFolder() {
  brisvane::EngineSettings folders;
  brisvane::RuntimeDir filtering = MakeFilteringFolder(folders);
  if (!folders.filteringFolder.empty()) setenv(kFilteringFolderVariable, folders.filteringFolder.c_str(), 1);
  return filtering;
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
  const brisvane::RuntimeDir filtering = WorkersFilteringFolder();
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
  const brisvane::RuntimeDir filtering = WorkersFilteringFolder();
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

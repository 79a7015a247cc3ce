#include "app/capture/Worker.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/DesignedBrowser.h"
#include "app/capture/Capture.h"
#include "app/capture/ServeGuard.h"
#include "app/capture/WholeIo.h"
#include "app/capture/WorkerProtocol.h"
#include "browser/EventLoop.h"
#include "snapshot/ReplaceFile.h"

namespace brisvane::capture {

namespace {

// How often a worker at work says it is alive; the parent ends one that
// stays silent far longer than this.
constexpr unsigned kAliveSeconds = 5;

// The worker's side of the socket, read from the main loop.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {
    watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           &Channel::OnReadable, this);
    alive_ = g_timeout_add_seconds(kAliveSeconds, &Channel::OnAliveTimer, this);
  }
  ~Channel() {
    if (watch_) g_source_remove(watch_);
    g_source_remove(alive_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Sends `message` whole; false once the parent is gone.
  bool Send(const Message& message) {
    if (!broken_ && !WriteBytes(fd_, Encode(message))) broken_ = true;
    return !broken_;
  }

  // Waits, dispatching events, for the parent's next message; false when
  // the parent has ended its side (or is gone).
  bool Next(Message& message) {
    for (;;) {
      if (reader_.Next(message)) return true;
      if (ended_) return false;
      WaitForEvent();
    }
  }

 private:
  static gboolean OnReadable(gint, GIOCondition, gpointer self) {
    auto* channel = static_cast<Channel*>(self);
    char buffer[65536];
    const ssize_t n = ReadBytes(channel->fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    if (n <= 0 || !channel->reader_.Feed(buffer, static_cast<std::size_t>(n))) {
      channel->ended_ = true;
      channel->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean OnAliveTimer(gpointer self) {
    static_cast<Channel*>(self)->Send({"ALIVE", {}});
    return G_SOURCE_CONTINUE;
  }

  int fd_;
  guint watch_ = 0;
  guint alive_ = 0;
  MessageReader reader_;
  bool ended_ = false;   // the parent has said all it will
  bool broken_ = false;  // nothing more reaches the parent
};

// Asks the parent before a page is drawn, and tells it when the drawing
// has ended: the parent keeps the memory of all its workers' drawings in
// bounds.
class ParentGate : public DrawingGate {
 public:
  explicit ParentGate(Channel& channel) : channel_(channel) {}

  void Enter(int width, int height) override {
    if (!channel_.Send({"DRAW", {std::to_string(width), std::to_string(height)}}))
      throw std::runtime_error("the list's process has ended");
    for (Message message; channel_.Next(message);)
      if (message.name == "GO") return;
    throw std::runtime_error("the list's process has ended");
  }

  void Leave() noexcept override { channel_.Send({"DREW", {}}); }

 private:
  Channel& channel_;
};

LineOutcome SaveLine(TWebBrowser& browser, long number, const std::string& text,
                     const Options& options, ParentGate& gate) {
  const gint64 started = g_get_monotonic_time();
  LineOutcome outcome;
  outcome.line = number;
  const LinePage line = ReadLinePage(number, text, options.page);
  std::string error;
  if (!line.entry.error.empty()) {
    outcome.kind = "usage";
    outcome.reason = line.entry.error;
  } else if (JpegTarget target; !TargetFor(options, line.page, line.entry.output, target, error) ||
                                 !PrepareBrowser(browser, line.page, options, error)) {
    outcome.kind = "usage";
    outcome.reason = error;
  } else {
    const PageOutcome saved =
        SavePage(browser, line.address, target, line.page, &gate, AfterSave::LeaveAsDrawn);
    const PageSaveResult& result = saved.result;
    outcome.written = result.written;
    outcome.kind = result.kind;
    outcome.reason = result.reason;
    outcome.tooTall = result.tooTall;
    outcome.files = result.files;
    outcome.width = result.width;
    outcome.height = result.height;
    outcome.status = saved.status;
    outcome.certificate = saved.certificate;
    outcome.bytes = WrittenBytes(target, result, 0);
    outcome.cleaned = saved.cleaned;
    outcome.activity = ActivityFields(saved.activity, options.logConsole, options.logRequests);
  }
  outcome.milliseconds = (g_get_monotonic_time() - started) / 1000;
  return outcome;
}

// The browser back at its hidden size, as the next page is prepared in,
// once the parent has the page's outcome: neither the page's answer nor
// the next page waits for the resize.
void PutBack(TWebBrowser& browser) {
  try {
    if (browser.Height() != kDesignedBrowserHeight) browser.SetHeight(kDesignedBrowserHeight);
    if (browser.Width() != kDesignedBrowserWidth) browser.SetWidth(kDesignedBrowserWidth);
  } catch (const std::exception&) {
    // The next page's preparing meets it again, and tells it.
  }
  // The drawing's parts were freed: their memory goes back to the system.
  ::malloc_trim(0);
}

}  // namespace

int RunWorker(const Options& options) {
  struct stat socketStat;
  if (fstat(kWorkerFd, &socketStat) != 0 || !S_ISSOCK(socketStat.st_mode)) {
    std::fprintf(stderr, "brisvane-capture: %s is for brisvane-capture's own use\n",
                 kWorkerOption);
    return 1;
  }
  // The engine's processes, started from here, get none of it.
  fcntl(kWorkerFd, F_SETFD, FD_CLOEXEC);
  // Ends with the parent, whatever becomes of it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  Channel channel(kWorkerFd);
  g_set_prgname("brisvane-capture");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = std::getenv("DISPLAY");
    channel.Send({"FATAL", {std::string("cannot open the display ") + (name ? name : "(none)")}});
    return 2;
  }
  Gtk::Main::init_gtkmm_internals();
  {
    EngineSettings engine;
    engine.scale = options.scale;
    engine.dark = options.dark;
    engine.noWindowShown = true;
    // The list's process keeps the folder for any line that asks for
    // filter lists, and removes it; a worker started otherwise makes one.
    const char* given = std::getenv(kFilteringFolderVariable);
    static const RuntimeDir filtering =
        given && IsOwnPrivateFolder(given) ? RuntimeDir() : MakeFilteringFolder(engine);
    if (given && IsOwnPrivateFolder(given)) engine.filteringFolder = given;
    engine.proxy = options.proxy;
    // A service's worker: every request of its pages through the guard.
    if (!options.workerProxy.empty()) engine.proxy = Guard::WorkerProxyUri(options.workerProxy);
    engine.sandbox = !options.noSandbox;
    std::string error;
    if (!SetEngineSettings(engine, error)) {
      channel.Send({"FATAL", {error}});
      return 2;
    }
  }

  std::unique_ptr<TWebBrowser> browser;
  try {
    // Its web process starts now, while the worker waits for a page, in
    // the session most lines will want: the command line's.
    PageSettings settings;
    std::string unused;
    if (PageSettingsFor(options.page, settings, unused)) {
      settings.logConsole = options.logConsole;  // as PrepareBrowser sets them
      settings.logRequests = options.logRequests;
      browser = std::make_unique<TWebBrowser>(settings);
    } else {
      browser = std::make_unique<TWebBrowser>();
    }
  } catch (const std::exception& e) {
    channel.Send({"FATAL", {std::string("cannot make a browser: ") + e.what()}});
    return 2;
  }
  ParentGate gate(channel);
  // Told before each is made: should we die, the parent removes it.
  SetNewFileWatcher([&channel](const std::string& name) { channel.Send({"NEW", {name}}); });
  if (!channel.Send({"READY", {}})) return 0;
  for (Message message; channel.Next(message);) {
    if (message.name != "PAGE" || message.fields.size() != 2) continue;
    const long number = std::strtol(message.fields[0].c_str(), nullptr, 10);
    LineOutcome outcome;
    try {
      outcome = SaveLine(*browser, number, message.fields[1], options, gate);
    } catch (const BrowserError& e) {
      outcome.line = number;
      outcome.kind = FaultKind(e.Fault());
      outcome.reason = BrowserErrorText(e);
    } catch (const std::exception& e) {
      outcome.line = number;
      outcome.kind = "engine";
      outcome.reason = e.what();
    }
    if (!channel.Send(ToMessage(outcome))) break;
    PutBack(*browser);
  }
  SetNewFileWatcher(nullptr);
  browser.reset();
  EndFilteringSessions(2000);
  return 0;
}

}  // namespace brisvane::capture

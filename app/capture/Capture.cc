#include "app/capture/Capture.h"

#include <glib.h>
#include <glibmm/ustring.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/DesignedBrowser.h"
#include "app/Language.h"
#include "app/capture/Address.h"
#include "app/capture/AuthFile.h"
#include "app/capture/EndSignals.h"
#include "app/capture/ImageHeld.h"
#include "app/capture/ListFile.h"
#include "app/capture/OutputFormat.h"
#include "app/capture/Steps.h"
#include "browser/EventLoop.h"

namespace brisvane::capture {

namespace {

// How much longer than the browser's limit the tool waits for a page.
constexpr unsigned kGraceSeconds = 5;

// A wake-up at the page's deadline, so that a wait blocked on events sees it.
class Deadline {
 public:
  explicit Deadline(unsigned seconds)
      : timer_(g_timeout_add_seconds(seconds, &Deadline::OnTimeout, this)) {}
  ~Deadline() {
    if (!passed_) g_source_remove(timer_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool Passed() const { return passed_; }

 private:
  static gboolean OnTimeout(gpointer self) {
    static_cast<Deadline*>(self)->passed_ = true;
    return G_SOURCE_REMOVE;
  }
  guint timer_;
  bool passed_ = false;
};

// Waits `ms`, dispatching events.
void Pause(unsigned ms) {
  bool over = false;
  g_timeout_add(ms, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) WaitForEvent();
}

PageSaveResult Failure(Glib::ustring reason, std::string kind) {
  PageSaveResult result;
  result.reason = std::move(reason);
  result.kind = std::move(kind);
  return result;
}


// "Name: value" and "name=value" as the browser takes them.
std::pair<std::string, std::string> Split(const std::string& text, char mark) {
  const auto at = text.find(mark);
  std::string value = text.substr(at + 1);
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  return {text.substr(0, at), value};
}

bool SettingsFor(const PageOptions& page, PageSettings& settings, std::string& error) {
  settings = PageSettings();
  settings.userAgent = page.userAgent;
  for (const std::string& header : page.headers) settings.headers.push_back(Split(header, ':'));
  for (const std::string& cookie : page.cookies) settings.cookies.push_back(Split(cookie, '='));
  settings.javascript = page.javascript;
  settings.ignoreTlsErrors = page.ignoreTlsErrors;
  if (!FilterListsFor(page, settings.filterLists, error)) return false;
  settings.consentDialogs = page.cookieBanners;
  settings.transparent = page.transparent;
  settings.touch = page.touch;
  if (!page.authFile.empty()) {
    Login login;
    if (!ReadAuthFile(page.authFile, login, error)) {
      error = "--auth-file " + page.authFile + ": " + error;
      return false;
    }
    settings.login = std::move(login);
  }
  return true;
}

// The HTTP status a page failed with, for the reason.
Glib::ustring HttpErrorText(const LoadResult& load) {
  std::string detail = "HTTP status " + std::to_string(load.httpStatus);
  if (!load.loginRefused.empty()) detail += "; " + load.loginRefused;
  return Tr("The server answered with an error status.") + Glib::ustring("\r\n(") + detail + ")";
}

// The gate held from the page's measuring to the end of its drawing, told
// the size it is drawn at, once it has settled (what a page fetches or
// shows as it is walked down counts) and been measured.
class GateHeld {
 public:
  GateHeld(DrawingGate* gate, int width, int height) : gate_(gate) {
    if (gate_) gate_->Enter(width, height);
  }
  ~GateHeld() {
    if (gate_) gate_->Leave();
  }
  GateHeld(const GateHeld&) = delete;
  GateHeld& operator=(const GateHeld&) = delete;

 private:
  DrawingGate* gate_;
};

PageRecord RecordOf(const PageOutcome& outcome, int line, const std::string& url,
                    const std::string& output, long long bytes) {
  PageRecord record;
  record.line = line;
  record.url = url;
  record.output = output;
  record.written = outcome.result.written;
  if (record.written) record.files = outcome.result.files;
  record.width = outcome.result.width;
  record.height = outcome.result.height;
  record.bytes = bytes;
  record.status = outcome.status;
  record.ms = outcome.ms;
  record.certificate = outcome.certificate;
  record.kind = outcome.result.kind;
  record.reason = OneLine(outcome.result.reason);
  record.cleaned = outcome.cleaned;
  return record;
}

// What is told should a fatal error of the engine end the tool during
// try `tries` of the one page: the page's failure, or a try in a new
// process while tries are left.
void PrepareLastWords(const Options& options, const std::string& address, const JpegTarget& target,
                      unsigned tries, Report& report, JsonReport& json, int userOut) {
  const Glib::ustring reason =
      Tr("The process of the web page ended abnormally.") +
      Glib::ustring("\r\n(the web engine ended the tool at a fatal error of its own, signal {signal})");
  PageOutcome crashed;
  crashed.result = Failure(reason, "crashed");
  PageRecord record = RecordOf(crashed, 0, address, target.fd >= 0 ? "-" : target.fileName, -1);
  record.tries = tries;
  LastWords words;
  words.errFd = fileno(report.Out());
  words.outFd = userOut;
  words.reportFd = json.Fd();
  words.line = OneLine(address) + ": " + OneLine(reason) + "\n";
  words.report = JsonLine(record) + "\n";
  words.retry = tries <= options.retries;
  if (words.retry) {
    words.delayMs = RetryDelayMs(tries);
    words.note = OneLine(address) + ": " + OneLine(reason) + "; trying again in " +
                 std::to_string(words.delayMs / 1000) + " s (" + std::to_string(tries) + " of " +
                 std::to_string(options.retries) + ")\n";
    words.tried = tries;
  }
  SetLastWords(words);
}

}  // namespace

std::vector<std::string> SavedFiles(const Options& options, const std::string& output) {
  const Held held = WhatIsHeld(output);
  if (held == Held::Whole || held == Held::Other) return {output};
  if (held == Held::Cut || !options.split) return {};
  ImageFormat format = ImageFormat::Jpeg;
  std::string error;
  if (!FormatOf(options.format, output, format, error)) return {};
  // A set of parts is put in place as one and replaces an earlier set
  // whole: the parts there from the first are one save's.
  std::vector<std::string> parts;
  for (std::size_t part = 1;; ++part) {
    const std::string name = PartFileName(output, part, format);
    const Held partHeld = WhatIsHeld(name);
    if (partHeld == Held::Nothing) break;
    if (partHeld != Held::Whole) return {};
    parts.push_back(name);
  }
  if (parts.size() < 2) return {};
  return parts;
}

long long FileSize(const JpegTarget& target) {
  struct stat st {};
  const bool known = target.fd >= 0 ? fstat(target.fd, &st) == 0 && S_ISREG(st.st_mode)
                                    : stat(target.fileName.c_str(), &st) == 0;
  return known ? static_cast<long long>(st.st_size) : -1;
}

long long WrittenBytes(const JpegTarget& target, const PageSaveResult& result, long long before) {
  if (!result.written) return -1;
  if (target.fd >= 0) {
    const long long size = FileSize(target);
    return size < 0 ? -1 : size - before;
  }
  long long bytes = 0;
  for (const std::string& file : result.files) {
    const long long size = FileSize(JpegTarget::File(file));
    if (size < 0) return -1;
    bytes += size;
  }
  return bytes;
}

std::string WrittenNote(const PageOutcome& outcome) {
  return (outcome.certificate.empty() ? "" : " (accepted although untrusted: " + outcome.certificate + ")") +
         CleanedNote(outcome.cleaned);
}

bool TargetFor(const Options& options, const PageOptions& page, const std::string& file, JpegTarget& target,
               std::string& error) {
  target = JpegTarget::File(file);
  if (!FormatOf(options.format, file, target.format, error)) return false;
  error = FormatMismatch(target.format, page);
  if (!error.empty()) return false;
  target.margin = page.margin;
  target.windowOnly = page.viewport;
  target.lossless = page.lossless;
  target.transparent = page.transparent;
  target.paper = page.paper == "a4" ? "iso_a4" : page.paper == "letter" ? "na_letter" : "";
  if (options.split) target.splitTooTall = [](const PartsPlan&) { return true; };
  return true;
}

bool PageSettingsFor(const PageOptions& page, PageSettings& settings, std::string& error) {
  return SettingsFor(page, settings, error);
}

std::string ImageExtension(const Options& options) {
  return options.format == "png" ? ".png" : ".jpg";
}

bool PrepareBrowser(TWebBrowser& browser, const PageOptions& page, const Options& run,
                    std::string& error) {
  PageSettings settings;
  if (!SettingsFor(page, settings, error)) return false;
  settings.logConsole = run.logConsole;
  settings.logRequests = run.logRequests;
  const int scale = run.scale;
  // First, since new session settings make a new view.
  browser.SetPageSettings(settings);
  browser.SetWaitLimit(page.timeoutSeconds * 1000);
  browser.SetDrawScale(scale);
  // A measuring width below the window's is kept to, too. A size the
  // browser refuses is no page laid out at the size asked for.
  const int width = std::min(kDesignedBrowserWidth, page.width);
  if ((browser.Width() != width && !browser.SetWidth(width)) ||
      (browser.Height() != kDesignedBrowserHeight && !browser.SetHeight(kDesignedBrowserHeight)) ||
      ((browser.LayoutWidth() != page.width || browser.LayoutHeight() != page.height) &&
       !browser.SetLayoutSize(page.width, page.height))) {
    error = "the browser cannot lay a page out at " + std::to_string(page.width) + " x " +
            std::to_string(page.height) + " pixels";
    return false;
  }
  return true;
}

PageOutcome SavePage(TWebBrowser& browser, const std::string& address, const JpegTarget& target,
                     const PageOptions& page, DrawingGate* gate, AfterSave after) {
  PageOutcome outcome;
  const gint64 started = g_get_monotonic_time();
  PageSaveResult& result = outcome.result;
  try {
    const Glib::ustring text(address);
    if (!text.validate()) {
      result = Failure(Tr("The address is not UTF-8 text."), "address");
    } else if (IsScriptAddress(ToWide(text))) {
      // Such an address runs a script on the empty view: there is no page
      // to save, only a blank one.
      result = Failure(Tr("The address is not valid.") +
                           Glib::ustring("\r\n(A javascript: address runs a script; it is not a page to save)"),
                       "address");
    } else {
      // 1. Load the address.
      browser.Navigate(ToWide(text));

      // 2. Wait for it. The browser ends a load at its wait limit and says
      // why; a few seconds more, and the tool stops waiting itself.
      Deadline deadline(page.timeoutSeconds + kGraceSeconds);
      if (!WaitForPage(browser, [&] { return deadline.Passed(); }) &&
          browser.ReadyState() != READYSTATE_COMPLETE) {
        result = Failure(TrFormat("Could not load the page within %1 s.", page.timeoutSeconds), "timeout");
      } else if (const Glib::ustring why = UnsavableReason(browser); !why.empty()) {
        result = Failure(why, FaultKind(browser.LoadError().fault));
      } else {
        const LoadResult shown = browser.LoadError();
        outcome.status = shown.httpStatus;
        outcome.certificate = shown.untrustedCertificate;
        if (page.failOnHttpError && shown.httpStatus >= 400) {
          result = Failure(HttpErrorText(shown), "http");
        } else {
          // 5.-11. The page's steps, then measure, enlarge, write and put
          // the browser back.
          const auto quality = static_cast<std::uint8_t>(page.quality);
          std::unique_ptr<GateHeld> held;
          result = SaveShownPage(browser, target, [quality] { return quality; },
                                 StepsFor(page, started + gint64{page.timeoutSeconds} * 1000000),
                                 AreaFor(page), after, [&](int width, int height) {
                                   held = std::make_unique<GateHeld>(gate, width, height);
                                 });
          if (result.tooTall) {
            const char* name = target.format == ImageFormat::Webp ? "WebP" : "JPEG";
            result.reason += Glib::ustring("\r\n(") +
                             (page.selector.empty()
                                  ? TrFormat("--split saves the whole page as several %1 files, and a .png FILE as one PNG.", name)
                                  : TrFormat("--split saves the whole element as several %1 files, and a .png FILE as one PNG.", name)) +
                             ")";
          }
        }
      }
      // What the page's filters and its consent dialog came to, however it ended.
      outcome.cleaned = CleanedOf(page, browser);
    }
  } catch (const BrowserError& e) {
    result = Failure(BrowserErrorText(e), FaultKind(e.Fault()));  // as the window tells it
  } catch (const std::exception& e) {
    result = Failure(e.what(), "engine");
  } catch (...) {
    result = Failure(Tr("Unknown error"), "engine");
  }
  outcome.activity = browser.TakeActivity();
  outcome.ms = (g_get_monotonic_time() - started) / 1000;
  return outcome;
}

bool MayPass(const std::string& kind) {
  return kind == "unreachable" || kind == "timeout" || kind == "crashed" || kind == "hung";
}

unsigned RetryDelayMs(unsigned retry) {
  // 1, 2, 4... seconds, at most half a minute.
  const unsigned doublings = std::min(retry > 0 ? retry - 1 : 0u, 5u);
  return std::min(1000u << doublings, 30000u);
}

bool CaptureOne(const Options& options, const std::string& address, const JpegTarget& target,
                Report& report, JsonReport& json, unsigned triedBefore, int userOut) {
  if (options.skipExisting && target.fd < 0) {
    const std::vector<std::string> saved = SavedFiles(options, target.fileName);
    if (!saved.empty()) {
      PageRecord record;
      record.url = address;
      record.output = target.fileName;
      record.written = true;
      record.skipped = true;
      record.files = saved;
      record.sandboxed = !options.noSandbox;
      json.Add(0, record);
      for (const std::string& file : saved) report.Skipped("", address, file);
      return true;
    }
  }
  PageOutcome outcome;
  unsigned tries = triedBefore;
  const long long before = target.fd >= 0 ? std::max(0LL, FileSize(target)) : 0;
  std::unique_ptr<TWebBrowser> browser;
  try {
    std::string error;
    PageSettings settings;
    if (SettingsFor(options.page, settings, error)) {
      settings.logConsole = options.logConsole;  // as PrepareBrowser sets them
      settings.logRequests = options.logRequests;
      // The browser's web process starts with it.
      PrepareLastWords(options, address, target, tries + 1, report, json, userOut);
      browser = std::make_unique<TWebBrowser>(settings);
    }
    if (!browser || !PrepareBrowser(*browser, options.page, options, error)) {
      outcome.result = Failure(error, "usage");
    } else {
      for (;;) {
        ++tries;
        PrepareLastWords(options, address, target, tries, report, json, userOut);
        // Its one use: a page written ends it, and one not written is put
        // back for the next try.
        outcome = SavePage(*browser, address, target, options.page, nullptr,
                           AfterSave::LeaveAsDrawn);
        // (Standard output gets nothing before the whole image is made.)
        if (outcome.result.written || tries > options.retries || !MayPass(outcome.result.kind))
          break;
        const unsigned delayMs = RetryDelayMs(tries);
        report.Note("", address,
                    outcome.result.reason + "; trying again in " + std::to_string(delayMs / 1000) +
                        " s (" + std::to_string(tries) + " of " + std::to_string(options.retries) +
                        ")",
                    false);
        Pause(delayMs);
      }
    }
  } catch (const BrowserError& e) {
    outcome.result = Failure(BrowserErrorText(e), FaultKind(e.Fault()));
  } catch (const std::exception& e) {
    outcome.result = Failure(e.what(), "engine");
  }
  browser.reset();
  ClearLastWords();
  PageRecord record = RecordOf(outcome, 0, address, target.fd >= 0 ? "-" : target.fileName,
                               WrittenBytes(target, outcome.result, before));
  record.tries = tries;
  record.sandboxed = !options.noSandbox;
  record.activity = ActivityFields(outcome.activity, options.logConsole, options.logRequests);
  json.Add(0, record);
  if (outcome.result.written)
    report.Written("", address, outcome.result.files, WrittenNote(outcome));
  else
    report.Failed("", address, outcome.result.reason);
  return outcome.result.written;
}


}  // namespace brisvane::capture

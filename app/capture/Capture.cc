#include "app/capture/Capture.h"

#include <glib.h>
#include <glibmm/ustring.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "app/Unit1.h"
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

PageSaveResult Failure(Glib::ustring reason, FailureKind kind) {
  PageSaveResult result;
  result.reason = std::move(reason);
  result.kind = kind;
  return result;
}

// Waits `ms`, dispatching events.
void Pause(unsigned ms) {
  bool over = false;
  g_timeout_add(ms, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &over);
  while (!over) WaitForEvent();
}

}  // namespace

void PrepareBrowser(TWebBrowser& browser, const Options& options) {
  browser.SetWaitLimit(options.timeoutSeconds * 1000);
  // A measuring width below the window's is kept to, too.
  browser.SetWidth(std::min(kDesignedBrowserWidth, options.width));
  browser.SetHeight(kDesignedBrowserHeight);
  browser.SetLayoutSize(options.width, kMeasureHeight);
}

PageSaveResult SavePage(TWebBrowser& browser, const std::string& url, const JpegTarget& target,
                        const Options& options, DrawingGate* gate) {
  try {
    const Glib::ustring address(url);
    if (!address.validate())
      return Failure("주소가 UTF-8 텍스트가 아닙니다.", FailureKind::BadAddress);
    // Such an address runs a script on the empty view: there is no page to
    // save, only a blank one.
    if (IsScriptAddress(ToWide(address)))
      return Failure("주소가 올바르지 않습니다.\r\n(A javascript: address runs a script; it is not "
                     "a page to save)",
                     FailureKind::BadAddress);

    // 1. Load the address as given.
    browser.Navigate(ToWide(address));

    // 2. Wait for it. The browser ends a load at its wait limit and says
    // why; a few seconds more, and the tool stops waiting itself.
    Deadline deadline(options.timeoutSeconds + kGraceSeconds);
    if (!WaitForPage(browser, [&] { return deadline.Passed(); }) &&
        browser.ReadyState() != READYSTATE_COMPLETE)
      return Failure("페이지를 " + Glib::ustring::format(options.timeoutSeconds) +
                         "초 안에 불러오지 못했습니다.",
                     FailureKind::NoAnswer);
    if (const Glib::ustring why = UnsavableReason(browser); !why.empty())
      return Failure(why, KindOf(browser.LoadError().fault));

    // 5.-11. Measure, enlarge, write and put the browser back.
    const auto quality = static_cast<std::uint8_t>(options.quality);
    return SaveShownPage(browser, target, [quality] { return quality; }, gate);
  } catch (const BrowserError& e) {
    return Failure(BrowserErrorText(e), KindOf(e.Fault()));  // as the window tells it
  } catch (const std::exception& e) {
    return Failure(e.what(), FailureKind::Engine);
  } catch (...) {
    return Failure("알 수 없는 오류", FailureKind::Engine);
  }
}

bool MayPass(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unreachable:
    case FailureKind::NoAnswer:
    case FailureKind::TooSlow:
    case FailureKind::Crashed:
    case FailureKind::Hung:
      return true;
    default:
      return false;
  }
}

unsigned RetryDelayMs(unsigned retry) {
  // 1, 2, 4... seconds, at most half a minute.
  const unsigned doublings = std::min(retry > 0 ? retry - 1 : 0u, 5u);
  return std::min(1000u << doublings, 30000u);
}

bool CaptureOne(const Options& options, const JpegTarget& target, Report& report,
                JsonReport& json) {
  JsonReport::Record record;
  record.url = options.url;
  record.output = target.fileName;
  struct stat there;
  if (options.skipExisting && target.fd < 0 && stat(target.fileName.c_str(), &there) == 0) {
    report.Skipped("", options.url, target.fileName);
    record.result = "skipped";
    json.Write(record);
    return true;
  }
  const gint64 started = g_get_monotonic_time();
  PageSaveResult result;
  auto browser = std::make_unique<TWebBrowser>();
  try {
    PrepareBrowser(*browser, options);
    for (unsigned retry = 1;; ++retry) {
      ++record.tries;
      result = SavePage(*browser, options.url, target, options);
      // (Standard output gets nothing before the whole image is made.)
      if (result.written || retry > options.retries || !MayPass(result.kind)) break;
      const unsigned delayMs = RetryDelayMs(retry);
      report.Note("", options.url,
                  result.reason + "; trying again in " + std::to_string(delayMs / 1000) +
                      " s (" + std::to_string(retry) + " of " + std::to_string(options.retries) +
                      ")",
                  false);
      Pause(delayMs);
    }
  } catch (const BrowserError& e) {
    result = Failure(BrowserErrorText(e), KindOf(e.Fault()));
  } catch (const std::exception& e) {
    result = Failure(e.what(), FailureKind::Engine);
  }
  browser.reset();
  record.milliseconds = (g_get_monotonic_time() - started) / 1000;
  if (result.written) {
    report.Written("", options.url, target.fileName);
    record.result = "written";
    record.width = result.width;
    record.height = result.height;
    if (target.fd < 0 && stat(target.fileName.c_str(), &there) == 0) record.bytes = there.st_size;
  } else {
    report.Failed("", options.url, result.reason);
    record.result = "failed";
    record.kind = result.kind;
    record.reason = result.reason;
  }
  json.Write(record);
  return result.written;
}

}  // namespace brisvane::capture

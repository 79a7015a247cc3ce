#include "app/capture/Capture.h"

#include <glib.h>
#include <glibmm/ustring.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/Unit1.h"
#include "app/capture/Jobs.h"
#include "app/capture/ListFile.h"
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

PageSaveResult Failure(Glib::ustring reason) {
  PageSaveResult result;
  result.reason = std::move(reason);
  return result;
}

// How many jobs may be past their page's load at once: from the measuring
// on, a job holds a bitmap as large as its page, and the drawing and the
// encoding share the one thread anyway. Half the jobs keep the memory of
// several tall pages at once in bounds and cost next to nothing in pages
// per second, since the loads still overlap.
class SavingSlots {
 public:
  // Waits, dispatching events, until a slot is free; holds it while it lives.
  explicit SavingSlots(unsigned jobs) : limit_(std::max(1u, jobs / 2)) {
    while (busy_ >= limit_) WaitForEvent();
    ++busy_;
  }
  ~SavingSlots() {
    --busy_;
    g_main_context_wakeup(nullptr);  // a job waiting for the slot looks again
  }
  SavingSlots(const SavingSlots&) = delete;
  SavingSlots& operator=(const SavingSlots&) = delete;

 private:
  static unsigned busy_;
  unsigned limit_;
};

unsigned SavingSlots::busy_ = 0;

}  // namespace

JpegTarget TargetFor(const Options& options, const std::string& file) {
  JpegTarget target = JpegTarget::File(file);
  const bool png = options.format.empty()
                       ? file.size() >= 4 && g_ascii_strcasecmp(file.c_str() + file.size() - 4, ".png") == 0
                       : options.format == "png";
  if (png) target.format = ImageFormat::Png;
  if (options.split) target.splitTooTall = [](const PartsPlan&) { return true; };
  return target;
}

void PrepareBrowser(TWebBrowser& browser, const Options& options) {
  browser.SetWaitLimit(options.timeoutSeconds * 1000);
  // A measuring width below the window's is kept to, too.
  browser.SetWidth(std::min(kDesignedBrowserWidth, options.width));
  browser.SetHeight(kDesignedBrowserHeight);
  browser.SetLayoutSize(options.width, kMeasureHeight);
}

PageSaveResult SavePage(TWebBrowser& browser, const std::string& url, const JpegTarget& target,
                        const Options& options) {
  try {
    const Glib::ustring address(url);
    if (!address.validate()) return Failure("주소가 UTF-8 텍스트가 아닙니다.");
    // Such an address runs a script on the empty view: there is no page to
    // save, only a blank one.
    if (IsScriptAddress(ToWide(address)))
      return Failure("주소가 올바르지 않습니다.\r\n(A javascript: address runs a script; it is not "
                     "a page to save)");

    // 1. Load the address as given.
    browser.Navigate(ToWide(address));

    // 2. Wait for it. The browser ends a load at its wait limit and says
    // why; a few seconds more, and the tool stops waiting itself.
    Deadline deadline(options.timeoutSeconds + kGraceSeconds);
    if (!WaitForPage(browser, [&] { return deadline.Passed(); }) &&
        browser.ReadyState() != READYSTATE_COMPLETE)
      return Failure("페이지를 " + Glib::ustring::format(options.timeoutSeconds) +
                     "초 안에 불러오지 못했습니다.");
    if (const Glib::ustring why = UnsavableReason(browser); !why.empty()) return Failure(why);

    // 5.-11. Measure, enlarge, write and put the browser back.
    const auto quality = static_cast<std::uint8_t>(options.quality);
    const SavingSlots saving(options.jobs);
    PageSaveResult result = SaveShownPage(browser, target, [quality] { return quality; });
    if (result.tooTall)
      result.reason += "\r\n(--split 옵션으로 여러 JPEG 파일로 나누거나, .png 파일로 저장하면 페이지 전체를 저장할 수 있습니다.)";
    return result;
  } catch (const BrowserError& e) {
    return Failure(BrowserErrorText(e));  // as the window tells it
  } catch (const std::exception& e) {
    return Failure(e.what());
  } catch (...) {
    return Failure("알 수 없는 오류");
  }
}

bool CaptureOne(const Options& options, const JpegTarget& target, Report& report) {
  PageSaveResult result;
  auto browser = std::make_unique<TWebBrowser>();
  try {
    PrepareBrowser(*browser, options);
    result = SavePage(*browser, options.url, target, options);
  } catch (const BrowserError& e) {
    result = Failure(BrowserErrorText(e));
  } catch (const std::exception& e) {
    result = Failure(e.what());
  }
  browser.reset();
  if (result.written)
    report.Written("", options.url, result.files);
  else
    report.Failed("", options.url, result.reason);
  return result.written;
}

std::size_t CaptureList(const Options& options, const std::string& listName,
                        const std::string& listText, std::FILE* out, bool progress) {
  const std::vector<ListEntry> entries = ParseList(listText);
  Report report(out, entries.size(), progress, options.verbose);
  auto where = [&](const ListEntry& e) { return listName + ":" + std::to_string(e.line) + ": "; };

  std::vector<const ListEntry*> pages;
  for (const ListEntry& entry : entries) {
    if (entry.error.empty())
      pages.push_back(&entry);
    else
      report.Failed(where(entry), "", entry.error);
  }

  // A browser for each job, made when the job first needs it; it stays for
  // the job's next pages (the engine and its web process are reused).
  std::vector<std::unique_ptr<TWebBrowser>> browsers(std::min<std::size_t>(options.jobs, pages.size()));
  RunJobs(options.jobs, pages.size(), [&](unsigned slot, std::size_t index) {
    const ListEntry& entry = *pages[index];
    PageSaveResult result;
    try {
      if (!browsers[slot]) {
        browsers[slot] = std::make_unique<TWebBrowser>();
        PrepareBrowser(*browsers[slot], options);
      }
      result = SavePage(*browsers[slot], entry.url, TargetFor(options, entry.output), options);
    } catch (const BrowserError& e) {
      browsers[slot].reset();  // the next page gets a fresh one
      result = Failure(BrowserErrorText(e));
    } catch (const std::exception& e) {
      result = Failure(e.what());
    }
    if (result.written)
      report.Written(where(entry), entry.url, result.files);
    else
      report.Failed(where(entry), entry.url, result.reason);
  });
  return report.Failures();
}

}  // namespace brisvane::capture

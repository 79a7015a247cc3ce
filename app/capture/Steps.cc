#include "app/capture/Steps.h"

#include <glib.h>

#include <algorithm>

#include "app/Language.h"
#include "browser/EventLoop.h"

namespace brisvane::capture {

namespace {

// A script given as long as it needs, up to the page's time left, but at
// least this: it runs after the page's own waits.
constexpr std::int64_t kLeastScriptUs = 1000 * 1000;

unsigned MsUntil(std::int64_t deadline, std::int64_t least = 0) {
  const std::int64_t left = std::max(deadline - g_get_monotonic_time(), least);
  return static_cast<unsigned>(std::clamp<std::int64_t>(left / 1000, 0, 86400 * 1000));
}

std::string Seconds(unsigned ms) { return std::to_string((ms + 999) / 1000) + " s"; }

StepFailure Failed(const char* kind, const char* sentence, const std::string& detail) {
  return {kind, Glib::ustring(sentence) + "\r\n(" + detail + ")"};
}

// Why `selector` (given to `option`) cannot be looked for, if it cannot.
std::optional<StepFailure> CheckSelector(TWebBrowser& browser, const char* option,
                                         const std::string& selector) {
  const std::string error = browser.SelectorError(selector);
  if (error.empty()) return std::nullopt;
  return Failed("selector", Tr("The CSS selector is not valid."),
                std::string(option) + " '" + selector + "': " + error);
}

}  // namespace

PageSteps StepsFor(const PageOptions& page, std::int64_t deadline) {
  if (page.waitFor.empty() && page.waitForJs.empty() && page.delayMs == 0 && page.clicks.empty() &&
      page.hide.empty() && page.remove.empty() && page.styles.empty() && page.scripts.empty() &&
      page.selector.empty())
    return nullptr;
  return [page, deadline](TWebBrowser& browser) -> std::optional<StepFailure> {
    // The element to save is looked for last, but a selector that cannot
    // be read is told before the waits.
    if (!page.selector.empty())
      if (auto bad = CheckSelector(browser, "--selector", page.selector)) return bad;
    if (!page.waitFor.empty()) {
      if (auto bad = CheckSelector(browser, "--wait-for", page.waitFor)) return bad;
      const unsigned limit = MsUntil(deadline);
      if (!browser.WaitForElement(page.waitFor, limit))
        return Failed("wait-for", Tr("The element waited for did not appear in time."),
                      "--wait-for '" + page.waitFor + "': nothing of it was shown within " +
                          Seconds(page.timeoutSeconds * 1000) + " of the load");
    }
    if (!page.waitForJs.empty()) {
      bool held = false;
      const std::string error = browser.WaitForCondition(page.waitForJs, MsUntil(deadline), held);
      if (!error.empty())
        return Failed("wait-for-js", Tr("The condition waited for could not be checked."), "--wait-for-js: " + error);
      if (!held)
        return Failed("wait-for-js", Tr("The condition waited for did not turn true in time."),
                      "--wait-for-js '" + page.waitForJs + "': not true within " +
                          Seconds(page.timeoutSeconds * 1000) + " of the load");
    }
    if (page.delayMs > 0) RunEventsUntil([] { return false; }, page.delayMs);
    for (const std::string& selector : page.clicks) {
      if (auto bad = CheckSelector(browser, "--click", selector)) return bad;
      // As a person waits to see what to click.
      if (!browser.WaitForElement(selector, MsUntil(deadline)))
        return Failed("click", Tr("The element to click did not appear in time."),
                      "--click '" + selector + "': nothing of it was shown within " +
                          Seconds(page.timeoutSeconds * 1000) + " of the load");
      const std::string error = browser.Click(selector);
      if (!error.empty())
        return Failed("click", Tr("Could not click the element."), "--click '" + selector + "': " + error);
      // What the click set off (a panel opened, a page loaded) settles as
      // the page's load did.
      browser.Settle();
    }
    for (const std::string& selector : page.hide) {
      if (auto bad = CheckSelector(browser, "--hide", selector)) return bad;
      // Over the page's own styles: the page's !important loses to a user's.
      browser.AddStyle(selector + " { visibility: hidden !important; }", true);
    }
    for (const std::string& selector : page.remove) {
      if (auto bad = CheckSelector(browser, "--remove", selector)) return bad;
      browser.AddStyle(selector + " { display: none !important; }", true);
    }
    // As the page's last style sheets: they win where they are as specific.
    for (const std::string& css : page.styles) browser.AddStyle(css, false);
    for (const std::string& script : page.scripts) {
      const std::string error = browser.RunScript(script, MsUntil(deadline, kLeastScriptUs));
      if (!error.empty()) return Failed("script", Tr("The script failed."), "--script: " + error);
    }
    return std::nullopt;
  };
}

PageArea AreaFor(const PageOptions& page) {
  if (page.selector.empty()) return nullptr;
  return [selector = page.selector](TWebBrowser& browser, TRect& area) -> std::optional<StepFailure> {
    const std::optional<TRect> box = browser.ElementBox(selector);
    if (!box)
      return Failed("element", Tr("The element to save is not on the page."),
                    "--selector '" + selector + "': no element of the page matches it");
    if (box->Width() <= 0 || box->Height() <= 0)
      return Failed("element", Tr("The element to save has no size."),
                    "--selector '" + selector +
                        "': the element it matches has no box to save (display: none, or no width or height)");
    area = *box;
    return std::nullopt;
  };
}

}  // namespace brisvane::capture

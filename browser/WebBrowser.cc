#include "browser/WebBrowser.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "browser/Engine.h"

namespace brisvane {

namespace {

static_assert(sizeof(char32_t) == sizeof(gunichar), "one code point a unit");

// The address as UTF-8, prepared the way a URL parser reads it (outer
// blanks and control characters dropped, tabs and line breaks removed), so
// that what we see of its scheme is what the engine sees.
std::string AddressText(const std::wstring& url) {
  if (url.find(L'\0') != std::wstring::npos)
    throw BrowserError("The address contains a null character", PageFault::BadAddress);
  // Code points; a UTF-16 surrogate pair that reached us as two units is
  // joined, a lone half is an error.
  std::u32string points;
  for (std::size_t i = 0; i < url.size(); ++i) {
    char32_t c = static_cast<char32_t>(url[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < url.size() && url[i + 1] >= 0xDC00 &&
        url[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(url[++i]) - 0xDC00);
    else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      char code[16];
      std::snprintf(code, sizeof code, "%04lX", static_cast<unsigned long>(c));
      throw BrowserError(std::string("The address is not valid text: it holds U+") + code +
                             ", which is no character",
                         PageFault::BadAddress);
    }
    points += c;
  }
  std::unique_ptr<gchar, decltype(&g_free)> utf8(
      g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(points.c_str()),
                     static_cast<glong>(points.size()), nullptr, nullptr, nullptr),
      &g_free);
  if (!utf8) throw BrowserError("The address is not valid text", PageFault::BadAddress);
  std::string text;
  for (const char* c = utf8.get(); *c; ++c)
    if (*c != '\t' && *c != '\n' && *c != '\r') text += *c;
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && blank(text[first])) ++first;
  while (end > first && blank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

bool HostCanRender(int width, int height) {
  return width >= 1 && height >= 1 && width <= TWebBrowser::MaxWidth &&
         height <= TWebBrowser::MaxHeight;
}

}  // namespace

bool IsScriptAddress(const std::wstring& url) {
  try {
    const char* scheme = g_uri_peek_scheme(AddressText(url).c_str());
    return scheme && std::strcmp(scheme, "javascript") == 0;
  } catch (const BrowserError&) {
    return false;  // no address at all
  }
}

TWebBrowser::TWebBrowser() : engine_(std::make_unique<Engine>(width_, height_, settings_)) {}

TWebBrowser::TWebBrowser(const PageSettings& settings)
    : settings_(settings), engine_(std::make_unique<Engine>(width_, height_, settings_)) {}

TWebBrowser::~TWebBrowser() = default;

int TWebBrowser::Width() const { return width_; }
int TWebBrowser::Height() const { return height_; }

bool TWebBrowser::SetWidth(int width) {
  if (!HostCanRender(width, height_)) return false;
  const int old = width_;
  width_ = width;  // the size asked for, also when the wait below fails
  if (engine_->Resize(width_, height_)) return true;
  width_ = old;
  return false;
}

bool TWebBrowser::SetLayoutSize(int width, int height) {
  if (width < 0 || height < 0 || !HostCanRender(std::max(width, 1), std::max(height, 1)))
    return false;
  const int oldWidth = layoutWidth_;
  const int oldHeight = layoutHeight_;
  engine_->SetLayoutSize(width, height);
  if (engine_->Resize(width_, height_)) {
    layoutWidth_ = width;
    layoutHeight_ = height;
    return true;
  }
  engine_->SetLayoutSize(oldWidth, oldHeight);
  return false;
}

bool TWebBrowser::SetHeight(int height) {
  if (!HostCanRender(width_, height)) return false;
  const int old = height_;
  height_ = height;
  if (engine_->Resize(width_, height_)) return true;
  height_ = old;
  return false;
}

void TWebBrowser::SetWaitLimit(unsigned ms) {
  waitLimitMs_ = ms;
  engine_->SetWaitLimit(ms);
}

void TWebBrowser::SetQuietPeriod(unsigned ms) {
  quietMs_ = ms;
  engine_->SetQuietPeriod(ms);
}

namespace {

bool SameSession(const PageSettings& a, const PageSettings& b) {
  auto login = [](const PageSettings& s) {
    return s.login ? std::make_pair(s.login->user, s.login->password) : std::make_pair(std::string(), std::string());
  };
  return a.OwnSession() == b.OwnSession() && a.cookies == b.cookies && a.login.has_value() == b.login.has_value() &&
         login(a) == login(b) && a.ignoreTlsErrors == b.ignoreTlsErrors;
}

}  // namespace

std::optional<std::vector<std::string>> TWebBrowser::BlockedRequests() const {
  if (!engine_->Filters().Told()) return std::nullopt;
  return engine_->Filters().Blocked();
}

std::vector<FilterLoad> TWebBrowser::TakeFilterLoads() { return engine_->Filters().TakeLoads(); }

ConsentOutcome TWebBrowser::Consent() const { return engine_->Consent().Outcome(); }

void TWebBrowser::SetPageSettings(const PageSettings& settings) {
  const bool sameView = SameSession(settings_, settings) && settings.userAgent == settings_.userAgent &&
                        settings.javascript == settings_.javascript &&
                        settings.filterLists == settings_.filterLists &&
                        settings.consentDialogs == settings_.consentDialogs &&
                        settings.logConsole == settings_.logConsole &&
                        settings.logRequests == settings_.logRequests &&
                        settings.transparent == settings_.transparent && settings.touch == settings_.touch;
  settings_ = settings;
  if (sameView) {
    engine_->SetHeaders(settings_.headers);
    return;
  }
  // A new view, in a session of its own where the settings want one, at
  // the size and with the limits the old one had.
  engine_.reset();
  engine_ = std::make_unique<Engine>(width_, height_, settings_);
  engine_->SetWaitLimit(waitLimitMs_);
  if (quietMs_) engine_->SetQuietPeriod(*quietMs_);
  engine_->SetLayoutSize(layoutWidth_, layoutHeight_);
  engine_->SetDrawingHelpers(helpersMost_, helpersFromParts_);
  engine_->Resize(width_, height_);
}

void TWebBrowser::SetDrawingHelpers(int most, int fromParts) {
  helpersMost_ = std::max(0, most);
  helpersFromParts_ = std::max(0, fromParts);
  engine_->SetDrawingHelpers(helpersMost_, helpersFromParts_);
}

int TWebBrowser::DrawingHelpersUsed() const { return engine_->DrawingHelpersUsed(); }

bool TWebBrowser::WaitForElement(const std::string& selector, unsigned limitMs) {
  return engine_->Scripts().WaitForElement(selector, limitMs);
}

std::string TWebBrowser::SelectorError(const std::string& selector) {
  return engine_->Scripts().SelectorError(selector);
}

std::optional<TRect> TWebBrowser::ElementBox(const std::string& selector) {
  return engine_->Scripts().ElementBox(selector);
}

void TWebBrowser::AddStyle(const std::string& css, bool overPage) { engine_->Scripts().AddStyle(css, overPage); }

std::string TWebBrowser::RunScript(const std::string& script, unsigned limitMs) {
  return engine_->Scripts().RunScript(script, limitMs);
}

void TWebBrowser::Navigate(const std::wstring& url) { engine_->Navigate(AddressText(url)); }

int TWebBrowser::ReadyState() const { return engine_->ReadyState(); }

LoadResult TWebBrowser::LoadError() const { return engine_->LoadError(); }

std::string TWebBrowser::WaitForCondition(const std::string& expression, unsigned limitMs,
                                          bool& held) {
  return engine_->Scripts().WaitForCondition(expression, limitMs, held);
}

std::string TWebBrowser::Click(const std::string& selector) { return engine_->Scripts().Click(selector); }

void TWebBrowser::Settle() { engine_->Settle(); }

PageActivity TWebBrowser::TakeActivity() { return engine_->TakeActivity(); }
void TWebBrowser::PrintToPdf(const std::string& path, const PrintPaper& paper) { engine_->Print(path, paper); }

int TWebBrowser::BodyScrollHeight() {
  return engine_->ReadPageNumber(
      "document.body ? document.body.scrollHeight"
      " : 'The page has no body to measure (it is not an HTML page)'");
}

int TWebBrowser::BodyScrollWidth() {
  return engine_->ReadPageNumber(
      "document.body ? document.body.scrollWidth"
      " : 'The page has no body to measure (it is not an HTML page)'");
}

namespace {

// Both answer the same way as the body's reads when there is no body.
constexpr char kNoBody[] = "'The page has no body to measure (it is not an HTML page)'";

}  // namespace

int TWebBrowser::DocumentScrollHeight() {
  return engine_->ReadPageNumber(
      (std::string("document.body ? Math.max(document.body.scrollHeight,"
                   " document.documentElement.scrollHeight) : ") + kNoBody).c_str());
}

int TWebBrowser::DocumentScrollWidth() {
  return engine_->ReadPageNumber(
      (std::string("document.body ? Math.max(document.body.scrollWidth,"
                   " document.documentElement.scrollWidth) : ") + kNoBody).c_str());
}

void TWebBrowser::DrawArea(const TRect& area, IDrawingSink& sink) {
  engine_->DrawArea(area, drawScale_, sink);
}

void TWebBrowser::HoldDrawing(bool hold) { engine_->HoldDrawing(hold); }

}  // namespace brisvane

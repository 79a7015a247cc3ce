#include "app/PageSave.h"

#include <algorithm>

#include <malloc.h>

#include <glibmm/convert.h>
#include <glibmm/miscutils.h>

#include "browser/EventLoop.h"
#include "snapshot/JpegEncoder.h"
#include "snapshot/PageParts.h"

namespace brisvane {

namespace {

constexpr int kMargin = 50;  // added to each scroll size of the page

// Error texts from the libraries are meant to be UTF-8; make sure they are.
Glib::ustring Utf8(const std::string& text) {
  Glib::ustring utf8(text);
  if (utf8.validate()) return utf8;
  return Glib::convert_with_fallback(text, "UTF-8", "ISO-8859-1", "?");
}

Glib::ustring WithDetail(const Glib::ustring& sentence, const std::string& detail) {
  return detail.empty() ? sentence : sentence + "\r\n(" + Utf8(detail) + ")";
}

// The page's size the browser refused, width by height, and the limits.
Glib::ustring TooLargeText(int width, int height) {
  return "페이지가 너무 커서 저장할 수 없습니다.\r\n(" + Glib::ustring::format(width) + " × " +
         Glib::ustring::format(height) + " 픽셀: 최대 " +
         Glib::ustring::format(TWebBrowser::MaxWidth) + " × " +
         Glib::ustring::format(TWebBrowser::MaxHeight) + " 픽셀)";
}

// A page (or the area of it chosen) taller than one JPEG, refused: its
// size and JPEG's limit.
Glib::ustring TooTallText(int width, int height, bool wholePage) {
  return Glib::ustring(wholePage ? "페이지가" : "선택한 요소가") + " JPEG 파일 하나에 담기에는 너무 깁니다.\r\n(" +
         Glib::ustring::format(width) + " × " +
         Glib::ustring::format(height) + " 픽셀: JPEG 파일 하나는 최대 " +
         Glib::ustring::format(TJPEGEncoder::kMaxSide) + "줄)";
}

// The page's width for a message when its height was refused: measured as
// the width would have been, where it can be.
int PageWidthForMessage(TWebBrowser& browser) {
  try {
    return std::max(browser.DocumentScrollWidth(), browser.Width()) + kMargin;
  } catch (const BrowserError&) {
    return browser.Width();
  }
}

std::string SnapshotKind(SnapshotFailure failure) {
  switch (failure) {
    case SnapshotFailure::None: return "";
    case SnapshotFailure::NoSource:
    case SnapshotFailure::DrawFailed: return "draw";
    case SnapshotFailure::TooLarge:
    case SnapshotFailure::ZeroSize: return "size";
    case SnapshotFailure::EncoderError:
    case SnapshotFailure::PngError: return "encode";
    case SnapshotFailure::WriteFailed: return "write";
  }
  return "draw";
}

Glib::ustring FailureText(const SnapshotResult& result) {
  Glib::ustring reason;
  switch (result.failure) {
    case SnapshotFailure::None: break;
    case SnapshotFailure::NoSource: reason = "브라우저 화면을 얻을 수 없습니다."; break;
    case SnapshotFailure::DrawFailed: reason = "페이지를 그리지 못했습니다."; break;
    case SnapshotFailure::TooLarge: reason = "페이지가 너무 커서 이미지를 만들 수 없습니다."; break;
    case SnapshotFailure::ZeroSize: reason = "페이지의 크기가 0입니다."; break;
    case SnapshotFailure::EncoderError: reason = "JPEG로 변환하지 못했습니다."; break;
    case SnapshotFailure::PngError: reason = "PNG로 변환하지 못했습니다."; break;
    case SnapshotFailure::WriteFailed: reason = "파일을 만들거나 쓰지 못했습니다."; break;
  }
  return WithDetail(reason, result.detail);
}

// The sentence for what went wrong with the page or its engine; `otherwise`
// where no kind of its own says more.
Glib::ustring FaultSentence(PageFault fault, const char* otherwise) {
  switch (fault) {
    case PageFault::LoadFailed:
    case PageFault::Unreachable: return "페이지를 불러오지 못했습니다.";
    case PageFault::NoAnswer: return "페이지가 제시간에 응답하지 않았습니다.";
    case PageFault::TooSlow: return "페이지가 제시간에 충분히 오지 않아 저장할 것이 없습니다.";
    case PageFault::MovedOn: return "페이지가 계속 다른 주소로 옮겨 가서 저장할 것이 없습니다.";
    case PageFault::Crashed: return "웹 페이지를 처리하던 프로세스가 비정상적으로 끝났습니다.";
    case PageFault::Hung: return "웹 페이지가 응답하지 않아 중단했습니다.";
    case PageFault::OutOfMemory: return "웹 페이지가 메모리를 너무 많이 사용해서 중단했습니다.";
    case PageFault::BadAddress: return "주소가 올바르지 않습니다.";
    case PageFault::None:
    case PageFault::NoBody:
    case PageFault::Other: break;
  }
  return otherwise;
}

Glib::ustring BrowserFailureText(const BrowserError& error) {
  return WithDetail(FaultSentence(error.Fault(), "페이지의 크기를 읽거나 바꾸지 못했습니다."),
                    error.what());
}

// Puts the browser back to the size and visibility it had, on every way out
// of a save. Never throws: each side is set whatever became of the other,
// and the browser keeps the size asked for even when its engine cannot
// answer (a new web process takes it up).
class BrowserRestore {
 public:
  explicit BrowserRestore(TWebBrowser& browser)
      : browser_(browser),
        height_(browser.Height()),
        width_(browser.Width()),
        visible_(browser.Visible()) {}
  ~BrowserRestore() { Restore(); }
  BrowserRestore(const BrowserRestore&) = delete;
  BrowserRestore& operator=(const BrowserRestore&) = delete;

  // For a browser left as it is.
  void Forget() noexcept { done_ = true; }

  void Restore() noexcept {
    if (done_) return;
    done_ = true;
    try {
      browser_.SetHeight(height_);
    } catch (const std::exception&) {
      // The first error is the one the user hears of.
    }
    try {
      browser_.SetWidth(width_);
    } catch (const std::exception&) {
    }
    browser_.SetVisible(visible_);
  }

 private:
  TWebBrowser& browser_;
  int height_, width_;
  bool visible_;
  bool done_ = false;
};

}  // namespace

std::vector<std::string> PartFileNames(const std::string& fileName, std::size_t count) {
  const bool jpg = fileName.size() >= 4 &&
                   g_ascii_strcasecmp(fileName.c_str() + fileName.size() - 4, ".jpg") == 0 &&
                   fileName.find('/', fileName.size() - 4) == std::string::npos;
  const std::string stem = jpg ? fileName.substr(0, fileName.size() - 4) : fileName;
  const std::string extension = jpg ? fileName.substr(fileName.size() - 4) : "";
  std::vector<std::string> names;
  for (std::size_t part = 1; part <= count; ++part)
    names.push_back(stem + "-" + std::to_string(part) + extension);
  return names;
}

std::wstring ToWide(const Glib::ustring& text) {
  std::wstring wide;
  for (gunichar c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

std::string FaultKind(PageFault fault) {
  switch (fault) {
    case PageFault::None: return "";
    case PageFault::LoadFailed: return "load";
    case PageFault::Unreachable: return "unreachable";
    case PageFault::Crashed: return "crashed";
    case PageFault::Hung: return "hung";
    case PageFault::NoAnswer:
    case PageFault::TooSlow:
    case PageFault::MovedOn: return "timeout";
    case PageFault::NoBody: return "not-a-page";
    case PageFault::BadAddress: return "address";
    case PageFault::OutOfMemory:
    case PageFault::Other: break;
  }
  return "engine";
}

Glib::ustring UnsavableReason(const TWebBrowser& browser) {
  const LoadResult load = browser.LoadError();
  if (load.fault == PageFault::None) return {};
  return WithDetail(FaultSentence(load.fault, "페이지를 불러오지 못했습니다."), load.detail);
}

Glib::ustring BrowserErrorText(const BrowserError& error) {
  return WithDetail(FaultSentence(error.Fault(), "웹 엔진에서 오류가 났습니다."), error.what());
}

bool WaitForPage(TWebBrowser& browser, const std::function<bool()>& stop) {
  while (!(stop && stop()) && browser.ReadyState() != READYSTATE_COMPLETE) WaitForEvent();
  return !(stop && stop());
}

PageSaveResult SaveShownPage(TWebBrowser& browser, const JpegTarget& target,
                             const std::function<std::uint8_t()>& quality,
                             const PageSteps& steps, const PageArea& chooseArea,
                             AfterSave after) {
  // 5. The interface the snapshot draws through.
  IWebBrowser2* view = browser.DefaultInterface();

  // 6. Remember the size (and visibility) to go back to, whatever happens.
  BrowserRestore restore(browser);

  // 7. Hide the control while it is enlarged.
  browser.SetVisible(false);

  PageSaveResult result;
  TRect area;  // what is written, in CSS pixels
  try {
    // At the window the page was laid out in at least, so that it is
    // measured as a desktop browser shows it.
    const int measureWidth = std::max(browser.Width(), browser.LayoutWidth());
    const int measureHeight = std::max(browser.Height(), browser.LayoutHeight());
    if (measureHeight != browser.Height() && !browser.SetHeight(measureHeight)) {
      result.reason = TooLargeText(browser.Width(), measureHeight);
      result.kind = "size";
      return result;
    }
    if (measureWidth != browser.Width() && !browser.SetWidth(measureWidth)) {
      result.reason = TooLargeText(measureWidth, browser.Height());
      result.kind = "size";
      return result;
    }

    // What the page does after its load (fetches, fades, content shown
    // on scrolling) is part of it.
    browser.Settle();
    if (steps) {
      if (const std::optional<StepFailure> failed = steps(browser)) {
        result.reason = failed->reason;
        result.kind = failed->kind;
        return result;
      }
    }

    // 8. The height of the whole document at that size first...
    const int height = browser.DocumentScrollHeight() + kMargin;
    if (!browser.SetHeight(height)) {
      result.reason = TooLargeText(PageWidthForMessage(browser), height);
      result.kind = "size";
      return result;
    }
    // 9. ...then the width at the new height, never below the width the
    // height was measured at: a page narrower than its window laid out
    // again narrower would reflow, and its bottom would be cut off.
    const int width = std::max(browser.DocumentScrollWidth(), measureWidth) + kMargin;
    if (!browser.SetWidth(width)) {
      result.reason = TooLargeText(width, browser.Height());
      result.kind = "size";
      return result;
    }
    // Wider by the margin, the page may still have grown (a box kept to
    // its width's proportions): the margin below then stays whole.
    const int grown = browser.DocumentScrollHeight() + kMargin;
    if (grown > height && !browser.SetHeight(grown)) {
      result.reason = TooLargeText(width, grown);
      result.kind = "size";
      return result;
    }
    // The whole page, or what of it the caller chose, as laid out now.
    area = TRect{0, 0, browser.Width(), browser.Height()};
    if (chooseArea) {
      if (const std::optional<StepFailure> failed = chooseArea(browser, area)) {
        result.reason = failed->reason;
        result.kind = failed->kind;
        return result;
      }
    }
  } catch (const BrowserError& e) {
    result.reason = BrowserFailureText(e);
    result.kind = FaultKind(e.Fault());
    return result;
  }

  // 10. Write the page as the browser now stands (or the area chosen), at
  // the quality of now, with as many pixels for each of the page's as the
  // drawing paints.
  const bool wholePage = !chooseArea;
  const int scale = browser.DrawScale();
  const TRect drawn{area.Left * scale, area.Top * scale, area.Right * scale, area.Bottom * scale};
  const int w = drawn.Width();
  const int h = drawn.Height();
  ImageOutput output;
  if (target.fd >= 0) {
    output.fd = target.fd;
    output.name = target.fileName;
  } else {
    output.files = {target.fileName};
  }
  SnapshotResult written;
  if (target.format == ImageFormat::Png) {
    output.format = ImageFormat::Png;
    written = SnapshotArea(view, drawn, 1, output);
    if (written.Written()) result.files = {target.fileName};
  } else if (h > TJPEGEncoder::kMaxSide) {
    // Taller than one JPEG: in parts, where the target wants them.
    if (!target.splitTooTall || target.fd >= 0) {
      result.reason = TooTallText(w, h, wholePage);
      result.kind = "size";
      result.tooTall = true;
      return result;
    }
    // The page held as drawn from the cuts' drawings to the parts'.
    TDrawingHold hold(*view);
    try {
      output.partTops = PartTops(*view, drawn, 1, TJPEGEncoder::kMaxSide);
    } catch (const std::exception& e) {
      result.reason = WithDetail("페이지를 그리지 못했습니다.", e.what());
      result.kind = "draw";
      return result;
    }
    PartsPlan plan{w, h, PartFileNames(target.fileName, output.partTops.size())};
    if (!target.splitTooTall(plan)) {
      result.declined = true;
      return result;
    }
    output.files = plan.files;
    output.quality = quality();
    written = SnapshotArea(view, drawn, 1, output);
    if (written.Written()) result.files = plan.files;
  } else if (wholePage) {
    written = target.fd >= 0 ? SnapshotToJpegFd(view, target.fd, target.fileName, h, w, h, w, quality())
                             : SnapshotToJpeg(view, target.fileName, h, w, h, w, quality());
    if (written.Written()) result.files = {target.fileName};
  } else {
    output.quality = quality();
    written = SnapshotArea(view, drawn, 1, output);
    if (written.Written()) result.files = {target.fileName};
  }

  // 11. Back to the old size, shown again; also after a failed write, which
  // may be tried again.
  if (after == AfterSave::PutBack || !written.Written()) {
    restore.Restore();
    // The drawing's parts were freed; give their memory back to the system
    // rather than keep it for a save that may never come.
    ::malloc_trim(0);
  } else {
    restore.Forget();
  }

  result.written = written.Written();
  if (result.written) {
    result.width = w;
    result.height = h;
  } else {
    result.reason = FailureText(written);
    result.kind = SnapshotKind(written.failure);
  }
  return result;
}

}  // namespace brisvane

#include "app/Unit1.h"

#include <cmath>
#include <string>

#include <glibmm/convert.h>
#include <glibmm/miscutils.h>
#include <gtk/gtk.h>

#include "app/Dialogs.h"
#include "app/FormStyle.h"
#include "snapshot/SnapshotToJpeg.h"

namespace brisvane {

TForm1* Form1 = nullptr;

namespace {

// Designed client positions and sizes, in pixels at 96 dpi.
struct Box {
  int left, top, width, height;
};
constexpr Box kClient{0, 0, 503, 76};
constexpr Box kLblTitle{8, 13, 34, 13};
constexpr Box kTxtURL{48, 10, 338, 21};
constexpr Box kButton1{404, 8, 75, 25};
constexpr Box kLblQ{64, 45, 105, 13};
constexpr Box kBarQ{176, 37, 217, 29};
constexpr Box kWB{-100, 53, 50, 312};

constexpr double kDesignedDpi = 96;

// The window was designed at 96 dpi; at another setting every position and
// size grows or shrinks with the font, which is given in points.
Box Scaled(const Box& box, double dpi) {
  if (dpi <= 0 || dpi == kDesignedDpi) return box;
  auto scale = [dpi](int v) { return static_cast<int>(std::lround(v * dpi / kDesignedDpi)); };
  return {scale(box.left), scale(box.top), scale(box.width), scale(box.height)};
}

constexpr int kMargin = 50;  // added to each scroll size of the page
const char* const kJpg = ".jpg";

std::wstring ToWide(const Glib::ustring& text) {
  std::wstring wide;
  for (gunichar c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

// Appends ".jpg" unless the name's last four characters, in ASCII lower
// case, contain it. ".jpg" is ASCII, so looking at the last four bytes of a
// UTF-8 name gives the same answer as looking at its last four characters.
std::string CompleteJpgName(const std::string& name) {
  std::string tail = name.size() > 4 ? name.substr(name.size() - 4) : name;
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail.find(kJpg) == std::string::npos ? name + kJpg : name;
}

Glib::ustring Shown(const std::string& fileName) { return Glib::filename_display_name(fileName); }

// Error texts from the libraries are meant to be UTF-8; make sure they are.
Glib::ustring Utf8(const std::string& text) {
  Glib::ustring utf8(text);
  if (utf8.validate()) return utf8;
  return Glib::convert_with_fallback(text, "UTF-8", "ISO-8859-1", "?");
}

// The size the browser refused, width by height.
Glib::ustring TooLargeText(int width, int height) {
  return "페이지가 너무 커서 저장할 수 없습니다.\r\n(" + Glib::ustring::format(width) + " × " +
         Glib::ustring::format(height) + " 픽셀)";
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
    case SnapshotFailure::WriteFailed: reason = "파일을 만들거나 쓰지 못했습니다."; break;
  }
  if (!result.detail.empty()) reason += "\r\n(" + Utf8(result.detail) + ")";
  return reason;
}

Glib::ustring NotSaved(const std::string& fileName, const Glib::ustring& reason) {
  return "파일명 : " + Shown(fileName) + "\r\n" + "저장하지 못했습니다." + "\r\n" + reason;
}

// Puts the browser back to the size and visibility it had, on every way out
// of the Save command.
class BrowserRestore {
 public:
  explicit BrowserRestore(TWebBrowser& browser)
      : browser_(browser),
        height_(browser.Height()),
        width_(browser.Width()),
        visible_(browser.Visible()) {}
  ~BrowserRestore() {
    try {
      Restore();
    } catch (...) {
      // The browser has gone wrong on the way out as well; the first error
      // is the one that is on its way to the user.
    }
  }
  BrowserRestore(const BrowserRestore&) = delete;
  BrowserRestore& operator=(const BrowserRestore&) = delete;

  void Restore() {
    if (done_) return;
    done_ = true;
    try {
      browser_.SetHeight(height_);
      browser_.SetWidth(width_);
    } catch (...) {
      browser_.SetVisible(visible_);
      throw;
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

TForm1::TForm1()
    : barQ(Gtk::ORIENTATION_HORIZONTAL), dlgSave(this), txtURLIme_(txtURL, "Microsoft IME 2003") {
  set_name("Form1");
  set_title("Brisvane _ 01");
  const Box client = Scaled(kClient, get_screen()->get_resolution());
  set_default_size(client.width, client.height);
  ApplyFormStyle(*this);
  PlaceComponents();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::PlaceComponents() {
  const double dpi = get_screen()->get_resolution();
  const Box title = Scaled(kLblTitle, dpi), url = Scaled(kTxtURL, dpi),
            button = Scaled(kButton1, dpi), quality = Scaled(kLblQ, dpi),
            bar = Scaled(kBarQ, dpi), browser = Scaled(kWB, dpi);
  add(client_);

  lblTitle.set_name("lblTitle");
  lblTitle.set_text("주 소 :");
  client_.put(lblTitle, title.left, title.top);

  txtURL.set_name("txtURL");
  txtURL.set_text("http://www.naver.com/");
  txtURL.set_activates_default(false);  // Enter saves nothing
  txtURL.set_size_request(url.width, url.height);
  client_.put(txtURL, url.left, url.top);

  Button1.set_name("Button1");
  Button1.set_label("저장");
  Button1.set_can_default(false);
  Button1.set_size_request(button.width, button.height);
  client_.put(Button1, button.left, button.top);

  lblQ.set_name("lblQ");
  lblQ.set_text("저장 JPG 품질 : 85%");
  client_.put(lblQ, quality.left, quality.top);

  barQ.set_name("barQ");
  barQ.set_range(50, 100);
  barQ.set_increments(1, 10);
  barQ.set_digits(0);
  barQ.set_round_digits(0);
  barQ.set_draw_value(false);
  barQ.set_has_tooltip(false);
  for (int mark = 50; mark <= 100; mark += 5) barQ.add_mark(mark, Gtk::POS_BOTTOM, "");
  barQ.set_value(85);
  barQ.set_size_request(bar.width, bar.height);
  client_.put(barQ, bar.left, bar.top);
  // GTK stops a page move at the next mark; the track bar's page is 10.
  barQ.signal_change_value().connect(
      [this](Gtk::ScrollType scroll, double) {
        if (scroll != Gtk::SCROLL_PAGE_BACKWARD && scroll != Gtk::SCROLL_PAGE_FORWARD)
          return false;
        const double page = barQ.get_adjustment()->get_page_increment();
        barQ.set_value(barQ.get_value() + (scroll == Gtk::SCROLL_PAGE_FORWARD ? page : -page));
        barQChange();  // also at an end, where the value stays
        return true;
      },
      false);
  // Attached after the stored position, so building the window runs no
  // handler. A move by the user that leaves the position as it was still
  // counts as a change.
  barQ.signal_value_changed().connect(sigc::mem_fun(*this, &TForm1::barQChange));
  barQ.signal_change_value().connect(
      [this](Gtk::ScrollType, double) {
        barQChange();
        return false;
      },
      true);

  // The browser is hosted off the client area, never on screen; it is no
  // widget of this window and so takes no focus.
  WB.SetLeft(browser.left);
  WB.SetTop(browser.top);
  WB.SetWidth(browser.width);
  WB.SetHeight(browser.height);

  dlgSave.Filter = "Jpeg File(*.JPG)|*.JPG";
  dlgSave.FilterIndex = 1;

  Button1.signal_clicked().connect(sigc::mem_fun(*this, &TForm1::Button1Click));

  std::vector<Gtk::Widget*> chain{&Button1, &txtURL, &barQ};
  client_.set_focus_chain(chain);

  client_.show_all();
}

void TForm1::FormCreate() {}

void TForm1::barQChange() {
  lblQ.set_text("저장 JPG 품질 : " + Glib::ustring::format(std::lround(barQ.get_value())) + "%");
}

// Once the window is closed the program is on its way out: no more boxes.
void TForm1::ShowPlain(const Glib::ustring& text) {
  if (closed_) return;
  Dialogs().ShowMessage(this, text, MessageKind::Plain);
}

void TForm1::ShowError(const Glib::ustring& text) {
  if (closed_) return;
  Dialogs().ShowMessage(this, text, MessageKind::Error);
}

// Dispatches events until the page is complete. False when the window was
// closed meanwhile: the command then ends without a word.
bool TForm1::WaitForPage() {
  while (!closed_ && WB.ReadyState() != READYSTATE_COMPLETE) gtk_main_iteration_do(TRUE);
  return !closed_;
}

void TForm1::Button1Click() {
  // Only a click during the wait for the page runs the command again inside
  // the running one; later its page would replace the one being measured
  // and drawn.
  if (pastDialog_) return;

  // 1. Load the address as typed.
  WB.Navigate(ToWide(txtURL.get_text()));

  // 2. Wait for it, keeping the window alive.
  if (!WaitForPage()) return;

  // 3. Ask where to save.
  if (!dlgSave.Execute()) {
    ShowPlain("저장 파일명을 지정하셔야 합니다.");
    return;
  }
  if (closed_) return;

  // 4. Complete the name; the next dialog opens in its folder.
  const std::string fileName = CompleteJpgName(dlgSave.FileName);
  dlgSave.InitialDir = Glib::path_get_dirname(fileName);

  // Until the command ends, also while the browser is being put back.
  struct PastDialog {
    explicit PastDialog(bool& flag) : flag_(flag) { flag_ = true; }
    ~PastDialog() { flag_ = false; }
    bool& flag_;
  } pastDialog(pastDialog_);

  // 5. The interface the snapshot draws through.
  IWebBrowser2* browser = WB.DefaultInterface();

  // 6. Remember the size (and visibility) to go back to, whatever happens.
  BrowserRestore restore(WB);

  // 7. Hide the control while it is enlarged.
  WB.SetVisible(false);

  try {
    // 8. The height at the old size first...
    const int height = WB.BodyScrollHeight() + kMargin;
    if (!WB.SetHeight(height)) {
      const Glib::ustring text = NotSaved(fileName, TooLargeText(WB.Width(), height));
      restore.Restore();
      ShowError(text);
      return;
    }
    // 9. ...then the width at the new height.
    const int width = WB.BodyScrollWidth() + kMargin;
    if (!WB.SetWidth(width)) {
      const Glib::ustring text = NotSaved(fileName, TooLargeText(width, WB.Height()));
      restore.Restore();
      ShowError(text);
      return;
    }
  } catch (const BrowserError& e) {
    restore.Restore();
    ShowError(NotSaved(fileName, "페이지의 크기를 읽거나 바꾸지 못했습니다.\r\n(" + Utf8(e.what()) + ")"));
    return;
  }

  // 10. Write the page as the browser now stands, at the quality of now.
  const int w = WB.Width();
  const int h = WB.Height();
  const auto quality = static_cast<std::uint8_t>(std::lround(barQ.get_value()));
  const SnapshotResult result = SnapshotToJpeg(browser, fileName, h, w, h, w, quality);

  // 11. Back to the old size, shown again.
  restore.Restore();

  // 12. Tell the user.
  if (result.Written())
    ShowPlain("파일명 : " + Shown(fileName) + "\r\n" + "저장이 완료되었습니다.");
  else
    ShowError(NotSaved(fileName, FailureText(result)));
}

void TForm1::on_show() {
  closed_ = false;
  Gtk::Window::on_show();
}

void TForm1::on_hide() {
  closed_ = true;
  Gtk::Window::on_hide();
}

bool TForm1::on_delete_event(GdkEventAny* event) {
  closed_ = true;
  return Gtk::Window::on_delete_event(event);
}

}  // namespace brisvane

#include "app/Unit1.h"

#include <cmath>
#include <string>

#include <glibmm/convert.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtk/gtk.h>

#include "app/Address.h"
#include "app/BusyCursor.h"
#include "app/DesignedBrowser.h"
#include "app/Dialogs.h"
#include "app/FormStyle.h"
#include "app/Language.h"
#include "app/PageSave.h"
#include "snapshot/JpegEncoder.h"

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
constexpr Box kWB{-100, 53, kDesignedBrowserWidth, kDesignedBrowserHeight};

constexpr double kDesignedDpi = 96;

// The window was designed at 96 dpi; at another setting every position and
// size grows or shrinks with the font, which is given in points.
Box Scaled(const Box& box, double dpi) {
  if (dpi <= 0 || dpi == kDesignedDpi) return box;
  auto scale = [dpi](int v) { return static_cast<int>(std::lround(v * dpi / kDesignedDpi)); };
  return {scale(box.left), scale(box.top), scale(box.width), scale(box.height)};
}

const char* const kJpg = ".jpg";

// Appends ".jpg" unless the name already ends in it, in any letter case
// (ASCII letters only). ".jpg" is ASCII, so the last four bytes of a UTF-8
// name are its last four characters whenever they can match.
std::string CompleteJpgName(const std::string& name) {
  const bool endsInJpg =
      name.size() >= 4 && g_ascii_strcasecmp(name.c_str() + name.size() - 4, kJpg) == 0;
  return endsInJpg ? name : name + kJpg;
}

Glib::ustring Shown(const std::string& fileName) { return Glib::filename_display_name(fileName); }

// One file by its name; parts by the first and the last.
Glib::ustring ShownFiles(const std::vector<std::string>& files) {
  if (files.size() < 2) return files.empty() ? Glib::ustring() : Shown(files.front());
  return Shown(files.front()) + " … " + Shown(files.back());
}

// Nothing was written: why, and that files of those names are as they were.
Glib::ustring NotSaved(const std::vector<std::string>& files, const Glib::ustring& reason) {
  Glib::ustring text = "파일명 : " + ShownFiles(files) + "\r\n" + "저장하지 못했습니다." + "\r\n" + reason;
  for (const std::string& file : files) {
    if (!Glib::file_test(file, Glib::FILE_TEST_EXISTS)) continue;
    text += files.size() > 1 ? "\r\n기존 파일들은 바뀌지 않았습니다." : "\r\n기존 파일은 바뀌지 않았습니다.";
    break;
  }
  return text;
}

// Whether to save a page taller than one JPEG as parts: its size, JPEG's
// limit, and the files.
Glib::ustring PartsQuestion(const PartsPlan& plan) {
  return "페이지가 JPEG 파일 하나에 담기에는 너무 깁니다.\r\n(" + Glib::ustring::format(plan.width) +
         " × " + Glib::ustring::format(plan.height) + " 픽셀: JPEG 파일 하나는 최대 " +
         Glib::ustring::format(TJPEGEncoder::kMaxSide) + "줄)\r\n\r\n파일 " +
         Glib::ustring::format(plan.files.size()) + "개(" +
         Glib::filename_display_basename(plan.files.front()) + " … " +
         Glib::filename_display_basename(plan.files.back()) + ")로 나누어 저장할까요?";
}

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
            browser = Scaled(kWB, dpi);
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

  PlaceQualityBar(dpi);

  // The browser is hosted off the client area, never on screen; the view
  // itself is no widget of this window, so its place takes the focus for it
  // (a pixel: the form is no larger for it).
  browserStop_.set_name("WB");
  browserStop_.set_can_focus(true);
  browserStop_.set_size_request(1, 1);
  client_.put(browserStop_, browser.left, browser.top);
  WB.SetLeft(browser.left);
  WB.SetTop(browser.top);
  WB.SetWidth(browser.width);
  WB.SetHeight(browser.height);
  // What the engine lays a page out in, from its first byte: a desktop
  // window, whatever the hosted control's own size.
  WB.SetLayoutSize(kMeasureWidth, kMeasureHeight);

  dlgSave.Filter = "Jpeg File(*.JPG)|*.JPG";
  dlgSave.FilterIndex = 1;

  Button1.signal_clicked().connect(sigc::mem_fun(*this, &TForm1::Button1Click));

  std::vector<Gtk::Widget*> chain{&browserStop_, &Button1, &txtURL, &barQ};
  client_.set_focus_chain(chain);

  client_.show_all();
}

// The quality track bar: its place, range and marks, and the handlers that
// keep the label in step with it.
void TForm1::PlaceQualityBar(double dpi) {
  const Box bar = Scaled(kBarQ, dpi);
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
}

// The window's OnCreate handler, designed to do nothing.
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

// One function on purpose: the command reads as its numbered steps, 1 to 12.
void TForm1::Button1Click() {
  // Only a click during the wait for the page runs the command again inside
  // the running one; later its page would replace the one being measured
  // and drawn.
  if (pastDialog_) return;
  const unsigned run = ++runs_;

  Glib::ustring refused;
  {
    // The busy cursor while the page loads; not over the boxes that follow.
    BusyCursor busy(*this);

    // 1. Load the address, made as the command-line tool makes it: one
    //    without a scheme gets http://, as in a browser's address bar; an
    //    empty one, or one no host can have, is refused with its reason.
    std::string address, why;
    if (!PageAddress(txtURL.get_text(), address, why)) {
      refused = Tr("The address is not valid.") + Glib::ustring("\r\n(") + why + ")";
    } else {
      try {
        WB.Navigate(ToWide(address));
      } catch (const BrowserError& e) {
        refused = BrowserErrorText(e);
      }
    }

    // 2. Wait for it, keeping the window alive.
    if (refused.empty() && !WaitForPage()) return;
  }
  if (!refused.empty()) {
    ShowError(refused);
    return;
  }
  // A click during the wait ran a newer Save, which loaded its own page:
  // this one has nothing of its own left to save.
  if (run != runs_) return;
  // Say at once when there is no page, before asking for a file name.
  const Glib::ustring unsavable = UnsavableReason(WB);
  if (!unsavable.empty()) {
    ShowError(unsavable);
    return;
  }

  // 3. Ask where to save.
  if (!dlgSave.Execute()) {
    ShowPlain("저장 파일명을 지정하셔야 합니다.");
    return;
  }
  if (closed_) return;

  // 4. Complete the name; the next dialog opens in its folder.
  const std::string fileName = CompleteJpgName(dlgSave.FileName);
  dlgSave.InitialDir = Glib::path_get_dirname(fileName);

  // From here until the browser is back at its old size, a click starts no
  // other Save.
  struct PastDialog {
    explicit PastDialog(bool& flag) : flag_(flag) { flag_ = true; }
    ~PastDialog() { flag_ = false; }
    bool& flag_;
  } pastDialog(pastDialog_);

  // 5.-11. Measure, enlarge, write the page at the quality of then, and put
  // the browser back.
  // A page taller than one JPEG is saved in parts if the user says so,
  // before anything is written.
  PageSaveResult result;
  std::vector<std::string> files{fileName};
  JpegTarget target = JpegTarget::File(fileName);
  target.splitTooTall = [this, &files](const PartsPlan& plan) {
    if (closed_) return false;
    files = plan.files;
    return Dialogs().AskYesNo(this, PartsQuestion(plan));
  };
  {
    BusyCursor busy(*this);
    result = SaveShownPage(WB, target, [this] {
      return static_cast<std::uint8_t>(std::lround(barQ.get_value()));
    });
  }
  if (result.declined) return;

  // 12. Tell the user; the desktop's recent files list the files written.
  if (result.written) {
    for (const std::string& file : result.files) RecordSavedFile(file);
    if (result.files.size() > 1)
      ShowPlain("파일명 : " + ShownFiles(result.files) + "\r\n" + "파일 " +
                Glib::ustring::format(result.files.size()) + "개의 저장이 완료되었습니다.");
    else
      ShowPlain("파일명 : " + Shown(fileName) + "\r\n" + "저장이 완료되었습니다.");
  } else {
    ShowError(NotSaved(files, result.reason));
  }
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

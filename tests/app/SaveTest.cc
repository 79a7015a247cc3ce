// The Save command end to end: the real engine on loopback pages, real
// files; only the save dialog's answer and the message boxes are scripted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <glibmm/main.h>
#include <gtkmm/application.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/WindowPage.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

using test::FileExists;
using test::ReadJpeg;

// 100 × 80 at any width; measured in a desktop window of 1280 × 800, the
// document is the window's size and the browser becomes 1330 × 850.
const char* const kBoxPage =
    "<!DOCTYPE html><html><body style='margin:0'>"
    "<div style='width:100px;height:80px;background:#c03'></div></body></html>";

// The box is 1000 high only while the view is a desktop window's 1280 wide
// or less (2000 at the browser's own 50): the height must be read at 1280,
// before the width grows to the page's. Any other order gives another size.
const char* const kGeometryPage =
    "<!DOCTYPE html><html><head><style>"
    "body{margin:0} #box{width:400px;height:300px;background:#036}"
    "@media (max-width:1280px){#box{height:1000px}}"
    "@media (max-width:100px){#box{height:2000px}}"
    "</style></head><body><div id='box'></div></body></html>";

bool Contains(const Glib::ustring& text, const Glib::ustring& part) {
  return text.raw().find(part.raw()) != std::string::npos;
}

Glib::ustring Completed(const std::string& fileName) {
  return "파일명 : " + fileName + "\r\n" + "저장이 완료되었습니다.";
}

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/box.html", kBoxPage);
    server_.Add("/geometry.html", kGeometryPage);
    form_ = std::make_unique<TForm1>();
    test::ShowAndSettle(*form_);
  }
  void TearDown() override {
    for (sigc::connection& watch : watches_) watch.disconnect();
    form_.reset();
  }

  // Runs `act` once, from the main loop, as soon as the server has the
  // request for `path`: a page whose answer the server holds back is then
  // surely still loading, whatever the machine's load.
  void WhenAsked(const std::string& path, std::function<void()> act) {
    watches_.push_back(Glib::signal_timeout().connect(
        [this, path, act = std::move(act), done = false]() mutable {
          if (done || server_.Hits(path) == 0) return !done;
          done = true;
          act();
          return false;
        },
        10));
  }

  TForm1& form() { return *form_; }
  void Save(const std::string& path, std::optional<std::string> answer) {
    form().txtURL.set_text(server_.Url(path));
    dialogs_.answers.push_back(std::move(answer));
    form().Button1.clicked();
  }
  void ExpectBrowserBack() {
    EXPECT_EQ(form().WB.Width(), 50);
    EXPECT_EQ(form().WB.Height(), 312);
    EXPECT_TRUE(form().WB.Visible());
  }
  const test::ScriptedDialogs::Message& LastMessage() {
    static const test::ScriptedDialogs::Message none{"(no message)", MessageKind::Plain, nullptr};
    return dialogs_.messages.empty() ? none : dialogs_.messages.back();
  }

  test::LoopbackServer server_;
  test::TempDir dir_;
  test::ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> form_;
  std::vector<sigc::connection> watches_;
};

TEST_F(SaveTest, WritesThePageAtTheSizeMeasuredInOrderAndSaysSo) {
  // At the dialog the page is loaded and the browser still 50 × 312.
  int readyAtDialog = -1, widthAtDialog = 0, heightAtDialog = 0;
  dialogs_.whileOpen = [&] {
    readyAtDialog = form().WB.ReadyState();
    widthAtDialog = form().WB.Width();
    heightAtDialog = form().WB.Height();
  };
  Save("/geometry.html", dir_ / "page");

  EXPECT_EQ(readyAtDialog, READYSTATE_COMPLETE);
  EXPECT_EQ(widthAtDialog, 50);
  EXPECT_EQ(heightAtDialog, 312);
  const test::JpegFile jpeg = ReadJpeg(dir_ / "page.jpg");
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 1280 + 50);
  EXPECT_EQ(jpeg.height, 1000 + 50);
  EXPECT_EQ(jpeg.components, 3);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().text, Completed(dir_ / "page.jpg"));
  EXPECT_EQ(LastMessage().kind, MessageKind::Plain);
  EXPECT_EQ(LastMessage().parent, &form());
  EXPECT_EQ(dialogs_.recorded, std::vector<std::string>{dir_ / "page.jpg"});
  ExpectBrowserBack();
}

// The busy cursor while the page loads and while it is written; the
// window's own over the dialog and the boxes, and after.
TEST_F(SaveTest, TheWindowShowsTheBusyCursorWhileItWorks) {
  server_.Add("/slow.html", test::LoopbackServer::Page{kBoxPage, "text/html", 200, 800});
  // The main window has no cursor of its own: any cursor is the busy one.
  auto cursorName = [&]() -> std::string {
    return gdk_window_get_cursor(form().get_window()->gobj()) ? "busy" : "";
  };
  std::string whileLoading, atDialog;
  WhenAsked("/slow.html", [&] { whileLoading = cursorName(); });
  dialogs_.whileOpen = [&] { atDialog = cursorName(); };
  Save("/slow.html", dir_ / "busy");
  EXPECT_NE(whileLoading, "") << "no busy cursor while the page loaded";
  EXPECT_EQ(atDialog, "") << "the busy cursor over the dialog";
  EXPECT_EQ(cursorName(), "") << "the busy cursor stayed";
}

struct NameCase {
  const char* label;
  const char* chosen;
  const char* written;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

const NameCase kNames[] = {
    {"UpperCaseJpgStays", "a.JPG", "a.JPG"},
    {"LowerCaseJpgStays", "a.jpg", "a.jpg"},
    {"MixedCaseJpgStays", "a.jPg", "a.jPg"},
    {"NoExtensionGetsJpg", "a", "a.jpg"},
    {"JpegGetsJpg", "a.jpeg", "a.jpeg.jpg"},
    {"JpgBakGetsJpg", "a.jpg.bak", "a.jpg.bak.jpg"},
    {"PngGetsJpg", "a.png", "a.png.jpg"},
    {"ShortNameGetsJpg", "jpg", "jpg.jpg"},
    {"KoreanNameGetsJpg", "사진", "사진.jpg"},
};

class FileNameRule : public SaveTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileNameRule, CompletesTheNameAndLeavesOtherFilesAlone) {
  const NameCase& c = GetParam();
  test::WriteWholeFile(dir_ / "a.png", "not a jpeg");
  Save("/box.html", dir_ / c.chosen);

  const test::JpegFile jpeg = ReadJpeg(dir_ / c.written);
  ASSERT_TRUE(jpeg.ok) << c.written;
  EXPECT_EQ(jpeg.width, 1330);
  EXPECT_EQ(jpeg.height, 850);
  EXPECT_EQ(test::ReadWholeFile(dir_ / "a.png"), "not a jpeg");
  EXPECT_EQ(dir_.Names().size(), std::string(c.written) == "a.png" ? 1u : 2u);
  EXPECT_EQ(LastMessage().text, Completed(dir_ / c.written));
  // The dialog keeps the name as chosen.
  EXPECT_EQ(form().dlgSave.FileName, dir_ / c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Save, FileNameRule, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(SaveTest, AnExistingFileOfTheCompletedNameIsReplaced) {
  test::WriteWholeFile(dir_ / "old.jpg", "old");
  Save("/box.html", dir_ / "old");
  EXPECT_TRUE(ReadJpeg(dir_ / "old.jpg").ok);
  EXPECT_EQ(LastMessage().text, Completed(dir_ / "old.jpg"));
}

TEST_F(SaveTest, CancelSaysSoAndLeavesTheNewPageInTheBrowser) {
  Save("/box.html", std::nullopt);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().text, "저장 파일명을 지정하셔야 합니다.");
  EXPECT_EQ(LastMessage().kind, MessageKind::Plain);
  EXPECT_TRUE(dir_.Names().empty());
  ExpectBrowserBack();
  EXPECT_EQ(form().WB.ReadyState(), READYSTATE_COMPLETE);
  EXPECT_EQ(server_.Hits("/box.html"), 1);
  EXPECT_EQ(form().WB.BodyScrollHeight(), 80);  // the page is there
}

TEST_F(SaveTest, NextDialogOpensWithTheLastChosenNameInItsFolder) {
  Save("/box.html", dir_ / "first");
  Save("/box.html", std::nullopt);
  ASSERT_EQ(dialogs_.dialogs.size(), 2u);
  EXPECT_EQ(dialogs_.dialogs[0].fileName, "");
  EXPECT_EQ(dialogs_.dialogs[0].initialDir, "");
  EXPECT_EQ(dialogs_.dialogs[0].filter, "Jpeg File(*.JPG)|*.JPG");
  EXPECT_EQ(dialogs_.dialogs[0].filterIndex, 1);
  EXPECT_EQ(dialogs_.dialogs[1].fileName, dir_ / "first");
  EXPECT_EQ(dialogs_.dialogs[1].initialDir, dir_.Path());
}


TEST_F(SaveTest, QualityMovedWhileThePageLoadsIsTheOneWritten) {
  server_.Add("/slow.html", test::LoopbackServer::Page{kBoxPage, "text/html", 200, 1500});
  bool moved = false;
  WhenAsked("/slow.html", [&] {
    moved = form().WB.ReadyState() != READYSTATE_COMPLETE;
    form().barQ.set_value(50);
  });
  Save("/slow.html", dir_ / "moved");
  ASSERT_TRUE(moved) << "the track bar was moved only after the page had loaded";
  EXPECT_EQ(form().lblQ.get_text(), "저장 JPG 품질 : 50%");

  Save("/box.html", dir_ / "at50");
  form().barQ.set_value(85);
  Save("/box.html", dir_ / "at85");

  const auto moved50 = ReadJpeg(dir_ / "moved.jpg").quantTables;
  ASSERT_FALSE(moved50.empty());
  EXPECT_EQ(moved50, ReadJpeg(dir_ / "at50.jpg").quantTables);
  EXPECT_NE(moved50, ReadJpeg(dir_ / "at85.jpg").quantTables);
}

struct Unwritable {
  const char* label;
  const char* place;  // under the temporary folder
};

void PrintTo(const Unwritable& c, std::ostream* out) { *out << c.label; }

const Unwritable kUnwritable[] = {
    {"MissingFolder", "missing/shot"},
    {"ThroughARegularFile", "plain.txt/shot"},
};

class UnwritablePlace : public SaveTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritablePlace, IsReportedAsAnErrorAndWritesNothing) {
  test::WriteWholeFile(dir_ / "plain.txt", "text");
  const std::string target = dir_ / (std::string(GetParam().place) + ".jpg");
  Save("/box.html", dir_ / GetParam().place);

  EXPECT_FALSE(FileExists(target));
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"plain.txt"});
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().kind, MessageKind::Error);
  EXPECT_FALSE(Contains(LastMessage().text, "저장이 완료되었습니다."));
  EXPECT_TRUE(Contains(LastMessage().text, "파일명 : " + target + "\r\n")) << LastMessage().text;
  EXPECT_TRUE(Contains(LastMessage().text, "저장하지 못했습니다."));
  ExpectBrowserBack();
}

INSTANTIATE_TEST_SUITE_P(Save, UnwritablePlace, ::testing::ValuesIn(kUnwritable),
                         [](const auto& info) { return std::string(info.param.label); });

struct BadPage {
  const char* label;
  test::LoopbackServer::Page page;
  const char* reason;  // part of the error box's text
};

void PrintTo(const BadPage& c, std::ostream* out) { *out << c.label; }

const BadPage kBadPages[] = {
    // An SVG document has no body to measure.
    {"NoBody",
     {"<svg xmlns='http://www.w3.org/2000/svg' width='100' height='80'/>", "image/svg+xml"},
     "페이지의 크기를 읽거나 바꾸지 못했습니다."},
    // Taller than the browser draws: refused, not written cut off.
    {"TooTall",
     {"<!DOCTYPE html><body style='margin:0'><div style='height:16000000px'></div></body>"},
     "페이지가 너무 커서 저장할 수 없습니다.\r\n(1330 × 16000050 픽셀: 최대 16384 × 16000000 픽셀)"},
    // Its height is taken; its width then is not.
    {"TooWide",
     {"<!DOCTYPE html><body style='margin:0'><div style='width:40000px;height:20px'></div>"
      "</body>"},
     "페이지가 너무 커서 저장할 수 없습니다.\r\n(40050 × 850 픽셀: 최대 16384 × 16000000 픽셀)"},
};

class UnsavablePage : public SaveTest, public ::testing::WithParamInterface<BadPage> {};

TEST_P(UnsavablePage, IsReportedAsAnErrorAndTheBrowserRestored) {
  server_.Add("/bad", GetParam().page);
  test::WriteWholeFile(dir_ / "bad.jpg", "the old picture");
  Save("/bad", dir_ / "bad");
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"bad.jpg"});
  EXPECT_EQ(test::ReadWholeFile(dir_ / "bad.jpg"), "the old picture");
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().kind, MessageKind::Error);
  EXPECT_TRUE(Contains(LastMessage().text, "파일명 : " + dir_ / "bad.jpg" + "\r\n"));
  EXPECT_TRUE(Contains(LastMessage().text, GetParam().reason)) << LastMessage().text;
  EXPECT_TRUE(Contains(LastMessage().text, "기존 파일은 바뀌지 않았습니다.")) << LastMessage().text;
  EXPECT_TRUE(dialogs_.recorded.empty());
  ExpectBrowserBack();

  // The window and the browser go on working.
  Save("/box.html", dir_ / "after");
  EXPECT_TRUE(ReadJpeg(dir_ / "after.jpg").ok);
}

INSTANTIATE_TEST_SUITE_P(Save, UnsavablePage, ::testing::ValuesIn(kBadPages),
                         [](const auto& info) { return std::string(info.param.label); });

// The click during the wait runs a Save of its own inside the running one;
// its page replaces the one the outer run waited for, so the outer run ends
// without a dialog or a box instead of saving the inner page a second time.
TEST_F(SaveTest, ClickDuringTheWaitRunsTheCommandInsideTheRunningOne) {
  server_.Add("/slow.html", test::LoopbackServer::Page{kBoxPage, "text/html", 200, 1500});
  server_.Add("/wide.html",
              "<!DOCTYPE html><body style='margin:0'><div style='width:300px;height:20px'>"
              "</div></body>");
  bool nested = false;
  WhenAsked("/slow.html", [&] {
    nested = form().WB.ReadyState() != READYSTATE_COMPLETE;
    form().txtURL.set_text(server_.Url("/wide.html"));
    form().Button1.clicked();
  });
  dialogs_.answers.push_back(dir_ / "inner");
  Save("/slow.html", dir_ / "outer");
  ASSERT_TRUE(nested);

  EXPECT_EQ(dialogs_.dialogs.size(), 1u);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].text, Completed(dir_ / "inner.jpg"));
  const test::JpegFile jpeg = ReadJpeg(dir_ / "inner.jpg");
  EXPECT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.height, 850);
  EXPECT_FALSE(FileExists(dir_ / "outer.jpg"));
  ExpectBrowserBack();
}

// Addresses the engine cannot load: said right after the wait, before any
// dialog, in the program's language with the engine's reason below.
struct Unloadable {
  const char* label;
  std::string (*address)(test::LoopbackServer& server);
  const char* reason;  // part of the engine's words
};

void PrintTo(const Unloadable& c, std::ostream* out) { *out << c.label; }

const Unloadable kUnloadable[] = {
    {"RefusedPort",
     [](test::LoopbackServer&) { return "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/"; },
     "refused"},
    {"UnknownHost", [](test::LoopbackServer&) { return std::string("http://nonexistent.invalid/"); },
     "resolving"},
    {"Download", [](test::LoopbackServer& server) { return server.Url("/archive.zip"); },
     "download"},
    // Loaded as http://foo, as an address bar loads it.
    {"BareWord", [](test::LoopbackServer&) { return std::string("foo"); }, "resolving “foo”"},
};

class UnloadableAddress : public SaveTest, public ::testing::WithParamInterface<Unloadable> {};

TEST_P(UnloadableAddress, IsToldBeforeAnyDialogAndNothingIsWritten) {
  server_.Add("/archive.zip", test::LoopbackServer::Page{std::string(4096, 'z'), "application/zip"});
  form().txtURL.set_text(GetParam().address(server_));
  dialogs_.answers.push_back(dir_ / "never");
  form().Button1.clicked();

  EXPECT_TRUE(dialogs_.dialogs.empty()) << "a file name was asked for";
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().kind, MessageKind::Error);
  EXPECT_TRUE(Contains(LastMessage().text, "페이지를 불러오지 못했습니다.\r\n(")) << LastMessage().text;
  EXPECT_TRUE(Contains(LastMessage().text, GetParam().reason)) << LastMessage().text;
  EXPECT_TRUE(dir_.Names().empty());
  ExpectBrowserBack();
}

INSTANTIATE_TEST_SUITE_P(Save, UnloadableAddress, ::testing::ValuesIn(kUnloadable),
                         [](const auto& info) { return std::string(info.param.label); });

// A page whose script hangs once it has loaded: one wait of the limit, a
// box that names the hang, and the next Save works at once.
// The address is made as the command-line tool makes it: http:// for one
// without a scheme, and an empty one refused with the tool's reason.
TEST_F(SaveTest, AnAddressWithoutASchemeIsLoadedOverHttp) {
  form().txtURL.set_text("127.0.0.1:" + std::to_string(server_.Port()) + "/box.html");
  dialogs_.answers.push_back(dir_ / "bare");
  form().Button1.clicked();
  EXPECT_EQ(server_.Hits("/box.html"), 1);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().text, Completed(dir_ / "bare.jpg"));
  EXPECT_TRUE(ReadJpeg(dir_ / "bare.jpg").ok);
}

TEST_F(SaveTest, AnEmptyAddressIsRefusedWithItsReasonBeforeAnyDialog) {
  for (const char* text : {"", "   "}) {
    dialogs_.messages.clear();
    form().txtURL.set_text(text);
    dialogs_.answers.push_back(dir_ / "never");
    form().Button1.clicked();
    EXPECT_TRUE(dialogs_.dialogs.empty()) << "a file name was asked for";
    ASSERT_EQ(dialogs_.messages.size(), 1u) << "'" << text << "'";
    EXPECT_EQ(LastMessage().kind, MessageKind::Error);
    EXPECT_EQ(LastMessage().text, "주소가 올바르지 않습니다.\r\n(the URL is empty)");
    EXPECT_EQ(form().WB.ReadyState(), 0) << "something was loaded";
    EXPECT_TRUE(dir_.Names().empty());
  }
}

TEST_F(SaveTest, APageThatHangsAfterLoadingIsToldOfAndTheNextSaveWorks) {
  form().WB.SetWaitLimit(2000);
  server_.Add("/hangs.html", "<html><body>x<script>onload = () => setTimeout(() => {"
                             " const r = new XMLHttpRequest(); r.open('GET', '/hanging', false);"
                             " r.send(); for (;;) {} }, 0)</script></body></html>");
  server_.Add("/hanging", "");
  dialogs_.whileOpen = [&] {
    test::RunUntil([&] { return server_.Hits("/hanging") > 0; }, 10000);
  };
  const gint64 start = g_get_monotonic_time();
  Save("/hangs.html", dir_ / "hung");
  EXPECT_LT(g_get_monotonic_time() - start, 3 * 2000 * 1000) << "one wait of the limit";
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().kind, MessageKind::Error);
  EXPECT_TRUE(Contains(LastMessage().text, "웹 페이지가 응답하지 않아 중단했습니다.")) << LastMessage().text;
  EXPECT_TRUE(dir_.Names().empty());
  ExpectBrowserBack();

  dialogs_.whileOpen = nullptr;
  const gint64 next = g_get_monotonic_time();
  Save("/box.html", dir_ / "next");
  EXPECT_TRUE(ReadJpeg(dir_ / "next.jpg").ok);
  EXPECT_LT(g_get_monotonic_time() - next, 2000 * 1000) << "no wait on the old page";
}

// The page's process ends during the wait: said before any dialog.
TEST_F(SaveTest, APageWhoseProcessDiesWhileLoadingIsToldOfBeforeAnyDialog) {
  server_.Add("/slow.html", test::LoopbackServer::Page{kBoxPage, "text/html", 200, 3000});
  WhenAsked("/slow.html", [] { test::KillWebProcesses(); });
  Save("/slow.html", dir_ / "dead");
  EXPECT_TRUE(dialogs_.dialogs.empty());
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_TRUE(Contains(LastMessage().text, "웹 페이지를 처리하던 프로세스가 비정상적으로 끝났습니다."))
      << LastMessage().text;
  dialogs_.answers.clear();  // the name given for the dead page was never asked for
  Save("/box.html", dir_ / "after");
  const test::JpegFile jpeg = ReadJpeg(dir_ / "after.jpg");
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 1330);
  EXPECT_EQ(jpeg.height, 850);
}

// The page is laid out in a desktop window from its first script on,
// while the form's control keeps its own size.
TEST_F(SaveTest, ThePageSeesADesktopWindowWhileItLoads) {
  server_.Add("/size.html", test::kWindowPage);
  int widthAtDialog = 0;
  dialogs_.whileOpen = [&] { widthAtDialog = form().WB.Width(); };
  Save("/size.html", dir_ / "size");
  for (const char* when : {"head", "ready", "load"})
    EXPECT_EQ(server_.Hits(std::string("/seen/") + when + "/desktop"), 1) << when;
  EXPECT_EQ(widthAtDialog, 50);
  ExpectBrowserBack();
}

// A server's own error page is a page: it is saved.
TEST_F(SaveTest, AServersErrorPageIsSaved) {
  server_.Add("/login", test::LoopbackServer::Page{
                            "<!DOCTYPE html><body style='margin:0'><div style='height:1401px'>"
                            "401 refused page</div></body>",
                            "text/html", 401, 0, {{"WWW-Authenticate", "Basic realm=\"x\""}}});
  Save("/login", dir_ / "refused");
  const test::JpegFile jpeg = ReadJpeg(dir_ / "refused.jpg");
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.height, 1401 + 50);
  EXPECT_EQ(LastMessage().text, Completed(dir_ / "refused.jpg"));
}

// Past the wait the command waits for the engine again (page size, resize,
// drawing) with the browser hidden and enlarged. A click then must not start
// another Save: its page would replace the one being measured and written.
TEST_F(SaveTest, ClickWhileThePageIsMeasuredStartsNoSecondSave) {
  bool clicked = false;
  dialogs_.whileOpen = [&] {
    if (clicked) return;
    // Runs at the first wait for the engine after the dialog.
    Glib::signal_timeout().connect_once(
        [&] {
          clicked = true;
          form().txtURL.set_text(server_.Url("/box.html"));
          dialogs_.answers.push_back(dir_ / "inner");
          form().Button1.clicked();
        },
        0);
  };
  Save("/geometry.html", dir_ / "outer");
  ASSERT_TRUE(clicked);

  EXPECT_EQ(dialogs_.dialogs.size(), 1u);
  EXPECT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(LastMessage().text, Completed(dir_ / "outer.jpg"));
  const test::JpegFile jpeg = ReadJpeg(dir_ / "outer.jpg");
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 1280 + 50);
  EXPECT_EQ(jpeg.height, 1000 + 50);
  EXPECT_FALSE(FileExists(dir_ / "inner.jpg"));
  ExpectBrowserBack();
}

// Closed while the save dialog was open: the program is on its way out, so
// the name given is not used and no box appears.
TEST_F(SaveTest, ClosingTheWindowWhileTheDialogIsOpenWritesNothing) {
  dialogs_.whileOpen = [&] { form().hide(); };
  Save("/box.html", dir_ / "late");
  EXPECT_EQ(dialogs_.dialogs.size(), 1u);
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dir_.Names().empty());
}

// Closing the window while the page loads ends the command without a word,
// and the application's loop ends with it.
TEST_F(SaveTest, ClosingTheWindowDuringTheWaitEndsTheCommandAndTheProgram) {
  server_.Add("/never.html", test::LoopbackServer::Page{kBoxPage, "text/html", 200, 60000});
  auto app = Gtk::Application::create("org.brisvane.SaveTest", Gio::APPLICATION_NON_UNIQUE);
  bool returned = false;
  bool stillLoading = false;
  app->signal_activate().connect([&] {
    app->add_window(form());
    form().present();
    Glib::signal_idle().connect_once([&] {
      Save("/never.html", dir_ / "never");
      returned = true;
    });
    WhenAsked("/never.html", [&] {
      stillLoading = form().WB.ReadyState() != READYSTATE_COMPLETE;
      form().close();
    });
  });
  // A hard stop, so that a wait that never ends fails the test instead of
  // hanging it; gone with the test, whose application it would quit.
  sigc::connection hardStop = Glib::signal_timeout().connect(
      [&] {
        app->quit();
        return false;
      },
      20000);
  app->run();
  hardStop.disconnect();

  EXPECT_TRUE(stillLoading);
  EXPECT_TRUE(returned);
  EXPECT_NE(form().WB.ReadyState(), READYSTATE_COMPLETE);
  EXPECT_TRUE(dialogs_.dialogs.empty());
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_TRUE(dir_.Names().empty());
  ExpectBrowserBack();
}

}  // namespace
}  // namespace brisvane

// The application layer: its title, its icon, and the error box for an
// exception that escapes a handler, after which the main window still works.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glibmm/fileutils.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>
#include <gtkmm/messagedialog.h>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane {
namespace {

struct TitleCase {
  const char* path;
  const char* title;
};

class ApplicationTitleTest : public ::testing::TestWithParam<TitleCase> {
 protected:
  void TearDown() override { SetExecutablePath(""); }
};

TEST_P(ApplicationTitleTest, FromTheExecutablesName) {
  SetExecutablePath(GetParam().path);
  EXPECT_EQ(ApplicationTitle(), GetParam().title);
}

const TitleCase kTitles[] = {
    {"/usr/bin/brisvane", "Brisvane"},
    {"brisvane", "Brisvane"},
    {"./build/app/BRISVANE", "Brisvane"},
    {"/opt/brisVane-2/bin/brisVane-2", "Brisvane-2"},
    {"/opt/Bris.Vane.exe", "Bris"},     // cut at the first full stop
    {"/home/u/.brisvane", ""},          // nothing before it
    {"/usr/bin/élan", "Élan"},          // letters beyond ASCII too
};
INSTANTIATE_TEST_SUITE_P(Names, ApplicationTitleTest, ::testing::ValuesIn(kTitles));

TEST(ApplicationTitle, WithoutArgv0ItIsThisExecutablesOwnName) {
  SetExecutablePath("");
  EXPECT_EQ(ApplicationTitle(), "Brisvane_application_tests");
}

TEST(MainIcon, IsThe32By32PictureCompiledIn) {
  auto icon = MainIcon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->get_width(), 32);
  EXPECT_EQ(icon->get_height(), 32);
  EXPECT_TRUE(icon->get_has_alpha());
}

// Stands where a person would read and close the boxes.
class RecordingDialogs : public IUserDialogs {
 public:
  struct Box {
    Glib::ustring text;
    MessageKind kind;
  };
  std::vector<Box> boxes;
  int saveDialogs = 0;

  bool RunSaveDialog(Gtk::Window*, SaveDialogSettings&) override {
    ++saveDialogs;
    return false;  // cancelled
  }
  void ShowMessage(Gtk::Window*, const Glib::ustring& text, MessageKind kind) override {
    boxes.push_back({text, kind});
  }
  bool AskYesNo(Gtk::Window*, const Glib::ustring& text) override {
    boxes.push_back({text, MessageKind::Plain});
    return false;
  }
};

struct EscapeCase {
  const char* name;
  void (*raise)();
  const char* text;
};

const EscapeCase kEscapes[] = {
    {"StdException", [] { throw std::runtime_error("the handler broke"); }, "the handler broke"},
    {"GlibError",
     [] { throw Glib::FileError(Glib::FileError::NO_SUCH_ENTITY, "파일이 없습니다: /nowhere"); },
     "파일이 없습니다: /nowhere"},
    {"AnythingElse", [] { throw 42; }, "알 수 없는 오류가 발생했습니다."},
};

class EscapedExceptionTest : public ::testing::TestWithParam<EscapeCase> {
 protected:
  void SetUp() override {
    SetExecutablePath("/usr/bin/brisvane");
    InstallExceptionHandler();
    SetDialogs(&dialogs_);
    form_.show_all();
  }
  void TearDown() override {
    SetDialogs(nullptr);
    SetExecutablePath("");
  }

  RecordingDialogs dialogs_;
  TForm1 form_;
};

TEST_P(EscapedExceptionTest, ShowsAnErrorBoxAndTheWindowGoesOn) {
  // A handler of the track bar that fails, after barQChange has run.
  auto raise = GetParam().raise;
  sigc::connection failing = form_.barQ.signal_value_changed().connect([raise] { raise(); });
  form_.barQ.set_value(70);
  failing.disconnect();

  ASSERT_EQ(dialogs_.boxes.size(), 1u);
  EXPECT_EQ(dialogs_.boxes[0].kind, MessageKind::Error);
  EXPECT_EQ(dialogs_.boxes[0].text, GetParam().text);
  EXPECT_EQ(form_.lblQ.get_text(), "저장 JPG 품질 : 70%");
  // The title the box carries is the application's.
  EXPECT_EQ(ApplicationTitle(), "Brisvane");

  // The window still answers: the track bar and its label...
  form_.barQ.set_value(50);
  EXPECT_EQ(form_.lblQ.get_text(), "저장 JPG 품질 : 50%");
  // ...and the Save button, up to the dialog a person cancels here.
  test::LoopbackServer server;
  server.Add("/page.html", "<!DOCTYPE html><p>after the error</p>");
  form_.txtURL.set_text(server.Url("/page.html"));
  form_.Button1.clicked();
  EXPECT_EQ(dialogs_.saveDialogs, 1);
  EXPECT_EQ(server.Hits("/page.html"), 1);
  ASSERT_EQ(dialogs_.boxes.size(), 2u);
  EXPECT_EQ(dialogs_.boxes[1].kind, MessageKind::Plain);
  EXPECT_EQ(dialogs_.boxes[1].text, "저장 파일명을 지정하셔야 합니다.");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EscapedExceptionTest, ::testing::ValuesIn(kEscapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The box the program itself shows: read while it is up, then closed with OK
// as a person would.
TEST(EscapedException, TheRealBoxHasTheTitleTheStopIconAndTheText) {
  SetExecutablePath("/usr/bin/brisvane");
  InstallExceptionHandler();
  SetDialogs(nullptr);
  TForm1 form;
  form.show_all();

  struct Seen {
    bool shown = false;
    Glib::ustring title, text, icon;
    bool iconShown = false;
    Gtk::MessageType type = Gtk::MESSAGE_OTHER;
  } seen;
  sigc::connection reader = Glib::signal_timeout().connect(
      [&seen] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* box = dynamic_cast<Gtk::MessageDialog*>(window);
          if (!box || !box->get_visible()) continue;
          seen.shown = true;
          seen.title = box->get_title();
          seen.text = box->property_text();
          seen.type = box->property_message_type();
          if (auto* image = dynamic_cast<Gtk::Image*>(box->get_image())) {
            seen.icon = image->get_icon_name();
            seen.iconShown = image->get_visible();
          }
          box->response(Gtk::RESPONSE_OK);
          return false;
        }
        return true;
      },
      20);
  sigc::connection failing = form.barQ.signal_value_changed().connect(
      [] { throw std::runtime_error("the handler broke"); });
  form.barQ.set_value(60);  // returns once the box is closed
  failing.disconnect();
  reader.disconnect();

  ASSERT_TRUE(seen.shown) << "no message box appeared";
  EXPECT_EQ(seen.title, "Brisvane");
  EXPECT_EQ(seen.text, "the handler broke");
  EXPECT_EQ(seen.type, Gtk::MESSAGE_ERROR);
  EXPECT_EQ(seen.icon, "dialog-error");
  EXPECT_TRUE(seen.iconShown);
  form.barQ.set_value(95);
  EXPECT_EQ(form.lblQ.get_text(), "저장 JPG 품질 : 95%");
  SetExecutablePath("");
}

}  // namespace
}  // namespace brisvane

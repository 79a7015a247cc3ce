// The real GTK dialogs the program shows, answered from a timer as a person
// would answer them, in a home of the test's own: the file chooser writes
// into it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>

#include <glibmm/main.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>

#include "app/Application.h"
#include "app/Dialogs.h"
#include "app/SaveDialog.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/GtkInit.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

template <typename Dialog>
Dialog* OpenDialog() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (auto* dialog = dynamic_cast<Dialog*>(window); dialog && dialog->get_mapped())
      return dialog;
  return nullptr;
}

// Once a dialog of that kind is on screen, runs `answer` on it.
template <typename Dialog>
void WhenOpen(std::function<void(Dialog&)> answer, bool& answered) {
  Glib::signal_timeout().connect(
      [answer, &answered] {
        Dialog* dialog = OpenDialog<Dialog>();
        if (!dialog) return true;  // not yet
        // The chooser settles on its folder after it is shown.
        if constexpr (std::is_base_of_v<Gtk::FileChooser, Dialog>)
          test::RunUntil([dialog] { return !dialog->get_current_folder().empty(); }, 2000);
        answer(*dialog);
        // A failed check returned early: close the dialog all the same.
        if (::testing::Test::HasFatalFailure()) dialog->response(Gtk::RESPONSE_DELETE_EVENT);
        answered = true;
        return false;
      },
      50);
}

// Accepts the open file chooser. GTK checks a typed name asynchronously and
// may let a first Save go by while it is still loading the folder; a person
// would click again, and so does this.
void Accept() {
  Glib::signal_timeout().connect(
      [] {
        auto* chooser = OpenDialog<Gtk::FileChooserDialog>();
        if (!chooser) return false;
        chooser->response(Gtk::RESPONSE_ACCEPT);
        return true;
      },
      100);
}

bool Matches(const Glib::RefPtr<Gtk::FileFilter>& filter, const char* name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter->gobj(), &info);
}

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDialogs(nullptr);
    owner_.show();
    test::Drain();
    dialog_.Filter = "Jpeg File(*.JPG)|*.JPG";
  }
  Gtk::Window owner_;
  TSaveDialog dialog_{&owner_};
  test::TempDir dir_;
  bool answered_ = false;
};

TEST_F(GtkDialogsTest, SaveDialogShowsTheFilterAndTheLastNameAndTakesTheChoice) {
  dialog_.FileName = dir_ / "last";
  dialog_.InitialDir = dir_.Path();
  WhenOpen<Gtk::FileChooserDialog>(
      [&](Gtk::FileChooserDialog& chooser) {
        EXPECT_EQ(chooser.get_action(), Gtk::FILE_CHOOSER_ACTION_SAVE);
        EXPECT_TRUE(chooser.get_modal());
        EXPECT_EQ(chooser.get_transient_for(), &owner_);
        EXPECT_FALSE(chooser.get_do_overwrite_confirmation());
        EXPECT_EQ(chooser.get_current_name(), "last");
        EXPECT_EQ(chooser.get_current_folder(), dir_.Path());
        const auto filters = chooser.list_filters();
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0]->get_name(), "Jpeg File(*.JPG)");
        EXPECT_EQ(chooser.get_filter(), filters[0]);
        for (const char* name : {"A.JPG", "b.jpg", "c.Jpg"}) EXPECT_TRUE(Matches(filters[0], name)) << name;
        for (const char* name : {"d.png", "e.jpeg", "JPG"}) EXPECT_FALSE(Matches(filters[0], name)) << name;
        chooser.set_current_name("chosen");
        Accept();
      },
      answered_);
  EXPECT_TRUE(Dialogs().RunSaveDialog(&owner_, dialog_));
  EXPECT_TRUE(answered_);
  EXPECT_EQ(dialog_.FileName, dir_ / "chosen");
  EXPECT_EQ(dialog_.FilterIndex, 1);
}

TEST_F(GtkDialogsTest, SaveDialogDoesNotAskBeforeReplacingAFile) {
  test::WriteWholeFile(dir_ / "there.jpg", "old");
  dialog_.InitialDir = dir_.Path();
  WhenOpen<Gtk::FileChooserDialog>(
      [&](Gtk::FileChooserDialog& chooser) {
        chooser.set_current_name("there.jpg");
        Accept();
      },
      answered_);
  EXPECT_TRUE(dialog_.Execute());
  EXPECT_EQ(dialog_.FileName, dir_ / "there.jpg");
}

TEST_F(GtkDialogsTest, CancelledSaveDialogKeepsTheOldName) {
  dialog_.FileName = dir_ / "kept";
  WhenOpen<Gtk::FileChooserDialog>(
      [](Gtk::FileChooserDialog& chooser) { chooser.response(Gtk::RESPONSE_CANCEL); },
      answered_);
  EXPECT_FALSE(dialog_.Execute());
  EXPECT_TRUE(answered_);
  EXPECT_EQ(dialog_.FileName, dir_ / "kept");
}

struct BoxCase {
  const char* label;
  MessageKind kind;
  Gtk::MessageType type;
};

void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.label; }

const BoxCase kBoxes[] = {
    {"Plain", MessageKind::Plain, Gtk::MESSAGE_OTHER},
    {"Error", MessageKind::Error, Gtk::MESSAGE_ERROR},
};

class MessageBox : public GtkDialogsTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBox, IsModalWithOneOkAndTheApplicationsTitle) {
  const Glib::ustring text = "파일명 : /tmp/a.jpg\r\n저장이 완료되었습니다.";
  WhenOpen<Gtk::MessageDialog>(
      [&](Gtk::MessageDialog& box) {
        EXPECT_EQ(box.get_title(), ApplicationTitle());
        EXPECT_TRUE(box.get_modal());
        EXPECT_EQ(box.get_transient_for(), &owner_);
        EXPECT_EQ(box.property_text().get_value(), text);
        EXPECT_EQ(box.property_message_type().get_value(), GetParam().type);
        const auto buttons = box.get_action_area()->get_children();
        ASSERT_EQ(buttons.size(), 1u);
        EXPECT_EQ(box.get_widget_for_response(Gtk::RESPONSE_OK), buttons[0]);
        // Only an error carries an icon.
        Gtk::Widget* image = box.get_image();
        EXPECT_EQ(image != nullptr && image->get_visible(), GetParam().kind == MessageKind::Error);
        box.response(Gtk::RESPONSE_OK);
      },
      answered_);
  Dialogs().ShowMessage(&owner_, text, GetParam().kind);
  EXPECT_TRUE(answered_);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, MessageBox, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.label); });

// The label that shows a message box's text.
Gtk::Label* TextLabel(Gtk::MessageDialog& box) {
  for (Gtk::Widget* child : box.get_message_area()->get_children())
    if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_visible()) return label;
  return nullptr;
}

// A completion message for a file name of 200 characters without a space:
// the whole box and all of its text on the screen, the name broken into lines.
TEST_P(MessageBox, WithALongFileNameStaysInTheWorkAreaAndWrapsTheName) {
  const Glib::ustring text =
      "파일명 : /tmp/" + std::string(200, 'n') + ".jpg\r\n저장이 완료되었습니다.";
  WhenOpen<Gtk::MessageDialog>(
      [&](Gtk::MessageDialog& box) {
        Gdk::Rectangle area, frame;
        box.get_display()->get_monitor_at_window(box.get_window())->get_workarea(area);
        box.get_window()->get_frame_extents(frame);
        EXPECT_GE(frame.get_x(), area.get_x());
        EXPECT_GE(frame.get_y(), area.get_y());
        EXPECT_LE(frame.get_x() + frame.get_width(), area.get_x() + area.get_width())
            << "the box is " << frame.get_width() << " px wide at x = " << frame.get_x();
        EXPECT_LE(frame.get_y() + frame.get_height(), area.get_y() + area.get_height());
        Gtk::Label* label = TextLabel(box);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->get_text(), text);
        // The name alone takes more than one line, and every line fits the label.
        EXPECT_GE(label->get_layout()->get_line_count(), 4);
        Pango::Rectangle ink, logical;
        label->get_layout()->get_pixel_extents(ink, logical);
        EXPECT_LE(logical.get_width(), label->get_allocated_width());
        box.response(Gtk::RESPONSE_OK);
      },
      answered_);
  Dialogs().ShowMessage(&owner_, text, GetParam().kind);
  EXPECT_TRUE(answered_);
}

}  // namespace
}  // namespace brisvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const brisvane::test::TempDir home("brisvane-home");
  brisvane::test::UseHome(home.Path());
  if (!brisvane::test::InitGtkOnTestDisplay(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}

// What the save dialog and the program leave in GTK's recently used files:
// the file the program wrote, never the name as typed. The test points HOME
// and the XDG folders at a temporary folder before GTK starts, and reads the
// list GTK writes there.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gdk/gdkkeysyms.h>
#include <giomm/file.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/settings.h>

#include "app/Dialogs.h"
#include "app/SaveDialog.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/GtkInit.h"
#include "tests/support/RunUntil.inl"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

std::string g_dataHome;

std::string RecentFilesPath() { return g_dataHome + "/recently-used.xbel"; }

std::string Uri(const std::string& path) { return Gio::File::create_for_path(path)->get_uri(); }

// The files the list on disk records, as URIs.
std::vector<std::string> Recorded() {
  std::vector<std::string> uris;
  std::unique_ptr<GBookmarkFile, decltype(&g_bookmark_file_free)> list(g_bookmark_file_new(),
                                                                      &g_bookmark_file_free);
  if (!g_bookmark_file_load_from_file(list.get(), RecentFilesPath().c_str(), nullptr)) return uris;
  gsize count = 0;
  gchar** all = g_bookmark_file_get_uris(list.get(), &count);
  for (gsize i = 0; i < count; ++i) uris.emplace_back(all[i]);
  g_strfreev(all);
  return uris;
}

bool IsRecorded(const std::string& path) {
  for (const std::string& uri : Recorded())
    if (uri == Uri(path)) return true;
  return false;
}

std::string MimeTypeOf(const std::string& path) {
  std::unique_ptr<GBookmarkFile, decltype(&g_bookmark_file_free)> list(g_bookmark_file_new(),
                                                                      &g_bookmark_file_free);
  if (!g_bookmark_file_load_from_file(list.get(), RecentFilesPath().c_str(), nullptr)) return "";
  std::unique_ptr<gchar, decltype(&g_free)> mime(
      g_bookmark_file_get_mime_type(list.get(), Uri(path).c_str(), nullptr), &g_free);
  return mime ? mime.get() : "";
}

// GTK writes the list a moment after a change: waits for `path` in it, or
// (when it must not come) lets that moment pass, well past GTK's 250 ms.
bool AppearsInTheList(const std::string& path) {
  return test::RunUntil([&] { return IsRecorded(path); }, 3000);
}

class RecentFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDialogs(nullptr);
    owner_.show();
    test::Drain();
  }
  Gtk::Window owner_;
  test::TempDir dir_{"brisvane-recent"};
};

// A name typed into the save dialog, and the file the program then writes
// and records (".jpg" added where it was missing).
struct TypedCase {
  const char* label;
  const char* typed;
  const char* written;
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.label; }

const TypedCase kTyped[] = {
    {"WithoutTheExtension", "typed", "typed.jpg"},
    {"WithTheExtension", "done.jpg", "done.jpg"},
};

class TypedNameTest : public RecentFilesTest, public ::testing::WithParamInterface<TypedCase> {};

// A person types a name and presses Enter, as in the program.
TEST_P(TypedNameTest, OnlyTheWrittenFileIsRecorded) {
  TSaveDialog dialog(&owner_);
  dialog.Filter = "Jpeg File(*.JPG)|*.JPG";
  dialog.InitialDir = dir_.Path();
  bool typed = false;
  Glib::signal_timeout().connect(
      [&] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
          auto* chooser = dynamic_cast<Gtk::FileChooserDialog*>(window);
          if (!chooser || !chooser->get_mapped()) continue;
          if (!typed) {
            test::RunUntil([] { return false; }, 200);  // the folder settles
            chooser->set_current_name(GetParam().typed);
            typed = true;
          }
          // Enter in the name field; again, as a person would, while the
          // chooser is still busy with the name.
          test::PressKey(*chooser, GDK_KEY_Return);
          return true;
        }
        return !typed;
      },
      300);
  ASSERT_TRUE(dialog.Execute());
  ASSERT_EQ(dialog.FileName, dir_ / GetParam().typed);

  const std::string written = dir_ / GetParam().written;
  test::WriteWholeFile(written, "\xff\xd8\xff\xd9");
  RecordSavedFile(written);
  EXPECT_TRUE(AppearsInTheList(written));
  if (std::string(GetParam().typed) != GetParam().written) {
    EXPECT_FALSE(AppearsInTheList(dir_ / GetParam().typed)) << "the typed name, never written";
  }
}

INSTANTIATE_TEST_SUITE_P(RecentFiles, TypedNameTest, ::testing::ValuesIn(kTyped),
                         [](const auto& info) { return std::string(info.param.label); });

struct RecordCase {
  const char* label;
  bool listEnabled;  // the desktop's gtk-recent-files-enabled
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.label; }

const RecordCase kRecords[] = {
    {"ListAtItsDefault", true},
    {"ListTurnedOffByTheUser", false},
};

class RecordSavedFileTest : public RecentFilesTest,
                            public ::testing::WithParamInterface<RecordCase> {
 protected:
  void TearDown() override { settings_->property_gtk_recent_files_enabled() = enabledBefore_; }
  Glib::RefPtr<Gtk::Settings> settings_ = Gtk::Settings::get_default();
  const bool enabledBefore_ = settings_->property_gtk_recent_files_enabled();
};

TEST_P(RecordSavedFileTest, AddsTheWrittenFileUnlessTheUserTurnedTheListOff) {
  ASSERT_TRUE(enabledBefore_) << "the list is on at GTK's default";
  settings_->property_gtk_recent_files_enabled() = GetParam().listEnabled;
  const std::string written = dir_ / "page 1 .jpg";  // a name a URI must escape
  test::WriteWholeFile(written, "\xff\xd8\xff\xd9");
  RecordSavedFile(written);
  EXPECT_EQ(AppearsInTheList(written), GetParam().listEnabled);
  if (GetParam().listEnabled) {
    EXPECT_EQ(MimeTypeOf(written), "image/jpeg");
  }
}

INSTANTIATE_TEST_SUITE_P(RecentFiles, RecordSavedFileTest, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.label); });

// A test's own dialogs record nothing unless they choose to.
TEST_F(RecentFilesTest, TestDialogsRecordNothing) {
  test::ScriptedDialogs scripted;
  const std::string written = dir_ / "scripted.jpg";
  test::WriteWholeFile(written, "\xff\xd8\xff\xd9");
  RecordSavedFile(written);
  EXPECT_FALSE(AppearsInTheList(written));
}

}  // namespace
}  // namespace brisvane

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const brisvane::test::TempDir home("brisvane-home");
  brisvane::test::UseHome(home.Path());
  brisvane::g_dataHome = home / ".local/share";
  if (!brisvane::test::InitGtkOnTestDisplay(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}

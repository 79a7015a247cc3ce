// The Save command on a page taller than one JPEG: the window asks before
// anything is written, and writes the parts only on Yes, all of them or
// none. The real engine on a loopback page, real files; only the dialogs'
// answers are scripted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/BandedPage.h"
#include "tests/support/Files.h"
#include "tests/support/ImageRows.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

// 170 bands: 68 000 rows, 68 050 saved: two parts.
constexpr int kBands = 170;
constexpr int kRows = kBands * test::kBandRows + 50;

bool Contains(const Glib::ustring& text, const Glib::ustring& part) {
  return text.raw().find(part.raw()) != std::string::npos;
}

class TallSave : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Add("/tall.html", test::BandedPage(kBands));
    form_ = std::make_unique<TForm1>();
    test::ShowAndSettle(*form_);
  }
  void TearDown() override { form_.reset(); }

  // Saves the tall page as `name`, answering the question with `yes`.
  void Save(const std::string& name, bool yes) {
    form_->txtURL.set_text(server_.Url("/tall.html"));
    dialogs_.answers.push_back(dir_ / name);
    dialogs_.replies.push_back(yes);
    form_->Button1.clicked();
  }
  void ExpectBrowserBack() {
    EXPECT_EQ(form_->WB.Width(), 50);
    EXPECT_EQ(form_->WB.Height(), 312);
    EXPECT_TRUE(form_->WB.Visible());
  }

  test::LoopbackServer server_;
  test::TempDir dir_;
  test::ScriptedDialogs dialogs_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(TallSave, AsksWithTheSizeAndTheFilesAndOnYesWritesEveryPart) {
  Save("page", true);
  ASSERT_EQ(dialogs_.questions.size(), 1u);
  const Glib::ustring& question = dialogs_.questions.front().text;
  EXPECT_EQ(dialogs_.questions.front().parent, form_.get());
  for (const char* part : {"1330 × 68050 픽셀", "65500줄", "파일 2개", "page-1.jpg … page-2.jpg", "저장할까요?"})
    EXPECT_TRUE(Contains(question, part)) << part << " not in: " << question;

  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"page-1.jpg", "page-2.jpg"}));
  int rows = 0;
  std::string wrong;
  for (const char* name : {"page-1.jpg", "page-2.jpg"}) {
    const test::ImageRows image = test::ReadImageRows(dir_ / name, [&](int y, const unsigned char* rgb) {
      if (wrong.empty()) wrong = test::CheckBandedRow(kBands, rows + y, rgb, 1330, 60);
    });
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.format, "JPEG");
    EXPECT_LE(image.height, 65500);
    rows += image.height;
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(rows, kRows);

  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages.back().text, "파일명 : " + (dir_ / "page-1.jpg") + " … " +
                                               (dir_ / "page-2.jpg") + "\r\n파일 2개의 저장이 완료되었습니다.");
  EXPECT_EQ(dialogs_.messages.back().kind, MessageKind::Plain);
  EXPECT_EQ(dialogs_.recorded, (std::vector<std::string>{dir_ / "page-1.jpg", dir_ / "page-2.jpg"}));
  ExpectBrowserBack();
}

TEST_F(TallSave, OnNoWritesNothingAndSaysNothingMore) {
  test::WriteWholeFile(dir_ / "page-1.jpg", "an old part");
  Save("page.jpg", false);
  EXPECT_EQ(dialogs_.questions.size(), 1u);
  EXPECT_TRUE(dialogs_.messages.empty()) << dialogs_.messages.front().text;
  EXPECT_EQ(dir_.Names(), std::set<std::string>{"page-1.jpg"});
  EXPECT_EQ(test::ReadWholeFile(dir_ / "page-1.jpg"), "an old part");
  EXPECT_TRUE(dialogs_.recorded.empty());
  ExpectBrowserBack();
}

// The second part cannot be written (a folder has its name): the first,
// although it could be, is not; the old one stays as it was.
TEST_F(TallSave, APartThatCannotBeWrittenLeavesEveryOldFileAsItWas) {
  test::WriteWholeFile(dir_ / "page-1.jpg", "an old part");
  ASSERT_EQ(::mkdir((dir_ / "page-2.jpg").c_str(), 0755), 0);
  Save("page", true);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"page-1.jpg", "page-2.jpg"}));
  EXPECT_EQ(test::ReadWholeFile(dir_ / "page-1.jpg"), "an old part");
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  const Glib::ustring& text = dialogs_.messages.back().text;
  EXPECT_EQ(dialogs_.messages.back().kind, MessageKind::Error);
  EXPECT_TRUE(Contains(text, "파일명 : " + (dir_ / "page-1.jpg") + " … " + (dir_ / "page-2.jpg"))) << text;
  EXPECT_TRUE(Contains(text, "저장하지 못했습니다.")) << text;
  EXPECT_TRUE(Contains(text, "기존 파일들은 바뀌지 않았습니다.")) << text;
  EXPECT_TRUE(dialogs_.recorded.empty());
  ExpectBrowserBack();

  // Once the name is free, the same save writes both.
  ASSERT_EQ(::rmdir((dir_ / "page-2.jpg").c_str()), 0);
  Save("page", true);
  EXPECT_EQ(dir_.Names(), (std::set<std::string>{"page-1.jpg", "page-2.jpg"}));
  EXPECT_NE(test::ReadWholeFile(dir_ / "page-1.jpg"), "an old part");
}

}  // namespace
}  // namespace brisvane

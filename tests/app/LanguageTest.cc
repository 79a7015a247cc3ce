// The program's language: the window's Korean in every locale, from the
// catalog compiled in; the tool's the locale's, from the catalogs beside
// it; and the catalogs as msgfmt writes them, read in either byte order.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ostream>
#include <string>

#include "app/Language.h"
#include "app/MoCatalog.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane {
namespace {

constexpr char kLoad[] = "Could not load the page.";
constexpr char kLoadKorean[] = "페이지를 불러오지 못했습니다.";

// The process in `locale` (LC_ALL), as if started so; false when this
// machine has no such locale.
bool InLocale(const char* locale) {
  setenv("LC_ALL", locale, 1);
  unsetenv("LANGUAGE");
  return std::setlocale(LC_ALL, "") != nullptr;
}

std::string KoreanCatalogBytes() { return test::ReadWholeFile(CatalogFolder() + "/ko/LC_MESSAGES/brisvane.mo"); }

TEST(Language, TheWindowsIsKoreanInEveryLocale) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_TRUE(InLocale(locale));
    UseLanguage(Language::Korean);
    EXPECT_STREQ(Tr(kLoad), kLoadKorean) << locale;
    EXPECT_EQ(TrFormat("Could not load the page within %1 s.", 60), "페이지를 60초 안에 불러오지 못했습니다.");
  }
  // Every text of the catalog, as the one compiled in has it.
  MoCatalog installed;
  ASSERT_TRUE(installed.Read(KoreanCatalogBytes()));
  EXPECT_GT(installed.Size(), 30u);
  // A text no catalog has is shown as written.
  EXPECT_STREQ(Tr("Not a text of the program"), "Not a text of the program");
}

struct LocaleCase {
  const char* locale;
  const char* text;  // kLoad as shown there
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

const LocaleCase kLocales[] = {
    {"C", kLoad},
    {"C.UTF-8", kLoad},
    {"ko_KR.UTF-8", kLoadKorean},
};

class UserLanguage : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void TearDown() override {
    InLocale("C.UTF-8");
    UseLanguage(Language::Korean);
  }
};

TEST_P(UserLanguage, IsTheLocales) {
  if (!InLocale(GetParam().locale))
    GTEST_SKIP() << "no locale " << GetParam().locale << " here (scripts/deps.sh --tests makes it)";
  UseLanguage(Language::User);
  EXPECT_STREQ(Tr(kLoad), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Program, UserLanguage, ::testing::ValuesIn(kLocales));

// --- catalogs as msgfmt writes them ---------------------------------------

// `po` compiled by msgfmt in `endianness` (little, big).
std::string Compiled(const test::TempDir& dir, const std::string& po, const char* endianness) {
  const std::string source = dir / "c.po", mo = dir / (std::string(endianness) + ".mo");
  test::WriteWholeFile(source, po);
  const std::string command = std::string(MSGFMT_EXE) + " --endianness=" + endianness + " -o '" + mo + "' '" +
                              source + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test::ReadWholeFile(mo);
}

const char kPo[] =
    "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
    "msgid \"One\"\nmsgstr \"하나\"\n\n"
    "msgid \"Two %1\"\nmsgstr \"둘 %1\"\n\n"
    "msgctxt \"menu\"\nmsgid \"One\"\nmsgstr \"메뉴\"\n\n"
    "msgid \"Untranslated\"\nmsgstr \"\"\n";

TEST(MoCatalog, ReadsEitherByteOrder) {
  test::TempDir dir;
  for (const char* endianness : {"little", "big"}) {
    MoCatalog catalog;
    ASSERT_TRUE(catalog.Read(Compiled(dir, kPo, endianness))) << endianness;
    EXPECT_STREQ(catalog.Find("One"), "하나") << endianness;
    EXPECT_STREQ(catalog.Find("Two %1"), "둘 %1") << endianness;
    EXPECT_EQ(catalog.Find("Untranslated"), nullptr) << endianness;  // msgfmt leaves it out
    EXPECT_EQ(catalog.Find(""), nullptr) << "the header is no text";
    EXPECT_EQ(catalog.Size(), 2u) << "a text of a context is none of the program's";
  }
}

TEST(MoCatalog, RefusesBytesThatAreNoWholeCatalog) {
  test::TempDir dir;
  const std::string whole = Compiled(dir, kPo, "little");
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{19}, whole.size() / 2}) {
    MoCatalog catalog;
    EXPECT_FALSE(catalog.Read(whole.substr(0, cut))) << "cut at " << cut;
    EXPECT_EQ(catalog.Size(), 0u);
  }
  MoCatalog notOne;
  EXPECT_FALSE(notOne.Read(std::string(64, 'x')));
}

}  // namespace
}  // namespace brisvane

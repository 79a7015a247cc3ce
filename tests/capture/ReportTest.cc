// A failure's line on standard error: one line, whatever the page or the
// engine put into the address or the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <ostream>
#include <string>

#include "app/capture/JsonReport.h"
#include "app/capture/Report.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace brisvane::capture {
namespace {

// Checks the text a run reports: OneLine for people, JsonLine for programs, and JsonReport, which
// puts the JSON lines into a file. The first two must give a single line whatever bytes come in,
// the one by replacing characters and the other by escaping them. JsonReport takes records in any
// order, each with its place counted from 0, and holds a record back until those before it have
// been added.
struct TextCase {
  const char* label;
  std::string text;
  std::string line;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

// A control character costs one question mark however many bytes it takes: C2 9B is one character,
// while FF and FE are two bad bytes and give two. CR LF becomes a single space. The literal before
// "31m" is split because the hex escape would swallow the digits.
const TextCase kTexts[] = {
    {"ReasonLinesJoined", "페이지를 불러오지 못했습니다.\r\n(Connection refused)",
     "페이지를 불러오지 못했습니다. (Connection refused)"},
    {"LoneLineBreaksAndTabs", "a\nb\rc\td", "a b c d"},
    {"EscapeSequence", "http://x/\x1b[2J\x1b]0;title\x07", "http://x/?[2J?]0;title?"},
    {"C1ControlIntroducer", "a\xc2\x9b" "31m", "a?31m"},
    {"NotUtf8", "a\xff\xfe b", "a?? b"},
    {"DeleteCharacter", "a\x7f", "a?"},
    {"TextKept", "http://예시.테스트/ü — ok", "http://예시.테스트/ü — ok"},
};

class FailureLine : public ::testing::TestWithParam<TextCase> {};

TEST_P(FailureLine, IsOneLineWithNoControlCharacter) {
  EXPECT_EQ(OneLine(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Capture, FailureLine, ::testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.label); });


}  // namespace
}  // namespace brisvane::capture

namespace brisvane::capture {
namespace {

// A byte that is no UTF-8 comes back, by Python's surrogateescape, as the
// byte it was (a file name's).
TEST(JsonLine, IsOneLineOfValidTextWhateverThePageGave) {
  PageRecord record;
  record.line = 3;
  record.url = "http://x/\"q\"\\\n\t\x01\xff";
  record.output = "a\xe2\x80\xa8" "b\xc3.jpg";
  record.kind = "load";
  record.reason = "ü";
  EXPECT_EQ(JsonLine(record),
            "{\"line\":3,\"url\":\"http://x/\\\"q\\\"\\\\\\n\\t\\u0001\\udcff\",\"output\":\"a\\u2028b\\udcc3.jpg\","
            "\"ok\":false,\"files\":[],\"width\":null,\"height\":null,\"bytes\":null,\"status\":null,"
            "\"ms\":0,\"certificate\":null,\"error\":{\"kind\":\"load\",\"text\":\"ü\"},\"tries\":0}");
}

TEST(JsonReport, WritesEachRecordOnceEveryEarlierOneIsIn) {
  test::TempDir dir;
  const std::string path = dir / "report";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  JsonReport report(fd);
  auto record = [](int line) {
    PageRecord r;
    r.line = line;
    r.written = true;
    r.files = {"f" + std::to_string(line)};
    return r;
  };
  // Places 2 and 1 arrive while 0 is missing, so the file must stay empty; adding 0 then releases
  // all three in order. Place 3 has nothing left to wait for and is written at once.
  report.Add(2, record(3));
  report.Add(1, record(2));
  EXPECT_EQ(test::ReadWholeFile(path), "") << "written before the first page ended";
  report.Add(0, record(1));
  EXPECT_EQ(test::ReadWholeFile(path), JsonLine(record(1)) + "\n" + JsonLine(record(2)) + "\n" +
                                           JsonLine(record(3)) + "\n");
  report.Add(3, record(4));
  const std::string all = test::ReadWholeFile(path);
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 4);
  close(fd);
  EXPECT_EQ(report.Error(), "");
}

}  // namespace
}  // namespace brisvane::capture

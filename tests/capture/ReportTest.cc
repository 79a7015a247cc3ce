// A failure's line on standard error: one line, whatever the page or the
// engine put into the address or the reason.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/capture/JsonReport.h"
#include "app/capture/Report.h"

namespace brisvane::capture {
namespace {

struct TextCase {
  const char* label;
  std::string text;
  std::string line;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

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

// The report's strings: JSON whatever the page, the engine or the list put
// into an address, a file name or a reason.
const TextCase kJson[] = {
    {"Plain", "http://a/b.html", "\"http://a/b.html\""},
    {"QuotesAndBackslashes", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
    {"ReasonLines", "a\r\n(b)\t", "\"a\\r\\n(b)\\t\""},
    {"Controls", std::string("\x01\x1b[2J\x7f", 6), "\"\\u0001\\u001b[2J\\u007f\""},
    {"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
    {"NotUtf8", "a\xff b", "\"a\xEF\xBF\xBD b\""},
    {"TextKept", "예시/ü — ok", "\"예시/ü — ok\""},
};

class ReportString : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReportString, IsAValidJsonStringOfTheText) {
  EXPECT_EQ(JsonString(GetParam().text), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Capture, ReportString, ::testing::ValuesIn(kJson),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brisvane::capture

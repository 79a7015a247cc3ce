// A failure's line on standard error: one line, whatever the page or the
// engine put into the address or the reason.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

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

}  // namespace
}  // namespace brisvane::capture

// The list's lines as brisvane-capture reads them: which are pages, which are
// skipped, and which are bad and why, each with its line number.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/capture/ListFile.h"

namespace brisvane::capture {
namespace {

struct LineCase {
  const char* label;
  std::string text;
  // One string an entry: "LINE URL|OUTPUT" for a page ("LINE URL|OUTPUT|
  // OPTIONS" with options of its own, "LINE URL|" for an address alone),
  // "LINE !" for a bad line.
  std::vector<std::string> entries;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

const LineCase kLines[] = {
    {"OnePage", "http://a/\ta.jpg\n", {"1 http://a/|a.jpg"}},
    {"LastLineWithoutNewline", "http://a/\ta.jpg\nhttp://b/\tb.jpg", {"1 http://a/|a.jpg", "2 http://b/|b.jpg"}},
    {"CrLfLines", "http://a/\ta.jpg\r\n\r\nhttp://b/\tb.jpg\r\n", {"1 http://a/|a.jpg", "3 http://b/|b.jpg"}},
    {"BlankAndCommentLinesSkippedButCounted", "# pages\n\n   \n  # indented\nhttp://a/\ta.jpg\n", {"5 http://a/|a.jpg"}},
    {"NamesTakenAsGiven", "http://a/ x\t my file.jpg\n", {"1 http://a/ x| my file.jpg"}},
    {"AnAddressAlone", "http://a/\n", {"1 http://a/|"}},
    {"AnAddressAloneWithBlanksAround", "  http://a/b?c=d \r\n", {"1 http://a/b?c=d|"}},
    {"ABlankInsteadOfATab", "http://a/ a.jpg\n", {"1 !"}},
    {"OptionsAfterASecondTab", "http://a/\ta.jpg\t--width 800 --dark\r\n", {"1 http://a/|a.jpg|--width 800 --dark"}},
    {"EmptyOptions", "http://a/\ta.jpg\t\n", {"1 http://a/|a.jpg"}},
    {"ThreeTabs", "http://a/\ta.jpg\t--dark\textra\n", {"1 !"}},
    {"NoOutputBeforeOptions", "http://a/\t\t--dark\n", {"1 !"}},
    {"NoUrl", "\ta.jpg\n", {"1 !"}},
    {"NoOutput", "http://a/\t\n", {"1 !"}},
    {"BadLineBetweenPages", "http://a/\ta.jpg\nbad line\nhttp://b/\tb.jpg\n", {"1 http://a/|a.jpg", "2 !", "3 http://b/|b.jpg"}},
    {"Empty", "", {}},
    {"ByteOrderMarkBeforeTheFirstLine", "\xEF\xBB\xBFhttp://a/\ta.jpg\n", {"1 http://a/|a.jpg"}},
    {"ByteOrderMarkBeforeAComment", "\xEF\xBB\xBF# pages\nhttp://a/\ta.jpg\n", {"2 http://a/|a.jpg"}},
    {"ByteOrderMarkOnlyAtTheStart", "http://a/\ta.jpg\n\xEF\xBB\xBFhttp://b/\tb.jpg\n", {"1 http://a/|a.jpg", "2 \xEF\xBB\xBFhttp://b/|b.jpg"}},
    {"PartOfAByteOrderMarkIsText", "\xEF\xBBhttp://a/\ta.jpg\n", {"1 \xEF\xBBhttp://a/|a.jpg"}},
    {"ListOfOneByteOfAMark", "\xEF", {"1 \xEF|"}},
    {"ByteOrderMarkAlone", "\xEF\xBB\xBF", {}},
    {"LineLongerThanTheLimitIsBad", "http://a/\ta.jpg\nhttp://b/" + std::string(kMaxLineBytes, 'x') + "\tb.jpg\nhttp://c/\tc.jpg\n",
     {"1 http://a/|a.jpg", "2 !", "3 http://c/|c.jpg"}},
    {"LineJustWithinTheLimit", "http://b/" + std::string(kMaxLineBytes - 15, 'x') + "\tb.jpg\n",
     {"1 http://b/" + std::string(kMaxLineBytes - 15, 'x') + "|b.jpg"}},
    {"EndlessLastLine", "http://a/\ta.jpg\n" + std::string(3 * kMaxLineBytes, 'x'), {"1 http://a/|a.jpg", "2 !"}},
};

class ListLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListLines, GivesPagesAndBadLinesWithTheirNumbers) {
  std::vector<std::string> got;
  for (const ListEntry& e : ParseList(GetParam().text)) {
    if (e.error.empty()) {
      EXPECT_NE(e.url, "") << "line " << e.line;
    }
    std::string page = e.url + "|" + e.output;
    if (!e.options.empty()) page += "|" + e.options;
    got.push_back(std::to_string(e.line) + " " + (e.error.empty() ? page : "!"));
  }
  EXPECT_EQ(got, GetParam().entries);
}

// Read as it comes, the list may arrive a byte at a time, or cut anywhere:
// the lines are the same.
TEST_P(ListLines, AreTheSameWhereverTheReadsCutTheList) {
  const std::string& text = GetParam().text;
  std::vector<std::string> whole;
  for (const ListEntry& e : ParseList(text))
    whole.push_back(std::to_string(e.line) + e.url + e.output + e.options);
  for (std::size_t piece : {1, 2, 3, 5, 4096}) {
    ListSplitter splitter;
    for (std::size_t at = 0; at < text.size(); at += piece)
      splitter.Feed(text.data() + at, std::min(piece, text.size() - at));
    splitter.End();
    std::vector<std::string> got;
    for (ListLine& line : splitter.Lines()) {
      EXPECT_TRUE(!line.tooLong || line.text.empty()) << "a long line's bytes were kept";
      if (line.tooLong) {
        got.push_back(std::to_string(line.number));
      } else if (!IsSkippedLine(line.text)) {
        const ListEntry e = ParseLine(line.number, line.text);
        got.push_back(std::to_string(e.line) + e.url + e.output + e.options);
      }
    }
    EXPECT_EQ(got, whole) << "in pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, ListLines, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace brisvane::capture

// What a list's parent and its workers say to each other: whatever a line,
// an address or a reason holds, it comes out as it went in, however the
// socket cuts the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/capture/WorkerProtocol.h"

namespace brisvane::capture {
namespace {

struct FieldCase {
  const char* label;
  std::string field;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.label; }

const FieldCase kFields[] = {
    {"Plain", "http://127.0.0.1:8000/a.html"},
    {"Empty", ""},
    {"ATabbedListLine", "http://a/\tout.jpg\t--height 900"},
    {"ReasonLines", "페이지를 불러오지 못했습니다.\r\n(Connection refused)"},
    {"Backslashes", "C:\\new\\table \\t \\\\"},
    {"EscapesAtTheEnd", "ends in a backslash\\"},
    {"NulAndControls", std::string("a\0b\x01\x1b[2J", 8)},
    {"NotUtf8", "\xff\xfe\x80"},
    {"LineEndsOnly", "\n\n\r\r\n"},
};

class ProtocolField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ProtocolField, ComesOutAsItWentInWhereverTheBytesAreCut) {
  const Message sent{"PAGE", {"7", GetParam().field, GetParam().field}};
  const std::string bytes = Encode(sent) + Encode({"GO", {}});
  ASSERT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2) << "a field broke the line";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
    MessageReader reader;
    std::vector<Message> got;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at)));
      for (Message m; reader.Next(m);) got.push_back(m);
    }
    ASSERT_EQ(got.size(), 2u) << "in pieces of " << piece;
    EXPECT_EQ(got[0].name, "PAGE");
    EXPECT_EQ(got[0].fields, sent.fields) << "in pieces of " << piece;
    EXPECT_EQ(got[1].name, "GO");
    EXPECT_TRUE(got[1].fields.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, ProtocolField, ::testing::ValuesIn(kFields),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ProtocolOutcome, AWrittenAndAFailedPageComeBackWhole) {
  LineOutcome written;
  written.line = 12;
  written.written = true;
  written.files = {"out-1.jpg", "out-2.jpg"};
  written.status = 404;
  written.certificate = "its issuer is not known";
  written.width = 1330;
  written.height = 60050;
  written.bytes = 12345678901LL;
  written.milliseconds = 987;
  LineOutcome failed;
  failed.line = 3;
  failed.kind = "unreachable";
  failed.reason = "페이지를 불러오지 못했습니다.\r\n(reset=\ttab)";
  failed.milliseconds = 5;
  LineOutcome tall = failed;
  tall.kind = "size";
  tall.tooTall = true;
  for (const LineOutcome& sent : {written, failed, tall}) {
    MessageReader reader;
    const std::string bytes = Encode(ToMessage(sent));
    ASSERT_TRUE(reader.Feed(bytes.data(), bytes.size()));
    Message message;
    ASSERT_TRUE(reader.Next(message));
    LineOutcome got;
    ASSERT_TRUE(FromMessage(message, got));
    EXPECT_EQ(got.line, sent.line);
    EXPECT_EQ(got.written, sent.written);
    EXPECT_EQ(got.kind, sent.kind);
    EXPECT_EQ(got.reason, sent.reason);
    EXPECT_EQ(got.width, sent.width);
    EXPECT_EQ(got.height, sent.height);
    EXPECT_EQ(got.bytes, sent.bytes);
    EXPECT_EQ(got.files, sent.files);
    EXPECT_EQ(got.status, sent.status);
    EXPECT_EQ(got.certificate, sent.certificate);
    EXPECT_EQ(got.milliseconds, sent.milliseconds);
    EXPECT_EQ(got.tooTall, sent.tooTall);
  }
}

TEST(ProtocolOutcome, AnOutcomeWithoutItsLineOrResultIsNoOutcome) {
  LineOutcome got;
  EXPECT_FALSE(FromMessage({"DONE", {"result=written"}}, got));
  EXPECT_FALSE(FromMessage({"DONE", {"line=4"}}, got));
  EXPECT_FALSE(FromMessage({"DONE", {"line=x", "result=written"}}, got));
  EXPECT_FALSE(FromMessage({"DONE", {"line=4", "result=maybe"}}, got));
  EXPECT_FALSE(FromMessage({"READY", {"line=4", "result=written"}}, got));
  // A key it does not know (a newer worker's) is passed over.
  EXPECT_TRUE(FromMessage({"DONE", {"line=4", "result=failed", "colour=blue"}}, got));
  EXPECT_EQ(got.kind, "engine") << "a failure without a kind";
}

TEST(ProtocolReader, RefusesALineWithoutEnd) {
  MessageReader reader;
  const std::string chunk(64 * 1024, 'x');
  bool refused = false;
  for (std::size_t read = 0; read <= MessageReader::kMaxMessageBytes && !refused; read += chunk.size())
    refused = !reader.Feed(chunk.data(), chunk.size());
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace brisvane::capture

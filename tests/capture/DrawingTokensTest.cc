// Which of a list's workers may draw at once: at most half the jobs (one at
// least) a tall page, every small page at once, the waiting ones in the
// order they asked, and nobody kept waiting by a worker that died.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/capture/DrawingTokens.h"

namespace brisvane::capture {
namespace {

constexpr int kWidth = 1330;
// The lowest page of kWidth that is tall, and the highest that is not.
constexpr int kTall = static_cast<int>((DrawingTokens::kTallPixels + kWidth - 1) / kWidth);
constexpr int kSmall = kTall - 1;

struct LimitCase {
  unsigned jobs;
  unsigned tallAtOnce;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.jobs << " jobs"; }

const LimitCase kLimits[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 4}, {12, 6}, {32, 16}};

class TallPages : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TallPages, AtMostHalfTheJobsDrawOneAtOnce) {
  const LimitCase& c = GetParam();
  DrawingTokens tokens(c.jobs);
  unsigned granted = 0;
  for (unsigned id = 1; id <= c.jobs; ++id) granted += tokens.Ask(static_cast<int>(id), kWidth, kTall);
  EXPECT_EQ(granted, c.tallAtOnce);
  EXPECT_EQ(tokens.Waiting(), c.jobs - c.tallAtOnce);
  // Small pages are drawn whatever the tall ones do.
  EXPECT_TRUE(tokens.Ask(100, kWidth, kSmall));
  EXPECT_TRUE(tokens.Ask(101, kSmall, kWidth));
  // Each drawing that ends lets one more in, until every worker has drawn.
  unsigned drawn = 0;
  std::vector<int> drawing;
  for (unsigned id = 1; id <= c.tallAtOnce; ++id) drawing.push_back(static_cast<int>(id));
  while (!drawing.empty()) {
    const int done = drawing.front();
    drawing.erase(drawing.begin());
    ++drawn;
    for (int next : tokens.Release(done)) drawing.push_back(next);
    EXPECT_LE(tokens.Drawing(), c.tallAtOnce);
  }
  EXPECT_EQ(drawn, c.jobs);
  EXPECT_EQ(tokens.Waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capture, TallPages, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::to_string(info.param.jobs) + "Jobs"; });

TEST(DrawingTokens, TheWaitingDrawInTheOrderTheyAsked) {
  DrawingTokens tokens(4);  // two tall pages at once
  EXPECT_TRUE(tokens.Ask(1, kWidth, kTall));
  EXPECT_TRUE(tokens.Ask(2, kWidth, kTall));
  EXPECT_FALSE(tokens.Ask(3, kWidth, kTall));
  EXPECT_FALSE(tokens.Ask(4, kWidth, 4 * kTall));
  EXPECT_EQ(tokens.Release(2), std::vector<int>{3});
  EXPECT_EQ(tokens.Release(1), std::vector<int>{4});
  EXPECT_TRUE(tokens.Release(3).empty());
  EXPECT_TRUE(tokens.Ask(5, kWidth, kTall));  // with 4: two
  EXPECT_FALSE(tokens.Ask(6, kWidth, kTall));
}

TEST(DrawingTokens, AWorkerThatEndsFreesItsTurnAndItsPlaceInTheQueue) {
  DrawingTokens tokens(2);  // one tall page at once
  EXPECT_TRUE(tokens.Ask(1, kWidth, kTall));
  EXPECT_FALSE(tokens.Ask(2, kWidth, kTall));
  EXPECT_FALSE(tokens.Ask(3, kWidth, kTall));
  // 2 dies while it waits: it is never let in.
  EXPECT_TRUE(tokens.Release(2).empty());
  // 1 dies while it draws: the next waiting one goes.
  EXPECT_EQ(tokens.Release(1), std::vector<int>{3});
  EXPECT_EQ(tokens.Waiting(), 0u);
  // Releasing one that holds nothing changes nothing.
  EXPECT_TRUE(tokens.Release(9).empty());
  EXPECT_EQ(tokens.Drawing(), 1u);
}

}  // namespace
}  // namespace brisvane::capture

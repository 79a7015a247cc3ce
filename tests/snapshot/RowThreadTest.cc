#include "snapshot/RowThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "snapshot/WriteAll.h"

namespace brisvane::test {
namespace {

constexpr int kWidth = 1300;  // pixels of a row, as the bench pages have
constexpr std::size_t kRowBytes = 4 * kWidth;

// A row whose every pixel tells its number.
std::vector<std::uint32_t> Row(int y) { return std::vector<std::uint32_t>(kWidth, static_cast<std::uint32_t>(y)); }

// Keeps the number of each row it is given, after checking the row is
// whole; waits at `gate` before the first row when given one, and throws at
// row `failAt`.
class Rows : public IRowWriter {
 public:
  void Add(const void* row) override {
    if (gate) gate->wait();
    const auto* pixels = static_cast<const std::uint32_t*>(row);
    for (int x = 1; x < kWidth; ++x)
      if (pixels[x] != pixels[0]) torn = true;
    if (static_cast<int>(seen.size()) == failAt) throw EFileWriteError("the disk is full");
    seen.push_back(static_cast<int>(pixels[0]));
  }
  std::shared_future<void>* gate = nullptr;
  int failAt = -1;
  std::vector<int> seen;
  bool torn = false;
};

TEST(RowThread, HandsOnEveryRowWholeAndInOrder) {
  Rows rows;
  {
    TRowThread thread(rows, kRowBytes);
    // More rows than may wait, so that Add waits for room as well.
    for (int y = 0; y < 5000; ++y) thread.Add(Row(y).data());
    thread.Finish();
  }
  ASSERT_EQ(rows.seen.size(), 5000u);
  for (int y = 0; y < 5000; ++y) ASSERT_EQ(rows.seen[y], y);
  EXPECT_FALSE(rows.torn);
}

TEST(RowThread, HoldsNoMoreRowsThanItsBoundWhileTheWriterIsBusy) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  Rows rows;
  rows.gate = &gate;
  std::atomic<int> added{0};
  {
    TRowThread thread(rows, kRowBytes);
    std::thread producer([&] {
      for (int y = 0; y < 20000; ++y) {
        thread.Add(Row(y).data());
        ++added;
      }
      thread.Finish();
    });
    // Until Add stops, its rows held for the writer that does not take them.
    int last = -1;
    while (added.load() != last) {
      last = added.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    open.set_value();
    producer.join();
    EXPECT_LE(static_cast<std::size_t>(last) * kRowBytes, TRowThread::Bytes(kRowBytes));
    EXPECT_LT(last, 20000);
  }
  EXPECT_EQ(rows.seen.size(), 20000u);
}

TEST(RowThread, TheWritersErrorComesBackAndTheRestIsDropped) {
  Rows rows;
  rows.failAt = 1000;
  bool threw = false;
  int addedAfter = 0;
  {
    TRowThread thread(rows, kRowBytes);
    try {
      for (int y = 0; y < 20000; ++y, addedAfter = y) thread.Add(Row(y).data());
      thread.Finish();
    } catch (const EFileWriteError& e) {
      threw = true;
      EXPECT_STREQ(e.what(), "the disk is full");
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_LT(addedAfter, 20000);  // told while the drawing went on
  EXPECT_EQ(rows.seen.size(), 1000u);
}

TEST(RowThread, LeftWithoutFinishingEndsItsThread) {
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  Rows rows;
  rows.gate = &gate;
  std::thread opener;
  {
    TRowThread thread(rows, kRowBytes);
    for (int y = 0; y < 500; ++y) thread.Add(Row(y).data());
    // The writer is let go on with the row it holds; the rest waiting are dropped.
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      open.set_value();
    });
  }
  opener.join();
  EXPECT_LE(rows.seen.size(), 500u);
  for (std::size_t y = 0; y < rows.seen.size(); ++y) EXPECT_EQ(rows.seen[y], static_cast<int>(y));
}

}  // namespace
}  // namespace brisvane::test

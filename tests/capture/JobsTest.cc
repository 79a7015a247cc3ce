// Several jobs on stacks of their own: each waits through WaitForEvent as
// the browser's waits do, and the others go on meanwhile.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/capture/Jobs.h"
#include "browser/EventLoop.h"

namespace brisvane::capture {
namespace {

// Waits as the engine does: events dispatched until a timer of its own fires.
void WaitFor(unsigned ms) {
  bool fired = false;
  g_timeout_add(ms, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &fired);
  ASSERT_TRUE(RunEventsUntil([&] { return fired; }, 10000));
}

TEST(Jobs, WaitingJobsLetTheOthersRunAndEveryIndexRunsOnce) {
  // Six tasks on three jobs; the later a task starts in the first round, the
  // sooner its wait ends. Run one after the other, they would end in order.
  const std::size_t count = 6;
  std::vector<std::string> events;
  std::vector<int> runs(count, 0);
  std::set<unsigned> slots;
  int running = 0, mostRunning = 0;
  RunJobs(3, count, [&](unsigned slot, std::size_t index) {
    slots.insert(slot);
    ++runs[index];
    mostRunning = std::max(mostRunning, ++running);
    events.push_back("start " + std::to_string(index));
    WaitFor(index < 3 ? 300 - 100 * static_cast<unsigned>(index) : 10);
    events.push_back("end " + std::to_string(index));
    --running;
  });

  EXPECT_EQ(runs, std::vector<int>(count, 1));
  EXPECT_EQ(slots, (std::set<unsigned>{0, 1, 2}));
  EXPECT_EQ(mostRunning, 3);
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
            (std::vector<std::string>{"start 0", "start 1", "start 2", "end 2"}));
  EXPECT_EQ(events.size(), 2 * count);
}

TEST(Jobs, AnExceptionEndsOnlyItsJobAndComesOutOnceAllHaveEnded) {
  std::vector<std::size_t> done;
  EXPECT_THROW(RunJobs(2, 4,
                       [&](unsigned, std::size_t index) {
                         WaitFor(20);
                         if (index == 0) throw std::runtime_error("page 0");
                         done.push_back(index);
                       }),
               std::runtime_error);
  // The other job took the rest.
  std::sort(done.begin(), done.end());
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2, 3}));
  // The waiter is the main loop's again.
  WaitFor(10);
}

TEST(Jobs, AJobsStackTakesWhatTheEngineAndEncoderNeed) {
  // Megabytes of stack in one frame, as a deep call chain of a library's
  // may take: on a small stack this faults.
  std::size_t sum = 0;
  RunJobs(2, 2, [&](unsigned, std::size_t) {
    volatile unsigned char frame[4u << 20];
    for (std::size_t i = 0; i < sizeof frame; i += 4096) frame[i] = 1;
    WaitFor(10);
    for (std::size_t i = 0; i < sizeof frame; i += 4096) sum += frame[i];
  });
  EXPECT_EQ(sum, 2 * ((4u << 20) / 4096));
}

}  // namespace
}  // namespace brisvane::capture

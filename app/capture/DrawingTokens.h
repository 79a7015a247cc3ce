#pragma once

// Which workers of a list may draw their page now. A worker draws into a
// bitmap as large as its page: many tall pages drawn at once, a worker
// each, would take more memory than the machine has. So at most half the
// jobs (one at least) draw a tall page at once; the others wait their turn,
// in the order they asked. Pages below the tall size are drawn at once:
// their bitmaps are small, and drawing them side by side is where the
// workers' speed comes from.

#include <cstddef>
#include <deque>
#include <set>
#include <vector>

namespace brisvane::capture {

class DrawingTokens {
 public:
  // A page of this many pixels or more is tall: a bitmap of 128 MB, a
  // 1330-pixel-wide page about 25 000 rows high.
  static constexpr long long kTallPixels = 32LL << 20;

  explicit DrawingTokens(unsigned jobs);

  // The most tall pages drawn at once.
  unsigned TallLimit() const { return limit_; }

  // Worker `id` asks to draw a page of `width` x `height`: true when it may
  // at once, else it waits for a Release that names it.
  bool Ask(int id, int width, int height);
  // Worker `id` ended its drawing, or ended (also while waiting: it waits
  // no more). Returns the workers that may now draw, in the order they
  // asked.
  std::vector<int> Release(int id);

  std::size_t Drawing() const { return drawing_.size(); }
  std::size_t Waiting() const { return waiting_.size(); }

 private:
  unsigned limit_;
  std::set<int> drawing_;    // tall pages being drawn
  std::deque<int> waiting_;  // tall pages waiting, first asked first
};

}  // namespace brisvane::capture

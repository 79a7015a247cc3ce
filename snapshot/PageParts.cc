#include "snapshot/PageParts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "snapshot/DrawingStream.h"

namespace brisvane {

namespace {

// Notes how much each row handed in changes colour.
class RowChanges : public IRowWriter {
 public:
  explicit RowChanges(int width) : width_(width) {}
  void Add(const void* row) override { changes_.push_back(ColourChanges(row, width_)); }
  const std::vector<int>& Changes() const { return changes_; }

 private:
  int width_;
  std::vector<int> changes_;
};

}  // namespace

int ColourChanges(const void* row, int width) {
  const auto* bytes = static_cast<const unsigned char*>(row);
  int changes = 0;
  std::uint32_t last = 0;
  for (int x = 0; x < width; ++x) {
    std::uint32_t word;
    std::memcpy(&word, bytes + 4 * static_cast<std::size_t>(x), 4);
    word &= 0xFFFFFF;
    if (x > 0 && word != last) ++changes;
    last = word;
  }
  return changes;
}

std::vector<int> ChooseCuts(int rows, int maxRows, const std::function<int(int y)>& changes) {
  std::vector<int> tops{0};
  if (maxRows <= 0) return tops;
  const int window = std::min(kCutWindowRows, maxRows);
  for (int top = 0; rows - top > maxRows;) {
    const int end = top + maxRows;  // the first row the part cannot hold
    std::vector<int> seen(window);
    int least = -1;
    for (int y = end - window; y < end; ++y) {
      seen[y - (end - window)] = changes(y);
      if (least < 0 || seen[y - (end - window)] < least) least = seen[y - (end - window)];
    }
    int cut = end, best = 0;
    for (int i = 0; i < window;) {
      if (seen[i] != least) {
        ++i;
        continue;
      }
      const int from = i;
      while (i < window && seen[i] == least) ++i;
      if (i - from >= best) {
        best = i - from;
        // Past the middle, so that a run of one row is cut below it: that
        // row ends the part, and the next starts on what follows.
        cut = end - window + from + (i - from + 1) / 2;
      }
    }
    // Every row alike: no cut is better than another, and the part is as
    // long as it can be.
    if (best == window) cut = end;
    tops.push_back(cut);
    top = cut;
  }
  return tops;
}

std::vector<int> PartTops(IViewObject& view, const TRect& area, int scale, int maxRows) {
  scale = std::max(1, scale);
  const int rows = area.Height() * scale;
  const int width = area.Width() * scale;
  // Each window drawn once, when its first row is asked about.
  int windowTop = -1;
  std::vector<int> changes;
  return ChooseCuts(rows, maxRows, [&](int y) {
    if (windowTop < 0 || y < windowTop || y >= windowTop + static_cast<int>(changes.size())) {
      // Whole CSS rows around the window.
      const int first = std::max(0, y / scale * scale);
      const int cssTop = first / scale;
      const int cssRows = (std::min(rows, first + kCutWindowRows) - first + scale - 1) / scale;
      RowChanges seen(width);
      DrawInto(view, {area.Left, area.Top + cssTop, area.Right, area.Top + cssTop + cssRows}, scale,
               seen);
      windowTop = first;
      changes = seen.Changes();
    }
    return changes[y - windowTop];
  });
}

}  // namespace brisvane

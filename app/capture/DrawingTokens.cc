#include "app/capture/DrawingTokens.h"

#include <algorithm>

namespace brisvane::capture {

DrawingTokens::DrawingTokens(unsigned jobs) : limit_(std::max(1u, jobs / 2)) {}

bool DrawingTokens::Ask(int id, int width, int height) {
  if (static_cast<long long>(width) * height < kTallPixels) return true;
  if (drawing_.size() < limit_ && waiting_.empty()) {
    drawing_.insert(id);
    return true;
  }
  waiting_.push_back(id);
  return false;
}

std::vector<int> DrawingTokens::Release(int id) {
  drawing_.erase(id);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), id), waiting_.end());
  std::vector<int> granted;
  while (drawing_.size() < limit_ && !waiting_.empty()) {
    const int next = waiting_.front();
    waiting_.pop_front();
    drawing_.insert(next);
    granted.push_back(next);
  }
  return granted;
}

}  // namespace brisvane::capture

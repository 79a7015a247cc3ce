#pragma once

#include <cstdint>
#include <vector>

#include "snapshot/RowWriter.h"

namespace brisvane::test {

// Keeps every row handed in, as 32-bit words.
class KeptRows : public IRowWriter {
 public:
  explicit KeptRows(int width) : width_(width) {}
  void Add(const void* row) override {
    const auto* words = static_cast<const std::uint32_t*>(row);
    rows.emplace_back(words, words + width_);
  }
  std::vector<std::vector<std::uint32_t>> rows;

 private:
  int width_;
};

}  // namespace brisvane::test

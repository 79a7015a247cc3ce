#pragma once

#include <cstddef>
#include <cstdlib>

#include <sys/mman.h>

namespace brisvane {

// Memory for a page-sized block of pixels, to be released with std::free;
// null when there is none. Such a block is tens of megabytes written all at
// once: in huge pages the kernel takes a few hundred page faults for it
// instead of tens of thousands, which otherwise cost more than the writing.
inline void* AllocatePixelMemory(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes < 2 * kHugePage) return std::malloc(bytes ? bytes : 1);
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* memory = std::aligned_alloc(kHugePage, rounded);
  if (memory) ::madvise(memory, rounded, MADV_HUGEPAGE);  // advice only; fine if refused
  return memory;
}

}  // namespace brisvane

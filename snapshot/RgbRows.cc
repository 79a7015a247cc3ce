#include <cstdint>
#include <cstring>

#include "snapshot/RowWriter.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brisvane {

namespace {

// True red, green and blue from native-endian words, whatever the byte
// order in memory; the unused top byte is dropped.
void ToRgbPlain(const unsigned char* from, unsigned char* to, unsigned width) {
  for (unsigned x = 0; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, from + 4 * x, 4);
    to[3 * x + 0] = static_cast<unsigned char>(pixel >> 16);
    to[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
    to[3 * x + 2] = static_cast<unsigned char>(pixel);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same on x86 (little-endian: blue, green, red, unused in memory), four
// pixels a shuffle: the plain loop took a tenth of a tall page's encoding.
__attribute__((target("ssse3"))) void ToRgbShuffled(const unsigned char* from, unsigned char* to,
                                                    unsigned width) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  unsigned x = 0;
  // Each store writes 16 bytes of which 12 count; the next one overwrites
  // the rest, and the last ones leave room for them in the row.
  for (; x + 6 <= width; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm_shuffle_epi8(four, order));
  }
  ToRgbPlain(from + 4 * x, to + 3 * x, width - x);
}
#endif

}  // namespace

void ToRgb(const unsigned char* from, unsigned char* to, unsigned width) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) return ToRgbShuffled(from, to, width);
#endif
  ToRgbPlain(from, to, width);
}

std::uint32_t StraightArgb(std::uint32_t pixel) {
  const std::uint32_t a = pixel >> 24;
  if (a == 0xFF) return pixel;
  if (a == 0) return 0;
  // Each channel over the alpha, rounded.
  auto channel = [a](std::uint32_t c) {
    const std::uint32_t straight = (c * 255 + a / 2) / a;
    return straight > 255 ? 255u : straight;
  };
  return (a << 24) | (channel((pixel >> 16) & 0xFF) << 16) | (channel((pixel >> 8) & 0xFF) << 8) |
         channel(pixel & 0xFF);
}

void ToRgba(const unsigned char* from, unsigned char* to, unsigned width) {
  for (unsigned x = 0; x < width; ++x) {
    std::uint32_t pixel;
    std::memcpy(&pixel, from + 4 * x, 4);
    pixel = StraightArgb(pixel);
    to[4 * x + 0] = static_cast<unsigned char>(pixel >> 16);
    to[4 * x + 1] = static_cast<unsigned char>(pixel >> 8);
    to[4 * x + 2] = static_cast<unsigned char>(pixel);
    to[4 * x + 3] = static_cast<unsigned char>(pixel >> 24);
  }
}

}  // namespace brisvane

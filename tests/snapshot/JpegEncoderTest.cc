// The row-by-row encoder: its stream is the one the reference encoder
// gives for the same pixels, however the rows come in.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include "SnapshotTestSupport.h"
#include "snapshot/JpegEncoder.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

// An image's rows as the encoder takes them: 0x00RRGGBB words.
struct Pixels {
  int width, height;
  std::vector<std::uint32_t> words;

  Pixels(int w, int h) : width(w), height(h), words(std::size_t(w) * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb c = PatternAt(x, y);
        words[std::size_t(y) * w + x] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      }
  }
  const std::uint32_t* Row(int y) const { return &words[std::size_t(y) * width]; }
};

std::string Bytes(const TJPEGStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.data.get()), stream.size);
}

// Every row from the image's own block, in one go.
std::string EncodeDirectly(const Pixels& pixels, int quality) {
  TJPEGEncoder encoder(pixels.width, pixels.height, quality);
  for (int y = 0; y < pixels.height; ++y) encoder.Add(pixels.Row(y));
  return Bytes(encoder.Finish());
}

// Each row copied into one scratch row at an odd address, which is
// scribbled over as soon as the encoder has had it: the encoder must have
// taken the row by then.
std::string EncodeThroughScratch(const Pixels& pixels, int quality) {
  TJPEGEncoder encoder(pixels.width, pixels.height, quality);
  std::vector<unsigned char> scratch(4 * std::size_t(pixels.width) + 1);
  for (int y = 0; y < pixels.height; ++y) {
    std::memcpy(scratch.data() + 1, pixels.Row(y), 4 * std::size_t(pixels.width));
    encoder.Add(scratch.data() + 1);
    EXPECT_EQ(encoder.Rows(), y + 1);
    std::memset(scratch.data(), 0x5A, scratch.size());
  }
  return Bytes(encoder.Finish());
}

// Two encoders fed in turn, one row each, the second of another image:
// nothing of one may reach the other.
std::string EncodeInterleaved(const Pixels& pixels, int quality, std::string* other) {
  const Pixels second(pixels.width + 5, pixels.height + 3);
  TJPEGEncoder encoder(pixels.width, pixels.height, quality);
  TJPEGEncoder beside(second.width, second.height, quality);
  for (int y = 0; y < second.height; ++y) {
    if (y < pixels.height) encoder.Add(pixels.Row(y));
    beside.Add(second.Row(y));
  }
  const std::string first = Bytes(encoder.Finish());
  *other = Bytes(beside.Finish());
  EXPECT_EQ(*other, EncodeDirectly(second, quality));
  return first;
}

struct SizeCase {
  const char* name;
  int width, height;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name << " (" << c.width << " x " << c.height << ")";
}

class TJPEGEncoderRows : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TJPEGEncoderRows, SameStreamHoweverTheRowsComeAndAsTheReference) {
  const SizeCase& c = GetParam();
  constexpr int kQuality = 90;
  const Pixels pixels(c.width, c.height);
  const std::string direct = EncodeDirectly(pixels, kQuality);
  ASSERT_GT(direct.size(), 100u);

  EXPECT_TRUE(EncodeThroughScratch(pixels, kQuality) == direct) << "rows handed in through one buffer";
  std::string other;
  EXPECT_TRUE(EncodeInterleaved(pixels, kQuality, &other) == direct) << "rows in turn with another encoder";

  const std::string cjpeg = FindCjpeg();
  if (cjpeg.empty()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  TempDir dir;
  WritePpm(dir / "pixels.ppm", c.width, c.height, PatternAt);
  ASSERT_TRUE(RunCjpeg(cjpeg, kQuality, dir / "pixels.ppm", dir / "cjpeg.jpg"));
  const std::string reference = ReadWholeFile(dir / "cjpeg.jpg");
  EXPECT_TRUE(direct == reference) << "ours " << direct.size() << " bytes, cjpeg " << reference.size();
}

// The batches are 16 rows and the MCU 16 pixels: sizes on and off both.
const SizeCase kSizes[] = {
    {"NotAMultipleOf16", 67, 45},
    {"OneRow", 67, 1},
    {"OneColumn", 1, 45},
    {"OnePixel", 1, 1},
    {"ExactlyOneBatch", 32, 16},
    {"OneRowPastABatch", 33, 17},
    {"OneRowShortOfTwo", 20, 31},
};

INSTANTIATE_TEST_SUITE_P(Sizes, TJPEGEncoderRows, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- misuse ----------------------------------------------------------------

TEST(TJPEGEncoder, ARowPastTheLastIsRefusedAndChangesNothing) {
  const Pixels pixels(19, 18);
  TJPEGEncoder encoder(pixels.width, pixels.height, 75);
  for (int y = 0; y < pixels.height; ++y) encoder.Add(pixels.Row(y));
  EXPECT_THROW(encoder.Add(pixels.Row(0)), std::logic_error);
  EXPECT_EQ(encoder.Rows(), pixels.height);
  EXPECT_TRUE(Bytes(encoder.Finish()) == EncodeDirectly(pixels, 75));
}

TEST(TJPEGEncoder, FinishingWithRowsMissingIsRefusedUntilTheyAreIn) {
  const Pixels pixels(19, 18);
  TJPEGEncoder encoder(pixels.width, pixels.height, 75);
  EXPECT_THROW(encoder.Finish(), std::logic_error) << "no rows at all";
  for (int y = 0; y < pixels.height - 1; ++y) encoder.Add(pixels.Row(y));
  EXPECT_THROW(encoder.Finish(), std::logic_error) << "the last row missing";
  encoder.Add(pixels.Row(pixels.height - 1));
  EXPECT_TRUE(Bytes(encoder.Finish()) == EncodeDirectly(pixels, 75));
}

TEST(TJPEGEncoder, AFinishedEncoderRefusesMore) {
  const Pixels pixels(19, 18);
  TJPEGEncoder encoder(pixels.width, pixels.height, 75);
  for (int y = 0; y < pixels.height; ++y) encoder.Add(pixels.Row(y));
  const TJPEGStream stream = encoder.Finish();
  EXPECT_THROW(encoder.Add(pixels.Row(0)), std::exception);
  EXPECT_THROW(encoder.Finish(), std::exception);
  EXPECT_TRUE(Bytes(stream) == EncodeDirectly(pixels, 75)) << "the stream handed out is its own";
}

// libjpeg runs out of memory growing the stream in the middle of the rows:
// an EJPEGError with libjpeg's text, and from then on only that.
TEST(TJPEGEncoder, AFailedEncoderRefusesMore) {
  // Noise at quality 100, some 5 kB a row: the stream outgrows whatever
  // heap space earlier tests left free long before the last row, and then
  // the address space the limit leaves.
  constexpr int kWidth = 2048, kHeight = TJPEGEncoder::kMaxSide, kNoiseRows = 64;
  std::vector<std::uint32_t> noise(std::size_t(kWidth) * kNoiseRows);
  std::uint32_t state = 12345;
  for (std::uint32_t& word : noise) word = (state = state * 1664525u + 1013904223u) >> 8;
  TJPEGEncoder encoder(kWidth, kHeight, 100);
  const long used = VirtualMemoryBytes();
  ASSERT_GT(used, 0);
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &old));
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(used) + (1 << 20);
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &tight));
  std::string what;
  int failedAt = -1;
  for (int y = 0; y < kHeight && failedAt < 0; ++y) {
    try {
      encoder.Add(&noise[std::size_t(y % kNoiseRows) * kWidth]);
    } catch (const EJPEGError& e) {
      failedAt = y;
      what = e.what();
    }
  }
  setrlimit(RLIMIT_AS, &old);

  ASSERT_GE(failedAt, 0) << "the whole stream fitted within the limit";
  EXPECT_NE(what.find("Insufficient memory"), std::string::npos) << what;
  // Memory is back, but the stream is gone.
  EXPECT_THROW(encoder.Add(&noise[0]), EJPEGError);
  EXPECT_THROW(encoder.Finish(), EJPEGError);
}

TEST(TJPEGEncoder, EncodesBaselineJfifOfThreeComponents) {
  constexpr int kWidth = 67, kHeight = 45;
  const std::string stream = EncodeDirectly(Pixels(kWidth, kHeight), 100);
  const std::vector<unsigned char> bytes(stream.begin(), stream.end());
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "JFIF");
  const JpegFile decoded = DecodeJpeg(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, kWidth);
  EXPECT_EQ(decoded.height, kHeight);
  EXPECT_EQ(decoded.components, 3);
  // Red and blue keep their roles: a channel swap would be far off.
  const unsigned char* centre = &decoded.rgb[(20 * kWidth + 60) * 3];
  const Rgb expected = PatternAt(60, 20);
  EXPECT_NEAR(centre[0], expected.r, 24);
  EXPECT_NEAR(centre[1], expected.g, 24);
}

TEST(TJPEGEncoder, AnEmptyImageIsRefused) {
  EXPECT_THROW(TJPEGEncoder(0, 45, 85), EJPEGError);
  EXPECT_THROW(TJPEGEncoder(67, 0, 85), EJPEGError);
}

// libjpeg's default handler would end the process; ours turns the error
// into an exception with libjpeg's own text, here at the stream's start,
// where libjpeg takes its row buffers. In a process of its own (the test
// run anew): a failed allocation is served from the heap of another thread
// where there is one, and the saves of earlier tests encode on a thread,
// whose heap keeps free space.
void EncoderOutOfMemory() {
  constexpr int kWidth = 32000;  // libjpeg's row buffers for this width are mapped, not taken from the heap
  constexpr int kHeight = 512;
  // Noise: the stream itself then outgrows whatever heap space earlier
  // tests left free, should the row buffers still fit in it.
  std::vector<std::uint32_t> noise(std::size_t(kWidth) * kHeight);
  std::uint32_t state = 987654321;
  for (std::uint32_t& word : noise) word = (state = state * 1664525u + 1013904223u) >> 8;
  const auto encode = [&] {
    TJPEGEncoder encoder(kWidth, kHeight, 100);
    for (int y = 0; y < kHeight; ++y) encoder.Add(&noise[std::size_t(y) * kWidth]);
    return encoder.Finish().size;
  };
  // libjpeg's buffers for this width mapped afresh, not taken from heap
  // space earlier tests left free, so the limit below holds them back.
  ASSERT_EQ(1, mallopt(M_MMAP_THRESHOLD, 64 * 1024));
  malloc_trim(0);
  const long used = VirtualMemoryBytes();
  ASSERT_GT(used, 0);

  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &old));
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(used) + 256 * 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &tight));
  std::string what;
  bool threw = false;
  try {
    encode();
  } catch (const EJPEGError& e) {
    threw = true;
    what = e.what();
  } catch (...) {
    what = "another exception";
  }
  setrlimit(RLIMIT_AS, &old);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's default

  EXPECT_TRUE(threw) << what;
  EXPECT_NE(what.find("Insufficient memory"), std::string::npos) << what;
  // And an encoder works again once memory is back.
  EXPECT_GT(encode(), 0u);
}

TEST(TJPEGEncoder, OutOfMemoryIsAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        EncoderOutOfMemory();
        const bool passed = !::testing::Test::HasFailure();
        std::fflush(stdout);
        std::_Exit(passed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- quality ---------------------------------------------------------------

struct QualityCase {
  int given, meant;
};

void PrintTo(const QualityCase& c, std::ostream* out) { *out << c.given << " as " << c.meant; }

class TJPEGEncoderQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(TJPEGEncoderQuality, IsClampedTo1To100) {
  const Pixels pixels(67, 45);
  const std::string given = EncodeDirectly(pixels, GetParam().given);
  EXPECT_TRUE(given == EncodeDirectly(pixels, GetParam().meant));
  // The comparison tells: other qualities give other streams.
  EXPECT_FALSE(given == EncodeDirectly(pixels, GetParam().meant == 1 ? 2 : 99));
}

const QualityCase kQualities[] = {{0, 1}, {-40, 1}, {200, 100}, {101, 100}};

INSTANTIATE_TEST_SUITE_P(Qualities, TJPEGEncoderQuality, ::testing::ValuesIn(kQualities),
                         [](const auto& info) {
                           const int given = info.param.given;
                           return (given < 0 ? "Minus" + std::to_string(-given) : std::to_string(given)) +
                                  "_as_" + std::to_string(info.param.meant);
                         });

}  // namespace
}  // namespace brisvane::test

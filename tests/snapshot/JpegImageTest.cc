#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include "SnapshotTestSupport.h"
#include "snapshot/Bitmap.h"
#include "snapshot/JpegImage.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

constexpr int kWidth = 67;   // not a multiple of the 16-pixel MCU
constexpr int kHeight = 45;

struct QualityCase {
  int given;      // what SnapshotToJpeg receives
  int reference;  // what cjpeg is asked for
};

std::ostream& operator<<(std::ostream& out, const QualityCase& c) {
  return out << "quality " << c.given << " against cjpeg " << c.reference;
}

class MatchesCjpeg : public ::testing::TestWithParam<QualityCase> {
 protected:
  void SetUp() override {
    cjpeg_ = FindCjpeg();
    if (cjpeg_.empty()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  }
  std::string cjpeg_;
  TempDir dir_;
};

// The whole road: view, source bitmap, stretch, 24-bit copy, encoder, file.
TEST_P(MatchesCjpeg, ByteForByte) {
  const QualityCase& c = GetParam();
  PatternView view;
  const SnapshotResult result = SnapshotToJpeg(&view, dir_ / "ours.jpg", kHeight, kWidth, kHeight,
                                               kWidth, static_cast<std::uint8_t>(c.given));
  ASSERT_TRUE(result.Written()) << result.detail;

  WritePpm(dir_ / "pixels.ppm", kWidth, kHeight, PatternAt);
  ASSERT_TRUE(RunCjpeg(cjpeg_, c.reference, dir_ / "pixels.ppm", dir_ / "cjpeg.jpg"));

  const auto ours = ReadWholeFile(dir_ / "ours.jpg");
  const auto theirs = ReadWholeFile(dir_ / "cjpeg.jpg");
  ASSERT_FALSE(theirs.empty());
  EXPECT_TRUE(ours == theirs) << "ours " << ours.size() << " bytes, cjpeg " << theirs.size();
}

const QualityCase kQualities[] = {{50, 50}, {85, 85}, {100, 100}, {0, 1}, {1, 1}, {101, 100}, {255, 100}};

INSTANTIATE_TEST_SUITE_P(Qualities, MatchesCjpeg, ::testing::ValuesIn(kQualities),
                         [](const auto& info) {
                           return "Q" + std::to_string(info.param.given) + "_as_" +
                                  std::to_string(info.param.reference);
                         });

TEST(TJPEGImage, EncodesBaselineJfifOfThreeComponents) {
  TBitmap bitmap;
  bitmap.SetWidth(kWidth);
  bitmap.SetHeight(kHeight);
  PatternView view;
  view.Draw(bitmap, {0, 0, kWidth, kHeight});
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(100);
  jpeg.Assign(bitmap);
  const TJPEGStream stream = jpeg.Encode();
  const std::vector<unsigned char> bytes(stream.data.get(), stream.data.get() + stream.size);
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

TEST(TJPEGImage, KeepsItsOwnCopy) {
  TBitmap bitmap;
  bitmap.SetWidth(16);
  bitmap.SetHeight(16);
  TJPEGImage jpeg;
  jpeg.Assign(bitmap);
  const TJPEGStream white = jpeg.Encode();
  SetPixel(bitmap, 3, 3, {0, 0, 0});
  bitmap.SetWidth(0);
  const TJPEGStream again = jpeg.Encode();
  ASSERT_EQ(white.size, again.size);
  EXPECT_EQ(0, std::memcmp(white.data.get(), again.data.get(), white.size));
}

TEST(TJPEGImage, EmptyImageIsRefused) {
  TJPEGImage jpeg;
  EXPECT_THROW(jpeg.Encode(), EJPEGEmptyImage);
  TBitmap empty;
  empty.SetWidth(10);
  jpeg.Assign(empty);
  EXPECT_THROW(jpeg.Encode(), EJPEGEmptyImage);
}

// libjpeg's default handler would end the process; ours turns the error
// into an exception with libjpeg's own text. In a process of its own (the
// test run anew): a failed allocation is served from the heap of another
// thread where there is one, and the saves of earlier tests encode on a
// thread, whose heap keeps free space.
void EncoderOutOfMemory() {
  TBitmap bitmap;
  bitmap.SetWidth(32000);  // libjpeg's row buffers for this width are mapped, not taken from the heap
  bitmap.SetHeight(512);
  // Noise: the stream itself then outgrows whatever heap space earlier
  // tests left free, should the row buffers still fit in it.
  auto noise = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, bitmap.Width(), bitmap.Height());
  std::uint32_t state = 987654321;
  for (int y = 0; y < noise->get_height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(noise->get_data() + y * noise->get_stride());
    for (int x = 0; x < noise->get_width(); ++x) row[x] = (state = state * 1664525u + 1013904223u) >> 8;
  }
  noise->mark_dirty();
  bitmap.Paint(noise, {0, 0, bitmap.Width(), bitmap.Height()}, {0, 0, bitmap.Width(), bitmap.Height()});
  TJPEGImage jpeg;
  jpeg.SetCompressionQuality(100);
  jpeg.Assign(bitmap);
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
    jpeg.Encode();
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
  // And the encoder works again once memory is back.
  EXPECT_GT(jpeg.Encode().size, 0u);
}

TEST(TJPEGImage, EncoderOutOfMemoryIsAnError) {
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

}  // namespace
}  // namespace brisvane::test

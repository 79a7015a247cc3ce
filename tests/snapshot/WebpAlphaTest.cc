// WebP, and images that keep what a page leaves unpainted: the WebP
// encoder read back by libwebp's own decoder, PNG with alpha read back by
// libpng, and a drawing whose parts have transparent pixels handed on with
// their alpha, into one WebP, WebP parts or a PNG.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>
#include <webp/decode.h>

#include "SnapshotTestSupport.h"
#include "snapshot/DrawingStream.h"
#include "snapshot/PageParts.h"
#include "snapshot/PngEncoder.h"
#include "snapshot/SnapshotToJpeg.h"
#include "snapshot/WebpEncoder.h"
#include "tests/support/Files.h"
#include "tests/support/ImageRows.h"
#include "tests/support/KeptRows.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

// A decoded WebP, straight RGBA.
struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* At(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

Decoded DecodeWebp(const std::string& bytes) {
  Decoded out;
  std::uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                        &out.width, &out.height);
  if (!pixels) return out;
  out.rgba.assign(pixels, pixels + std::size_t(out.width) * out.height * 4);
  WebPFree(pixels);
  return out;
}

// Rows of `width` words given by `pixel(x, y)` (cairo's native words).
std::string Encode(TWebPEncoder& encoder, const std::function<std::uint32_t(int, int)>& pixel) {
  std::vector<std::uint32_t> row(encoder.Width());
  for (int y = 0; y < encoder.Height(); ++y) {
    for (int x = 0; x < encoder.Width(); ++x) row[x] = pixel(x, y);
    encoder.Add(row.data());
  }
  encoder.Finish();
  return "";
}

std::uint32_t Word(const Rgb& c) { return 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b; }

TEST(WebpEncoder, LosslessGivesBackEveryPixel) {
  std::string bytes;
  TWebPEncoder encoder(86, 52, 85, true, false, [&](const unsigned char* data, std::size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  });
  // The top byte of an RGB24 word is unused: whatever it holds, opaque.
  Encode(encoder, [](int x, int y) { return Word(PatternAt(x, y)) & 0x00FFFFFFu; });
  const Decoded decoded = DecodeWebp(bytes);
  ASSERT_EQ(decoded.width, 86);
  ASSERT_EQ(decoded.height, 52);
  for (int y = 0; y < 52; ++y)
    for (int x = 0; x < 86; ++x) {
      const Rgb want = PatternAt(x, y);
      const std::uint8_t* p = decoded.At(x, y);
      ASSERT_TRUE(p[0] == want.r && p[1] == want.g && p[2] == want.b && p[3] == 255) << x << "," << y;
    }
}

TEST(WebpEncoder, LossyIsNearThePixelsAndSmallerAtALowerQuality) {
  std::string high, low;
  for (auto [quality, out] : {std::pair{95, &high}, std::pair{20, &low}}) {
    TWebPEncoder encoder(86, 52, quality, false, false, [out = out](const unsigned char* data, std::size_t size) {
      out->append(reinterpret_cast<const char*>(data), size);
    });
    Encode(encoder, [](int x, int y) { return Word(PatternAt(x, y)); });
  }
  EXPECT_LT(low.size(), high.size());
  const Decoded decoded = DecodeWebp(high);
  ASSERT_EQ(decoded.width, 86);
  const Rgb want = PatternAt(40, 20);
  EXPECT_NEAR(decoded.At(40, 20)[0], want.r, 24);
  EXPECT_NEAR(decoded.At(40, 20)[1], want.g, 24);
}

TEST(WebpEncoder, PremultipliedAlphaComesOutStraight) {
  std::string bytes;
  TWebPEncoder encoder(4, 1, 85, true, true, [&](const unsigned char* data, std::size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  });
  // Opaque blue, half-covered red (premultiplied 0x80 of 0xFF), nothing,
  // a quarter of white.
  const std::uint32_t row[4] = {0xFF0000FFu, 0x80800000u, 0x00000000u, 0x40404040u};
  encoder.Add(row);
  encoder.Finish();
  const Decoded decoded = DecodeWebp(bytes);
  ASSERT_EQ(decoded.width, 4);
  EXPECT_EQ(std::vector<int>(decoded.At(0, 0), decoded.At(0, 0) + 4), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(std::vector<int>(decoded.At(1, 0), decoded.At(1, 0) + 4), (std::vector<int>{255, 0, 0, 128}));
  EXPECT_EQ(decoded.At(2, 0)[3], 0);
  EXPECT_EQ(std::vector<int>(decoded.At(3, 0), decoded.At(3, 0) + 4), (std::vector<int>{255, 255, 255, 64}));
}

TEST(WebpEncoder, RefusesASideBeyondWebpsLimit) {
  EXPECT_THROW(TWebPEncoder(16384, 10, 85, false, false, nullptr), EWebPError);
  EXPECT_THROW(TWebPEncoder(10, 16384, 85, false, false, nullptr), EWebPError);
  EXPECT_NO_THROW(TWebPEncoder(16383, 1, 85, false, false, nullptr));
}

TEST(WebpEncoder, ASinkThatFailsStopsItWithItsOwnError) {
  TWebPEncoder encoder(40, 40, 85, true, false,
                       [](const unsigned char*, std::size_t) { throw std::runtime_error("the disk is full"); });
  std::vector<std::uint32_t> row(40, 0xFF123456u);
  for (int y = 0; y < 40; ++y) encoder.Add(row.data());
  try {
    encoder.Finish();
    FAIL() << "Finish did not throw";
  } catch (const EWebPError& e) {
    FAIL() << "libwebp's error, not the sink's: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the disk is full");
  }
}

TEST(PngEncoder, WithAlphaWritesStraightRgba) {
  TempDir dir;
  std::string bytes;
  TPNGEncoder encoder(3, 1, [&](const unsigned char* data, std::size_t size) {
    bytes.append(reinterpret_cast<const char*>(data), size);
  }, true);
  const std::uint32_t row[3] = {0xFF00FF00u, 0x80008000u, 0x00000000u};
  encoder.Add(row);
  encoder.Finish();
  WriteWholeFile(dir / "a.png", bytes);
  const RgbaImage png = ReadPngRgba(dir / "a.png");
  ASSERT_TRUE(png.ok) << png.error;
  EXPECT_TRUE(png.fileHasAlpha);
  EXPECT_EQ(std::vector<int>(png.At(0, 0), png.At(0, 0) + 4), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(std::vector<int>(png.At(1, 0), png.At(1, 0) + 4), (std::vector<int>{0, 255, 0, 128}));
  EXPECT_EQ(png.At(2, 0)[3], 0);
}

// Draws, as a view with no background of its own does, a 40 x 20 block of
// opaque red at (10, 10) on nothing, in parts of `partRows` rows; tells a
// canvas of nothing.
class UnpaintedView : public IViewObject {
 public:
  explicit UnpaintedView(int partRows) : partRows_(partRows) {}
  void DrawArea(const TRect& area, IDrawingSink& sink) override {
    sink.Background(0x00000000u);
    for (int top = area.Top; top < area.Bottom; top += partRows_) {
      const int rows = std::min(partRows_, area.Bottom - top);
      auto part = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, area.Width(), rows);
      auto* data = part->get_data();
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < area.Width(); ++x) {
          const int px = area.Left + x, py = top + y;
          const std::uint32_t word = px >= 10 && px < 50 && py >= 10 && py < 30 ? 0xFFFF0000u : 0;
          std::memcpy(data + y * part->get_stride() + 4 * x, &word, 4);
        }
      part->mark_dirty();
      sink.Part(part, {0, top - area.Top, area.Width(), top - area.Top + rows}, top - area.Top + rows);
    }
  }

 private:
  int partRows_;
};

TEST(AlphaDrawing, KeepsWhatThePartsLeaveTransparentAndTheCanvasOfNothing) {
  UnpaintedView view(7);
  KeptRows kept(60);
  DrawInto(view, {0, 0, 60, 40}, 1, kept, true);
  ASSERT_EQ(kept.rows.size(), 40u);
  EXPECT_EQ(kept.rows[20][20], 0xFFFF0000u);
  EXPECT_EQ(kept.rows[5][5], 0u);
  EXPECT_EQ(kept.rows[35][55], 0u);
}

TEST(AlphaDrawing, IntoAWebpInPartsOfAtMostWebpsRows) {
  TempDir dir;
  UnpaintedView view(800);
  const TRect area{0, 0, 60, 20000};
  ImageOutput output;
  output.format = ImageFormat::Webp;
  output.lossless = true;
  output.alpha = true;
  output.partTops = PartTops(view, area, 1, TWebPEncoder::kMaxSide);
  ASSERT_EQ(output.partTops.size(), 2u);
  output.files = {dir / "p-1.webp", dir / "p-2.webp"};
  const SnapshotResult result = SnapshotArea(&view, area, 1, output);
  ASSERT_TRUE(result.Written()) << result.detail;
  const Decoded first = DecodeWebp(ReadWholeFile(dir / "p-1.webp"));
  const Decoded second = DecodeWebp(ReadWholeFile(dir / "p-2.webp"));
  EXPECT_LE(first.height, TWebPEncoder::kMaxSide);
  EXPECT_EQ(first.height + second.height, 20000);
  EXPECT_EQ(std::vector<int>(first.At(20, 20), first.At(20, 20) + 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(first.At(5, 5)[3], 0);
  EXPECT_EQ(second.At(30, 10)[3], 0);
}

TEST(AlphaDrawing, AWebpTallerThanItsLimitInOnePartIsRefusedBeforeDrawing) {
  TempDir dir;
  UnpaintedView view(800);
  ImageOutput output;
  output.format = ImageFormat::Webp;
  output.files = {dir / "tall.webp"};
  const SnapshotResult result = SnapshotArea(&view, {0, 0, 60, 16384}, 1, output);
  EXPECT_EQ(result.failure, SnapshotFailure::TooLarge);
  EXPECT_NE(result.detail.find("WebP's limit of 16383"), std::string::npos) << result.detail;
  EXPECT_FALSE(FileExists(dir / "tall.webp"));
}

TEST(AlphaDrawing, APdfIsNeverDrawn) {
  TempDir dir;
  UnpaintedView view(800);
  ImageOutput output;
  output.format = ImageFormat::Pdf;
  output.files = {dir / "page.pdf"};
  const SnapshotResult result = SnapshotArea(&view, {0, 0, 60, 40}, 1, output);
  EXPECT_FALSE(result.Written());
  EXPECT_FALSE(FileExists(dir / "page.pdf"));
}

}  // namespace
}  // namespace brisvane::test

#include "snapshot/SnapshotToJpeg.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "snapshot/Bitmap.h"
#include "snapshot/JpegImage.h"
#include "snapshot/PixelMemory.h"
#include "snapshot/ReplaceFile.h"
#include "snapshot/WriteAll.h"

namespace brisvane {

namespace {

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

std::uint64_t BitmapBytes(int width, int height) {
  return std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// A size that could never be written, told before anything is drawn.
SnapshotResult CheckSizes(int sourceHeight, int sourceWidth, int targetHeight, int targetWidth) {
  if (sourceHeight <= 0 || sourceWidth <= 0 || targetHeight <= 0 || targetWidth <= 0)
    return {SnapshotFailure::ZeroSize, "an image of " + Size(targetWidth, targetHeight) +
                                           " pixels from " + Size(sourceWidth, sourceHeight) +
                                           " has nothing to write"};
  for (const auto& [width, height] : {std::pair{sourceWidth, sourceHeight}, std::pair{targetWidth, targetHeight}})
    if (width > TJPEGImage::kMaxSide || height > TJPEGImage::kMaxSide)
      return {SnapshotFailure::TooLarge, "an image of " + Size(width, height) +
                                             " pixels is beyond JPEG's limit of " +
                                             std::to_string(TJPEGImage::kMaxSide) + " pixels a side"};
  // The source's pixels, and the target's unless it shares them.
  const bool same = sourceHeight == targetHeight && sourceWidth == targetWidth;
  const std::uint64_t needed =
      BitmapBytes(sourceWidth, sourceHeight) + (same ? 0 : BitmapBytes(targetWidth, targetHeight));
  const std::uint64_t available = AvailableMemoryBytes();
  if (needed > available)
    return {SnapshotFailure::TooLarge, "not enough memory for an image of " +
                                           Size(targetWidth, targetHeight) + " pixels: " +
                                           std::to_string(needed >> 20) + " MB needed, " +
                                           std::to_string(available >> 20) + " MB to be had"};
  return {};
}

// Encodes the source's rows while the browser is still drawing the ones
// below: the engine renders its next part meanwhile, so the encoding takes
// little time of its own. Only where the image is the source's own pixels
// (a stretch to the same size). Whatever goes wrong here only stops the
// following: the image is then encoded from the start once drawn, and a
// failure is told from there.
class DrawingFollower {
 public:
  DrawingFollower(TBitmap& source, std::uint8_t quality) : source_(source) {
    try {
      encoder_ = std::make_unique<TJPEGEncoder>(source.Width(), source.Height(), quality);
    } catch (const std::exception&) {
      return;
    }
    source_.SetOnProgress([this](int rows) { Follow(rows); });
  }
  ~DrawingFollower() { source_.SetOnProgress(nullptr); }
  DrawingFollower(const DrawingFollower&) = delete;
  DrawingFollower& operator=(const DrawingFollower&) = delete;

  // The stream of the whole source as drawn, null when the following
  // stopped. `image` holds the same pixels as the source.
  std::unique_ptr<TJPEGEncoder> Finish(const TBitmap& image) {
    source_.SetOnProgress(nullptr);
    if (encoder_) Follow(image, encoder_->Height());
    return std::move(encoder_);
  }

 private:
  void Follow(int rows) { Follow(source_, rows); }
  void Follow(const TBitmap& bitmap, int rows) {
    if (!encoder_) return;
    try {
      for (int y = encoder_->Rows(); y < std::min(rows, encoder_->Height()); ++y)
        encoder_->Add(bitmap.ScanLine(y));
    } catch (const std::exception&) {
      encoder_.reset();
    }
  }

  TBitmap& source_;
  std::unique_ptr<TJPEGEncoder> encoder_;
};

// Draws, stretches and encodes, then hands the stream to `write`; each
// failure is the result of the step it came from.
SnapshotResult Snapshot(IViewObject* browser, int sourceHeight, int sourceWidth, int targetHeight,
                        int targetWidth, std::uint8_t quality,
                        const std::function<void(const TJPEGStream&)>& write) {
  // What an unexpected error means depends on the step it came from.
  SnapshotFailure step = SnapshotFailure::TooLarge;
  try {
    TBitmap source;
    TBitmap target;
    TJPEGImage jpeg;

    if (!browser) return {SnapshotFailure::NoSource, "nothing written"};
    SnapshotResult refused = CheckSizes(sourceHeight, sourceWidth, targetHeight, targetWidth);
    if (!refused.Written()) return refused;

    // 1. The source bitmap, its memory taken now: a shortage is a size
    //    that cannot be had, not a failed drawing.
    const TRect sourceRect{0, 0, sourceWidth, sourceHeight};
    source.SetWidth(sourceWidth);
    source.SetHeight(sourceHeight);
    source.Reserve();

    // 2. The page, drawn by the browser; at equal sizes encoded as it is drawn.
    std::optional<DrawingFollower> follower;
    if (sourceHeight == targetHeight && sourceWidth == targetWidth) follower.emplace(source, quality);
    step = SnapshotFailure::DrawFailed;
    browser->Draw(source, sourceRect);

    // 3. The target: at equal sizes the source's own pixels.
    step = SnapshotFailure::TooLarge;
    target.SetPixelFormat(TBitmap::PixelFormat::Bit32);
    const TRect targetRect{0, 0, targetWidth, targetHeight};
    target.SetHeight(targetHeight);
    target.SetWidth(targetWidth);
    target.StretchDraw(targetRect, source);

    // 4. The image keeps the target's pixels as they are.
    jpeg.SetCompressionQuality(quality);
    jpeg.Assign(target);

    // 5. Encoding, then the stream written out.
    step = SnapshotFailure::EncoderError;
    std::unique_ptr<TJPEGEncoder> followed = follower ? follower->Finish(target) : nullptr;
    const TJPEGStream stream = followed ? followed->Finish() : jpeg.Encode();
    step = SnapshotFailure::WriteFailed;
    write(stream);
    return {};
  } catch (const EBitmapTooLarge& e) {
    return {SnapshotFailure::TooLarge, e.what()};
  } catch (const EJPEGEmptyImage& e) {
    return {SnapshotFailure::ZeroSize, e.what()};
  } catch (const EJPEGError& e) {
    return {SnapshotFailure::EncoderError, e.what()};
  } catch (const EFileWriteError& e) {
    return {SnapshotFailure::WriteFailed, e.what()};
  } catch (const std::bad_alloc&) {
    if (step == SnapshotFailure::DrawFailed) return {step, "not enough memory to draw the page"};
    if (step == SnapshotFailure::EncoderError) return {step, "not enough memory to encode the image"};
    return {SnapshotFailure::TooLarge, "not enough memory for an image of " +
                                           Size(targetWidth, targetHeight) + " pixels"};
  } catch (const std::exception& e) {
    return {step, e.what()};
  } catch (...) {
    return {step, "an unknown error"};
  }
}

}  // namespace

SnapshotResult SnapshotToJpeg(IViewObject* browser, const std::string& fileName,
                              int sourceHeight, int sourceWidth,
                              int targetHeight, int targetWidth,
                              std::uint8_t quality) {
  return Snapshot(browser, sourceHeight, sourceWidth, targetHeight, targetWidth, quality,
                  [&](const TJPEGStream& stream) { ReplaceFile(fileName, stream.data.get(), stream.size); });
}

SnapshotResult SnapshotToJpegFd(IViewObject* browser, int fd, const std::string& name,
                                int sourceHeight, int sourceWidth,
                                int targetHeight, int targetWidth,
                                std::uint8_t quality) {
  return Snapshot(browser, sourceHeight, sourceWidth, targetHeight, targetWidth, quality,
                  [&](const TJPEGStream& stream) { WriteAll(fd, stream.data.get(), stream.size, name); });
}

}  // namespace brisvane

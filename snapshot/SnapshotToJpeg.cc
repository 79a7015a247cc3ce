#include "snapshot/SnapshotToJpeg.h"

#include <new>

#include "snapshot/Bitmap.h"
#include "snapshot/JpegImage.h"
#include "snapshot/ReplaceFile.h"

namespace brisvane {

SnapshotResult SnapshotToJpeg(IViewObject* browser, const std::string& fileName,
                              int sourceHeight, int sourceWidth,
                              int targetHeight, int targetWidth,
                              std::uint8_t quality) {
  // What an unexpected error means depends on the step it came from.
  SnapshotFailure step = SnapshotFailure::TooLarge;
  try {
    TBitmap source;
    TBitmap target;
    TJPEGImage jpeg;

    if (!browser) return {SnapshotFailure::NoSource, "nothing written"};
    if (sourceHeight <= 0 || sourceWidth <= 0 || targetHeight <= 0 || targetWidth <= 0)
      return {SnapshotFailure::ZeroSize,
              "an image of " + std::to_string(targetWidth) + " x " + std::to_string(targetHeight) +
                  " pixels from " + std::to_string(sourceWidth) + " x " +
                  std::to_string(sourceHeight) + " has nothing to write"};

    const TRect sourceRect{0, 0, sourceWidth, sourceHeight};
    source.SetWidth(sourceWidth);
    source.SetHeight(sourceHeight);

    step = SnapshotFailure::DrawFailed;
    browser->Draw(source, sourceRect);

    step = SnapshotFailure::TooLarge;
    target.SetPixelFormat(TBitmap::PixelFormat::Bit32);
    const TRect targetRect{0, 0, targetWidth, targetHeight};
    target.SetHeight(targetHeight);
    target.SetWidth(targetWidth);
    target.StretchDraw(targetRect, source);

    jpeg.SetCompressionQuality(quality);
    jpeg.Assign(target);

    step = SnapshotFailure::EncoderError;
    jpeg.SaveToFile(fileName);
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
    return {SnapshotFailure::TooLarge, "not enough memory for an image of " +
                                           std::to_string(targetWidth) + " x " +
                                           std::to_string(targetHeight) + " pixels"};
  } catch (const std::exception& e) {
    return {step, e.what()};
  } catch (...) {
    return {step, "an unknown error"};
  }
}

}  // namespace brisvane

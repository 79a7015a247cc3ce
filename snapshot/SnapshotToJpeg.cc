#include "snapshot/SnapshotToJpeg.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include "snapshot/Bitmap.h"
#include "snapshot/DrawingStream.h"
#include "snapshot/JpegEncoder.h"
#include "snapshot/PixelMemory.h"
#include "snapshot/PngEncoder.h"
#include "snapshot/ReplaceFile.h"
#include "snapshot/RowThread.h"
#include "snapshot/WriteAll.h"

namespace brisvane {

namespace {

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

SnapshotResult NothingToWrite(int width, int height, const std::string& from = "") {
  return {SnapshotFailure::ZeroSize,
          "an image of " + Size(width, height) + " pixels" + from + " has nothing to write"};
}

SnapshotResult BeyondJpeg(int width, int height) {
  return {SnapshotFailure::TooLarge, "an image of " + Size(width, height) +
                                         " pixels is beyond JPEG's limit of " +
                                         std::to_string(TJPEGEncoder::kMaxSide) + " pixels a side"};
}

SnapshotResult NotEnoughMemory(int width, int height, std::uint64_t needed) {
  const std::uint64_t available = AvailableMemoryBytes();
  if (needed <= available) return {};
  return {SnapshotFailure::TooLarge, "not enough memory for an image of " + Size(width, height) +
                                         " pixels: " + std::to_string(needed >> 20) + " MB needed, " +
                                         std::to_string(available >> 20) + " MB to be had"};
}

// Sizes that could never be written, told before anything is drawn: the
// page is drawn at its own size only, never stretched to another.
SnapshotResult CheckSizes(int sourceHeight, int sourceWidth, int targetHeight, int targetWidth) {
  if (sourceHeight <= 0 || sourceWidth <= 0 || targetHeight <= 0 || targetWidth <= 0)
    return NothingToWrite(targetWidth, targetHeight, " from " + Size(sourceWidth, sourceHeight));
  for (const auto& [width, height] : {std::pair{sourceWidth, sourceHeight}, std::pair{targetWidth, targetHeight}})
    if (width > TJPEGEncoder::kMaxSide || height > TJPEGEncoder::kMaxSide) return BeyondJpeg(width, height);
  if (sourceHeight != targetHeight || sourceWidth != targetWidth)
    return {SnapshotFailure::DrawFailed, "an image of " + Size(sourceWidth, sourceHeight) +
                                             " pixels is not stretched to " + Size(targetWidth, targetHeight) +
                                             ": a page is drawn at its own size"};
  return {};
}

// What an unexpected error means depends on the step it came from; the
// library's and the file's own errors say what they are wherever they come.
template <typename Steps>
SnapshotResult Guarded(SnapshotFailure& step, int width, int height, Steps steps) {
  try {
    steps();
    return {};
  } catch (const EBitmapTooLarge& e) {
    return {SnapshotFailure::TooLarge, e.what()};
  } catch (const EJPEGError& e) {
    return {SnapshotFailure::EncoderError, e.what()};
  } catch (const EPNGError& e) {
    return {SnapshotFailure::PngError, e.what()};
  } catch (const EFileWriteError& e) {
    return {SnapshotFailure::WriteFailed, e.what()};
  } catch (const std::bad_alloc&) {
    if (step == SnapshotFailure::DrawFailed) return {step, "not enough memory to draw the page"};
    if (step == SnapshotFailure::EncoderError) return {step, "not enough memory to encode the image"};
    return {SnapshotFailure::TooLarge, "not enough memory for an image of " + Size(width, height) + " pixels"};
  } catch (const std::exception& e) {
    return {step, e.what()};
  } catch (...) {
    return {step, "an unknown error"};
  }
}

// Hands the rows on to one JPEG encoder a part, each starting where its
// part's first row comes.
class PartedJpeg : public IRowWriter {
 public:
  PartedJpeg(int width, int height, std::vector<int> tops, std::uint8_t quality, std::vector<ByteSink> sinks)
      : width_(width), height_(height), tops_(std::move(tops)), quality_(quality), sinks_(std::move(sinks)) {}

  void Add(const void* row) override {
    if (!encoder_ || encoder_->Rows() == encoder_->Height()) Next();
    encoder_->Add(row);
  }
  void Finish() {
    if (!encoder_ || part_ != tops_.size()) throw std::logic_error("the image's rows are not all in");
    encoder_->Finish();
  }

 private:
  void Next() {
    if (encoder_) encoder_->Finish();
    if (part_ >= tops_.size()) throw std::logic_error("more rows than the image has");
    const int bottom = part_ + 1 < tops_.size() ? tops_[part_ + 1] : height_;
    encoder_ = std::make_unique<TJPEGEncoder>(width_, bottom - tops_[part_], quality_, sinks_[part_]);
    ++part_;
  }

  int width_, height_;
  std::vector<int> tops_;
  std::uint8_t quality_;
  std::vector<ByteSink> sinks_;
  std::size_t part_ = 0;
  std::unique_ptr<TJPEGEncoder> encoder_;
};

// Parts' first rows that make parts JPEG can hold, from 0 to the bottom.
bool PartsFit(const std::vector<int>& tops, int height) {
  if (tops.empty() || tops.front() != 0) return false;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const int bottom = i + 1 < tops.size() ? tops[i + 1] : height;
    if (bottom <= tops[i] || bottom - tops[i] > TJPEGEncoder::kMaxSide) return false;
  }
  return true;
}

// The image an area makes: its size in pixels and where each JPEG part
// starts.
struct Image {
  int width = 0, height = 0;
  std::vector<int> tops;
};

// Why `output` of `area` at `scale` could never be written, told before
// anything is drawn; else the image it makes.
SnapshotResult Refused(IViewObject* view, const TRect& area, int scale, const ImageOutput& output, Image& image) {
  if (!view) return {SnapshotFailure::NoSource, "nothing written"};
  if (area.Width() <= 0 || area.Height() <= 0) return NothingToWrite(area.Width(), area.Height());
  const std::int64_t wide = std::int64_t{area.Width()} * scale;
  const std::int64_t high = std::int64_t{area.Height()} * scale;
  const int width = image.width = static_cast<int>(std::min<std::int64_t>(wide, INT32_MAX));
  const int height = image.height = static_cast<int>(std::min<std::int64_t>(high, INT32_MAX));
  if (wide > TBitmap::kMaxSide || high > INT32_MAX)
    return {SnapshotFailure::TooLarge, "an image of " + Size(width, height) + " pixels is beyond the limit of " +
                                           std::to_string(TBitmap::kMaxSide) + " pixels wide"};
  const bool jpeg = output.format == ImageFormat::Jpeg;
  image.tops = output.partTops.empty() ? std::vector<int>{0} : output.partTops;
  if (jpeg && !PartsFit(image.tops, height)) {
    if (image.tops.size() == 1) return BeyondJpeg(width, height);
    return {SnapshotFailure::TooLarge, "parts of an image of " + Size(width, height) +
                                           " pixels that JPEG cannot hold"};
  }
  const std::size_t files = jpeg ? image.tops.size() : 1;
  if (output.fd < 0 && output.files.size() != files)
    return {SnapshotFailure::WriteFailed, "no file name for each part of the image"};
  if (output.fd >= 0 && files != 1)
    return {SnapshotFailure::WriteFailed, "parts of an image cannot go to " + output.name};
  return NotEnoughMemory(width, height, StreamingBytes(area.Width(), scale));
}

}  // namespace

SnapshotResult SnapshotArea(IViewObject* view, const TRect& area, int scale, const ImageOutput& output) {
  scale = std::max(1, scale);
  Image image;
  if (SnapshotResult refused = Refused(view, area, scale, output, image); !refused.Written()) return refused;
  const int width = image.width, height = image.height;
  const bool jpeg = output.format == ImageFormat::Jpeg;

  SnapshotFailure step = SnapshotFailure::WriteFailed;
  return Guarded(step, width, height, [&] {
    // 1. The new files, each beside the one it replaces: a name that cannot
    //    be written is told before anything is drawn.
    std::vector<std::unique_ptr<TNewFile>> newFiles;
    std::vector<ByteSink> sinks;
    if (output.fd < 0) {
      for (const std::string& name : output.files) {
        newFiles.push_back(std::make_unique<TNewFile>(name));
        TNewFile* file = newFiles.back().get();
        sinks.push_back([file](const unsigned char* data, std::size_t size) { file->Write(data, size); });
      }
    }

    // 2. The area drawn, its rows encoded and written as they come, on a
    //    thread of their own while the engine draws the next parts.
    step = SnapshotFailure::EncoderError;
    const auto drawInto = [&](IRowWriter& rows) {
      TRowThread thread(rows, std::size_t{4} * static_cast<std::size_t>(width));
      DrawInto(*view, area, scale, thread);
      thread.Finish();
    };
    if (jpeg && output.fd >= 0) {
      // Whole before the first byte goes out: a reader of a pipe gets a
      // complete image or nothing.
      TJPEGEncoder encoder(width, height, output.quality);
      step = SnapshotFailure::DrawFailed;
      drawInto(encoder);
      step = SnapshotFailure::EncoderError;
      const TJPEGStream stream = encoder.Finish();
      step = SnapshotFailure::WriteFailed;
      WriteAll(output.fd, stream.data.get(), stream.size, output.name);
      return;
    }
    if (jpeg) {
      PartedJpeg parts(width, height, image.tops, output.quality, sinks);
      step = SnapshotFailure::DrawFailed;
      drawInto(parts);
      step = SnapshotFailure::EncoderError;
      parts.Finish();
    } else {
      const int fd = output.fd;
      const std::string name = output.name;
      TPNGEncoder png(width, height,
                      fd >= 0 ? ByteSink([fd, name](const unsigned char* data, std::size_t size) {
                        WriteAll(fd, data, size, name);
                      })
                              : sinks.front());
      step = SnapshotFailure::DrawFailed;
      drawInto(png);
      step = SnapshotFailure::EncoderError;
      png.Finish();
    }

    // 3. Every file complete on disk first, then all put in place as one.
    step = SnapshotFailure::WriteFailed;
    std::vector<TNewFile*> files;
    for (auto& file : newFiles) files.push_back(file.get());
    if (!files.empty()) TNewFile::CommitAll(files, output.removed);
  });
}

namespace {

// The whole of `browser` as laid out now, streamed to `output`.
SnapshotResult Snapshot(IViewObject* browser, int sourceHeight, int sourceWidth, int targetHeight,
                        int targetWidth, std::uint8_t quality, ImageOutput output) {
  if (!browser) return {SnapshotFailure::NoSource, "nothing written"};
  if (SnapshotResult refused = CheckSizes(sourceHeight, sourceWidth, targetHeight, targetWidth);
      !refused.Written())
    return refused;
  output.quality = quality;
  return SnapshotArea(browser, {0, 0, sourceWidth, sourceHeight}, 1, output);
}

}  // namespace

SnapshotResult SnapshotToJpeg(IViewObject* browser, const std::string& fileName,
                              int sourceHeight, int sourceWidth,
                              int targetHeight, int targetWidth,
                              std::uint8_t quality) {
  ImageOutput output;
  output.files = {fileName};
  return Snapshot(browser, sourceHeight, sourceWidth, targetHeight, targetWidth, quality, output);
}

SnapshotResult SnapshotToJpegFd(IViewObject* browser, int fd, const std::string& name,
                                int sourceHeight, int sourceWidth,
                                int targetHeight, int targetWidth,
                                std::uint8_t quality) {
  ImageOutput output;
  output.fd = fd;
  output.name = name;
  return Snapshot(browser, sourceHeight, sourceWidth, targetHeight, targetWidth, quality, output);
}

}  // namespace brisvane

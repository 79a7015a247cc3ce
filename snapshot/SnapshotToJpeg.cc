#include "snapshot/SnapshotToJpeg.h"

#include <algorithm>
#include <cstdint>
#include <deque>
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
#include "snapshot/WebpEncoder.h"
#include "snapshot/WriteAll.h"

namespace brisvane {

namespace {

std::string Size(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

SnapshotResult NothingToWrite(int width, int height, const std::string& from = "") {
  return {SnapshotFailure::ZeroSize,
          "an image of " + Size(width, height) + " pixels" + from + " has nothing to write"};
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return "JPEG";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Webp: return "WebP";
    case ImageFormat::Pdf: return "PDF";
  }
  return "the format";
}

SnapshotResult Beyond(ImageFormat format, int width, int height) {
  return {SnapshotFailure::TooLarge, "an image of " + Size(width, height) + " pixels is beyond " +
                                         FormatName(format) + "'s limit of " +
                                         std::to_string(MaxImageSide(format)) + " pixels a side"};
}

SnapshotResult BeyondJpeg(int width, int height) { return Beyond(ImageFormat::Jpeg, width, height); }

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
  } catch (const EWebPError& e) {
    return {SnapshotFailure::EncoderError, e.what()};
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

// One part's encoder: its rows, then its end.
class PartEncoder : public IRowWriter {
 public:
  virtual int Rows() const = 0;
  virtual int Height() const = 0;
  virtual void Finish() = 0;
};

class JpegPart : public PartEncoder {
 public:
  JpegPart(int width, int height, std::uint8_t quality, ByteSink out) : encoder_(width, height, quality, std::move(out)) {}
  void Add(const void* row) override { encoder_.Add(row); }
  int Rows() const override { return encoder_.Rows(); }
  int Height() const override { return encoder_.Height(); }
  void Finish() override { encoder_.Finish(); }

 private:
  TJPEGEncoder encoder_;
};

class WebpPart : public PartEncoder {
 public:
  WebpPart(int width, int height, const ImageOutput& output, ByteSink out)
      : encoder_(width, height, output.quality, output.lossless, output.alpha, std::move(out)) {}
  void Add(const void* row) override { encoder_.Add(row); }
  int Rows() const override { return encoder_.Rows(); }
  int Height() const override { return encoder_.Height(); }
  void Finish() override { encoder_.Finish(); }

 private:
  TWebPEncoder encoder_;
};

// Hands the rows on to one encoder a part, each starting where its part's
// first row comes, each on a thread of its own; each part's encoder is made
// when its first row comes. A part's rows may wait for its encoder up to
// `backlog` bytes (a few MB for the last part): once a part is drawn, its
// encoder works off what waits while the next one's encodes the next
// part's rows as they come, on another processor, so that a drawing faster
// than one encoder is not held to its pace. At most two parts are being
// encoded at once; the older one is finished before a third starts.
class PartedImage : public IRowWriter {
 public:
  PartedImage(int width, int height, std::vector<int> tops, const ImageOutput& output, std::vector<ByteSink> sinks,
              std::size_t backlog)
      : width_(width), height_(height), tops_(std::move(tops)), output_(output), sinks_(std::move(sinks)),
        backlog_(backlog) {}

  void Add(const void* row) override {
    if (encoding_.empty() || encoding_.back().given == encoding_.back().encoder->Height()) Next();
    encoding_.back().thread->Add(row);
    ++encoding_.back().given;
  }
  void Finish() {
    if (part_ != tops_.size() || encoding_.empty() || encoding_.back().given != encoding_.back().encoder->Height())
      throw std::logic_error("the image's rows are not all in");
    while (!encoding_.empty()) FinishOldest();
  }

  // What the parts' rows may take while they wait, at most.
  static std::size_t Bytes(std::size_t rowBytes, std::size_t backlog) {
    return kEncodingAtOnce * TRowThread::Bytes(rowBytes, backlog);
  }

 private:
  static constexpr std::size_t kEncodingAtOnce = 2;
  struct Part {
    std::unique_ptr<PartEncoder> encoder;
    std::unique_ptr<TRowThread> thread;  // ended before its encoder goes
    int given = 0;                       // rows handed to its thread
  };

  void Next() {
    if (part_ >= tops_.size()) throw std::logic_error("more rows than the image has");
    // An older part's picture goes before the next one's is made.
    if (encoding_.size() >= kEncodingAtOnce) FinishOldest();
    const bool last = part_ + 1 == tops_.size();
    const int bottom = last ? height_ : tops_[part_ + 1];
    const int rows = bottom - tops_[part_];
    Part part;
    if (output_.format == ImageFormat::Webp)
      part.encoder = std::make_unique<WebpPart>(width_, rows, output_, sinks_[part_]);
    else
      part.encoder = std::make_unique<JpegPart>(width_, rows, output_.quality, sinks_[part_]);
    part.thread = std::make_unique<TRowThread>(*part.encoder, std::size_t{4} * static_cast<std::size_t>(width_),
                                               last ? TRowThread::kAheadBytes : backlog_);
    encoding_.push_back(std::move(part));
    ++part_;
  }
  void FinishOldest() {
    Part& oldest = encoding_.front();
    oldest.thread->Finish();
    oldest.thread.reset();
    oldest.encoder->Finish();
    encoding_.pop_front();
  }

  int width_, height_;
  std::vector<int> tops_;
  const ImageOutput& output_;
  std::vector<ByteSink> sinks_;
  std::size_t backlog_;
  std::size_t part_ = 0;  // the next part to start
  std::deque<Part> encoding_;
};

// What a part of an image in parts may keep waiting for its encoder:
// enough for the next part's encoder to start while it works off the
// rest, a little of what the machine has.
std::size_t PartBacklog() {
  return static_cast<std::size_t>(std::min<std::uint64_t>(128ull << 20, AvailableMemoryBytes() / 16));
}

// The rows of the tallest part, where `tops` are parts' first rows that
// make parts of at most `maxRows` from 0 to the bottom; else 0.
int PartsFit(const std::vector<int>& tops, int height, int maxRows) {
  if (tops.empty() || tops.front() != 0) return 0;
  int tallest = 0;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const int bottom = i + 1 < tops.size() ? tops[i + 1] : height;
    if (bottom <= tops[i] || bottom - tops[i] > maxRows) return 0;
    tallest = std::max(tallest, bottom - tops[i]);
  }
  return tallest;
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
  if (output.format == ImageFormat::Pdf)
    return {SnapshotFailure::EncoderError, "a PDF is printed by the web engine, not drawn"};
  const bool parted = output.format != ImageFormat::Png;
  const int maxSide = MaxImageSide(output.format);
  if (width > maxSide) return Beyond(output.format, width, height);
  image.tops = output.partTops.empty() || !parted ? std::vector<int>{0} : output.partTops;
  const int tallest = parted ? PartsFit(image.tops, height, maxSide) : height;
  if (tallest == 0) {
    if (image.tops.size() == 1) return Beyond(output.format, width, height);
    return {SnapshotFailure::TooLarge, "parts of an image of " + Size(width, height) + " pixels that " +
                                           FormatName(output.format) + " cannot hold"};
  }
  const std::size_t files = image.tops.size();
  if (output.fd < 0 && output.files.size() != files)
    return {SnapshotFailure::WriteFailed, "no file name for each part of the image"};
  if (output.fd >= 0 && files != 1)
    return {SnapshotFailure::WriteFailed, "parts of an image cannot go to " + output.name};
  std::uint64_t needed = StreamingBytes(area.Width(), scale);
  if (image.tops.size() > 1)
    needed += PartedImage::Bytes(std::size_t{4} * static_cast<std::size_t>(width), PartBacklog());
  if (output.format == ImageFormat::Webp) needed += TWebPEncoder::MemoryBytes(width, tallest, output.lossless);
  return NotEnoughMemory(width, height, needed);
}

// Step 2 of SnapshotArea: `area` of `view` drawn into the encoder `output`
// asks for, whose bytes go to `sinks` (one a part) or to its descriptor;
// `step` is set to what is under way.
void DrawAndEncode(IViewObject& view, const TRect& area, int scale, const ImageOutput& output,
                   const Image& image, const std::vector<ByteSink>& sinks, SnapshotFailure& step) {
  const int width = image.width, height = image.height;
  const bool parted = output.format != ImageFormat::Png;
  step = SnapshotFailure::EncoderError;
  const bool alpha = output.alpha && output.format != ImageFormat::Jpeg;
  const auto drawInto = [&](IRowWriter& rows) {
    TRowThread thread(rows, std::size_t{4} * static_cast<std::size_t>(width));
    DrawInto(view, area, scale, thread, alpha);
    thread.Finish();
  };
  if (output.format == ImageFormat::Jpeg && output.fd >= 0) {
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
  if (output.format == ImageFormat::Webp && output.fd >= 0) {
    // The same: the stream is kept until it is whole.
    std::vector<unsigned char> stream;
    TWebPEncoder encoder(width, height, output.quality, output.lossless, alpha,
                         [&stream](const unsigned char* data, std::size_t size) {
                           stream.insert(stream.end(), data, data + size);
                         });
    step = SnapshotFailure::DrawFailed;
    drawInto(encoder);
    step = SnapshotFailure::EncoderError;
    encoder.Finish();
    step = SnapshotFailure::WriteFailed;
    WriteAll(output.fd, stream.data(), stream.size(), output.name);
    return;
  }
  if (parted) {
    // Each part's rows go to its own encoder's thread as they come.
    PartedImage parts(width, height, image.tops, output, sinks, PartBacklog());
    step = SnapshotFailure::DrawFailed;
    DrawInto(view, area, scale, parts, alpha);
    step = SnapshotFailure::EncoderError;
    parts.Finish();
  } else {
    const int fd = output.fd;
    const std::string name = output.name;
    TPNGEncoder png(width, height,
                    fd >= 0 ? ByteSink([fd, name](const unsigned char* data, std::size_t size) {
                      WriteAll(fd, data, size, name);
                    })
                            : sinks.front(),
                    alpha);
    step = SnapshotFailure::DrawFailed;
    drawInto(png);
    step = SnapshotFailure::EncoderError;
    png.Finish();
  }
}

}  // namespace

int MaxImageSide(ImageFormat format) {
  switch (format) {
    case ImageFormat::Jpeg: return TJPEGEncoder::kMaxSide;
    case ImageFormat::Webp: return TWebPEncoder::kMaxSide;
    case ImageFormat::Png:
    case ImageFormat::Pdf: break;
  }
  return INT32_MAX;
}

SnapshotResult SnapshotArea(IViewObject* view, const TRect& area, int scale, const ImageOutput& output) {
  scale = std::max(1, scale);
  Image image;
  if (SnapshotResult refused = Refused(view, area, scale, output, image); !refused.Written()) return refused;

  SnapshotFailure step = SnapshotFailure::WriteFailed;
  return Guarded(step, image.width, image.height, [&] {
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
    DrawAndEncode(*view, area, scale, output, image, sinks, step);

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

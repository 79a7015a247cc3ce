#include "snapshot/JpegImage.h"

#include "snapshot/PixelStore.h"
#include "snapshot/ReplaceFile.h"

namespace brisvane {

void TJPEGImage::Assign(const TBitmap& bitmap) {
  pixels_ = bitmap.Share();
  width_ = pixels_ ? pixels_->Width() : 0;
  height_ = pixels_ ? pixels_->Height() : 0;
}

TJPEGStream TJPEGImage::Encode() const {
  if (width_ <= 0 || height_ <= 0 || !pixels_)
    throw EJPEGEmptyImage("an image of " + std::to_string(width_) + " x " +
                          std::to_string(height_) + " pixels has nothing to encode");
  TJPEGEncoder encoder(width_, height_, quality_);
  for (int y = 0; y < height_; ++y) encoder.Add(pixels_->Row(y));
  return encoder.Finish();
}

void TJPEGImage::SaveToFile(const std::string& fileName) const {
  const TJPEGStream stream = Encode();
  ReplaceFile(fileName, stream.data.get(), stream.size);
}

}  // namespace brisvane

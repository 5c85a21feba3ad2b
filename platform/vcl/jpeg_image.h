// JPEG images of the class library on libjpeg-turbo: frames are encoded straight from their
// BGR or BGRX rows; decoding serves the pictures the program shows. libjpeg failures become
// EJPEG exceptions, never an ended process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/exceptions.h"
#include "platform/win/pixel_view.h"

namespace vcl {

class EJPEG : public Exception {
 public:
  explicit EJPEG(const std::string& msg) : Exception(msg) {}
};

enum TJPEGPerformance { jpBestQuality, jpBestSpeed };

struct JPEGSettings {
  int quality = 90;           // clamped to 1..100 where it is used
  bool progressive = false;
  TJPEGPerformance performance = jpBestQuality;  // accurate or fast DCT
};

// Encodes the picture into out (resized to the encoded length; its capacity is reused).
// Raises EJPEG when libjpeg fails or the view is not a picture.
void EncodeJPEG(const win::PixelView& picture, const JPEGSettings& settings, std::vector<uint8_t>& out);

// A decoded picture: 24-bit BGR rows, top row first, rows padded to four bytes.
struct DecodedPicture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> bits;
  win::PixelView View() {
    return win::PixelView{bits.data(), width, height, stride, 24, false};
  }
};
// Raises EJPEG for data that is no JPEG picture or is damaged.
DecodedPicture DecodeJPEG(const uint8_t* data, size_t length);

class TJPEGImage : public TPersistent {
 public:
  std::string ClassName() const override { return "TJPEGImage"; }
  // From a TBitmap: its DIB section's rows are encoded as they are, without a copy (the
  // image keeps the pixels alive); anything else as the class library assigns it.
  void Assign(const TPersistent& source) override;

  // Takes the picture to compress. With an owner the pixels are only referenced and the
  // owner keeps them alive; without one they are copied.
  void AssignPixels(const win::PixelView& picture, std::shared_ptr<const void> owner = nullptr);

  int CompressionQuality() const { return settings_.quality; }
  void SetCompressionQuality(int q) { settings_.quality = q; data_.clear(); }
  bool ProgressiveEncoding() const { return settings_.progressive; }
  void SetProgressiveEncoding(bool v) { settings_.progressive = v; data_.clear(); }
  // Decode side only: how a viewer shows the picture while it loads.
  bool ProgressiveDisplay() const { return progressiveDisplay_; }
  void SetProgressiveDisplay(bool v) { progressiveDisplay_ = v; }
  TJPEGPerformance Performance() const { return settings_.performance; }
  void SetPerformance(TJPEGPerformance v) { settings_.performance = v; data_.clear(); }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0; }

  // Encodes the assigned picture when that has not happened since the last change.
  void Compress();
  // The JPEG data (compressed on demand).
  const std::vector<uint8_t>& Data();
  // Raises EFCreateError or EWriteError when the file cannot be written.
  void SaveToFile(const std::string& fileName);

  // Keeps the data and reads the picture's size; EJPEG for damaged data.
  void LoadFromBytes(const uint8_t* data, size_t length);
  // EFOpenError when the file cannot be read.
  void LoadFromFile(const std::string& fileName);
  // The picture of loaded or compressed data.
  DecodedPicture Decode();

 private:
  JPEGSettings settings_;
  bool progressiveDisplay_ = false;
  win::PixelView source_{};
  std::shared_ptr<const void> sourceOwner_;
  std::vector<uint8_t> sourceCopy_;
  std::vector<uint8_t> data_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace vcl

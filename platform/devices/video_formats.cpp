// Capabilities of simulated video pins and the rule that judges proposed formats.
#include "platform/devices/video_formats.h"

#include <algorithm>
#include <cmath>

#include "platform/devices/video_frames.h"

namespace devices {
namespace {

using namespace dshow;

// Turns a device's capability entries into media types, capability records and verdicts on
// proposed formats. OwnType and Caps describe one entry by index, while Judge searches the entries
// for one that fits a proposal. The size helpers give both sides the same limits, whether an entry
// lists separate sizes or a range with steps. Rates are kept in frames per second and converted to
// 100 ns intervals by FrameInterval, where 0 stands for no stated rate.
constexpr double kRateTolerance = 0.005;  // 29.97 passes for 30, 25 does not
constexpr LONG kMaxDrawable = 16384;

FrameSize OwnSize(const VideoCapability& c) { return c.sizes.empty() ? c.ownSize : c.sizes.front(); }

// A stated minimum wins if either dimension is nonzero. Otherwise width and height are minimised
// separately: 640x480 and 352x576 give 352x480, which need not be a listed size.
FrameSize MinSize(const VideoCapability& c) {
  if (c.minSize.width || c.minSize.height || c.sizes.empty()) return c.minSize;
  FrameSize m = c.sizes.front();
  for (const auto& s : c.sizes) {
    m.width = std::min(m.width, s.width);
    m.height = std::min(m.height, s.height);
  }
  return m;
}

// Mirrors MinSize: the same two sizes give 640x576.
FrameSize MaxSize(const VideoCapability& c) {
  if (c.maxSize.width || c.maxSize.height || c.sizes.empty()) return c.maxSize;
  FrameSize m = c.sizes.front();
  for (const auto& s : c.sizes) {
    m.width = std::max(m.width, s.width);
    m.height = std::max(m.height, s.height);
  }
  return m;
}

bool Drawable(const GUID& subtype, LONG w, LONG h) {
  // The lower bounds also turn away negative values, so a top-down image with a negative height is
  // refused.
  if (w < 32 || h < 8 || w > kMaxDrawable || h > kMaxDrawable) return false;
  // YUY2 shares colour between two neighbouring pixels and I420 between 2x2 blocks, so both need
  // an even width and I420 an even height as well.
  if ((subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_I420) && w % 2) return false;
  return subtype != MEDIASUBTYPE_I420 || h % 2 == 0;
}

LONG BitRate(LONG w, LONG h, const GUID& subtype, double rate) {
  double bits = static_cast<double>(ImageSizeOf(w, h, subtype)) * 8.0 * rate;
  // Computed as a double and capped before the cast: 1920x1080 at 24 bits and 60 frames is
  // 2,985,984,000 bits, above the LONG limit of 2,147,483,647.
  return bits > INT32_MAX ? INT32_MAX : static_cast<LONG>(bits);
}

}  // namespace

REFERENCE_TIME FrameInterval(double framesPerSecond) {
  // Written as a negated test so that NaN gives 0 along with zero and negative rates. For valid
  // input, 30 gives 333333 and 29.97 gives 333667.
  if (!(framesPerSecond > 0)) return 0;
  return static_cast<REFERENCE_TIME>(std::llround(static_cast<double>(kUnitsPerSecond) / framesPerSecond));
}

HRESULT MakeVideoType(const GUID& subtype, const GUID& formatType, LONG width, LONG height,
                      REFERENCE_TIME avgTimePerFrame, CMediaType* mt) {
  BITMAPINFOHEADER bmi;
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biBitCount = BitCountOf(subtype);
  bmi.biCompression = CompressionOf(subtype);
  bmi.biSizeImage = ImageSizeOf(width, height, subtype);
  // An unknown interval gives a bit rate of 0 and avoids the division. The cap comes before the
  // cast because converting an out-of-range double to an integer is undefined.
  DWORD bitRate = avgTimePerFrame > 0
                      ? static_cast<DWORD>(std::min<double>(
                            UINT32_MAX, bmi.biSizeImage * 8.0 * kUnitsPerSecond / static_cast<double>(avgTimePerFrame)))
                      : 0;
  mt->Clear();
  mt->SetType(MEDIATYPE_Video);
  mt->SetSubtype(subtype);
  mt->SetFormatType(formatType);
  mt->SetSampleSize(bmi.biSizeImage);
  mt->SetTemporalCompression(false);
  // The two headers differ in layout, so the block must match the format type; anything but
  // FORMAT_VideoInfo2 gets the older header.
  if (formatType == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 vih;
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.dwBitRate = bitRate;
    // Using the pixel dimensions as the picture's aspect ratio declares square pixels.
    vih.dwPictAspectRatioX = static_cast<DWORD>(width);
    vih.dwPictAspectRatioY = static_cast<DWORD>(height);
    vih.bmiHeader = bmi;
    return mt->SetFormat(&vih, sizeof vih);
  }
  VIDEOINFOHEADER vih;
  vih.AvgTimePerFrame = avgTimePerFrame;
  vih.dwBitRate = bitRate;
  vih.bmiHeader = bmi;
  return mt->SetFormat(&vih, sizeof vih);
}

int VideoFormats::Reported() const {
  // A negative setting means report the real count. Otherwise it can only hide entries: with 4
  // formats, 2 reports 2 and 10 reports 4.
  return device_->reportedCaps < 0 ? Count() : std::min(device_->reportedCaps, Count());
}

HRESULT VideoFormats::OwnType(int index, CMediaType* mt) const {
  // This is a success code, so callers must compare with S_OK; FAILED() would miss it.
  if (index < 0 || index >= Count()) return VFW_S_NO_MORE_ITEMS;
  const VideoCapability& c = device_->formats[static_cast<size_t>(index)];
  // The first listed size and first listed rate are the entry's defaults, so their order in the
  // catalogue matters.
  FrameSize own = OwnSize(c);
  double rate = c.frameRates.empty() ? 0.0 : c.frameRates.front();
  return MakeVideoType(c.subtype, c.formatType, own.width, own.height, FrameInterval(rate), mt);
}

void VideoFormats::Caps(int index, VIDEO_STREAM_CONFIG_CAPS* caps) const {
  *caps = VIDEO_STREAM_CONFIG_CAPS{};
  // A bad index leaves the record zeroed, as the method has no result to report it with.
  if (index < 0 || index >= Count()) return;
  const VideoCapability& c = device_->formats[static_cast<size_t>(index)];
  FrameSize lo = MinSize(c), hi = MaxSize(c);
  caps->guid = c.formatType;
  caps->InputSize = {hi.width, hi.height};
  caps->MinCroppingSize = {lo.width, lo.height};
  caps->MaxCroppingSize = {hi.width, hi.height};
  caps->CropGranularityX = c.stepX;
  caps->CropGranularityY = c.stepY;
  caps->MinOutputSize = {lo.width, lo.height};
  caps->MaxOutputSize = {hi.width, hi.height};
  caps->OutputGranularityX = c.stepX;
  caps->OutputGranularityY = c.stepY;
  if (!c.frameRates.empty()) {
    // Rate and interval run opposite ways: rates of 15 and 30 give a minimum interval of 333333
    // from the 30 and a maximum of 666667 from the 15. Without rates, intervals and bit rates stay
    // 0.
    auto [slow, fast] = std::minmax_element(c.frameRates.begin(), c.frameRates.end());
    caps->MinFrameInterval = FrameInterval(*fast);
    caps->MaxFrameInterval = FrameInterval(*slow);
    caps->MinBitsPerSecond = BitRate(lo.width, lo.height, c.subtype, *slow);
    caps->MaxBitsPerSecond = BitRate(hi.width, hi.height, c.subtype, *fast);
  }
}

// Takes the first entry of the subtype that has a rate, whatever its size; if there is none, it
// falls back to 30 frames per second.
REFERENCE_TIME VideoFormats::OwnInterval(const GUID& subtype) const {
  for (const auto& c : device_->formats)
    if (c.subtype == subtype && !c.frameRates.empty()) return FrameInterval(c.frameRates.front());
  return kUnitsPerSecond / 30;
}

bool VideoFormats::SizeFits(const VideoCapability& c, LONG w, LONG h) const {
  // Listed sizes must match exactly, and the range and steps are then ignored.
  if (!c.sizes.empty()) return std::find(c.sizes.begin(), c.sizes.end(), FrameSize{w, h}) != c.sizes.end();
  FrameSize lo = MinSize(c), hi = MaxSize(c);
  if (w < lo.width || h < lo.height || w > hi.width || h > hi.height) return false;
  // Steps count from the minimum, not from zero: with a minimum of 160 and a step of 16, 176 fits
  // and 170 does not. A step of 0 or less sets no limit, and the wider type keeps the subtraction
  // from overflowing.
  if (c.stepX > 0 && (static_cast<int64_t>(w) - lo.width) % c.stepX) return false;
  return c.stepY <= 0 || (static_cast<int64_t>(h) - lo.height) % c.stepY == 0;
}

bool VideoFormats::RateFits(const VideoCapability& c, REFERENCE_TIME interval) const {
  if (interval == 0) return true;  // the device's own rate
  if (interval < 0) return false;
  // An entry without rates accepts any interval up to ten seconds.
  if (c.frameRates.empty()) return interval <= 10 * kUnitsPerSecond;
  // The comparison is made in frames per second, with a tolerance relative to the listed rate: for
  // 60 it is 0.3, so 59.94 passes and 59.5 fails.
  double asked = static_cast<double>(kUnitsPerSecond) / static_cast<double>(interval);
  for (double r : c.frameRates)
    if (std::fabs(asked - r) <= r * kRateTolerance) return true;
  return false;
}

HRESULT VideoFormats::Judge(const AM_MEDIA_TYPE& mt) const {
  if (!(mt.majortype == MEDIATYPE_Video)) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bmi = VideoBitmapHeader(mt);
  // This exit must precede the casts below, which read the format block as one of the two video
  // headers.
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  const REFERENCE_TIME interval = mt.formattype == FORMAT_VideoInfo2
                                      ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->AvgTimePerFrame
                                      : reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
  // Depth and compression must agree with the subtype; SetFormat fills them in before it gets
  // here, while other callers are judged on what they sent.
  if (bmi->biBitCount != BitCountOf(mt.subtype) || bmi->biCompression != CompressionOf(mt.subtype))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (!Drawable(mt.subtype, bmi->biWidth, bmi->biHeight)) return VFW_E_TYPE_NOT_ACCEPTED;
  for (const auto& c : device_->formats) {
    if (!(c.subtype == mt.subtype) || !(c.formatType == mt.formattype)) continue;
    // One entry must satisfy both size and rate. Given 640x480 at 30 and 1280x720 at 10, a request
    // for 1280x720 at 30 is refused.
    if (SizeFits(c, bmi->biWidth, bmi->biHeight) && RateFits(c, interval)) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace devices

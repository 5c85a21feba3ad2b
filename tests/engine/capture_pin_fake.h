// A capture filter with one capture pin that answers from a table: its category, media types
// and stream capabilities, the sizes it accepts (QueryAccept and SetFormat alike) and its
// current format. It records every size proposed to it and every format set on it.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/com/object.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/media_type.h"

namespace enginetest {

using com::HRESULT;
using com::S_OK;

// One capability: the media type the pin offers and the capability's size bounds.
struct FakeCap {
  com::GUID subtype = {};
  int32_t width = 640, height = 480;
  // These bounds are only reported through GetStreamCaps. Takes never compares a size with them,
  // so a size inside them is still refused unless accepts lists it or acceptAll is set.
  dshow::SIZE min{160, 120}, max{640, 480};
  com::GUID formattype = dshow::FORMAT_VideoInfo;
  com::GUID major = dshow::MEDIATYPE_Video;
  dshow::WORD bitCount = 16;
  // In units of 100 ns, so 333333 is about 30 frames a second.
  dshow::REFERENCE_TIME frameTime = 333333;
  uint32_t formatLength = 0;  // 0: as long as the format type's record
};

// One exact size taken for one subtype. The same size in another subtype needs its own entry.
struct FakeSize {
  com::GUID subtype = {};
  int32_t width, height;
};

struct FakeTable {
  std::vector<FakeCap> caps = {};
  std::vector<FakeSize> accepts = {};  // what the pin takes, unless acceptAll
  bool acceptAll = false;
  com::GUID category = dshow::PIN_CATEGORY_CAPTURE;
  // A failure code here is returned before the count and size are written.
  HRESULT countResult = S_OK;
  // GetStreamCaps keeps to the real table. With 2 caps and an override of 5, indexes 2 to 4 return
  // S_FALSE.
  int countOverride = -1;  // the count GetNumberOfCapabilities reports; -1: the table's
  // Both the size reported and the number of bytes GetStreamCaps writes to the caller's buffer.
  int capsSize = static_cast<int>(sizeof(dshow::VIDEO_STREAM_CONFIG_CAPS));
  std::vector<int> failingCaps = {};  // GetStreamCaps fails for these indexes
};

struct Proposal {
  int32_t width, height;
  uint32_t sizeImage;
  bool operator==(const Proposal&) const = default;
};

// Builds the media type for a capability. A format type other than the three handled here gets no
// format block from this function.
inline dshow::CMediaType MakeMediaType(const FakeCap& cap) {
  dshow::CMediaType mt(cap.major);
  mt.SetSubtype(cap.subtype);
  mt.SetFormatType(cap.formattype);
  dshow::BITMAPINFOHEADER bmi;
  bmi.biWidth = cap.width;
  bmi.biHeight = cap.height;
  bmi.biBitCount = cap.bitCount;
  // Multiplies before dividing by 8, so depths that are not whole bytes stay exact: 160 x 120 at
  // 12 bits gives 28800 bytes.
  bmi.biSizeImage = static_cast<uint32_t>(cap.width) * static_cast<uint32_t>(cap.height) * cap.bitCount / 8;
  if (cap.formattype == dshow::FORMAT_VideoInfo2) {
    dshow::VIDEOINFOHEADER2 vih;
    vih.AvgTimePerFrame = cap.frameTime;
    vih.bmiHeader = bmi;
    mt.SetFormat(&vih, cap.formatLength ? cap.formatLength : sizeof vih);
  } else if (cap.formattype == dshow::FORMAT_VideoInfo) {
    dshow::VIDEOINFOHEADER vih;
    // The rectangles cover the whole frame. A caller that shrinks biWidth or biHeight but leaves
    // rcSource alone is refused by CheckMediaType.
    vih.rcSource = vih.rcTarget = {0, 0, cap.width, cap.height};
    vih.AvgTimePerFrame = cap.frameTime;
    vih.bmiHeader = bmi;
    mt.SetFormat(&vih, cap.formatLength ? cap.formatLength : sizeof vih);
  } else if (cap.formattype == dshow::FORMAT_DvInfo) {
    dshow::DVINFO dv;
    mt.SetFormat(&dv, cap.formatLength ? cap.formatLength : sizeof dv);
  }
  return mt;
}

class FakeCaptureFilter;

class FakeCapturePin : public com::Extends<dshow::CBasePin, dshow::IKsPropertySet, dshow::IAMStreamConfig> {
 public:
  FakeCapturePin(dshow::CBaseFilter* filter, FakeTable table)
      : Extends("FakeCapturePin", filter, L"Capture", dshow::PINDIR_OUTPUT), table(std::move(table)) {
    // The parameter hides the member and has just been moved from, so this-> is needed to reach
    // the filled table. Without caps, current stays a default media type.
    if (!this->table.caps.empty()) current = MakeMediaType(this->table.caps[0]);
  }

  // The acceptance rule shared by CheckMediaType and SetFormat: subtype and major type must match
  // a capability, then the size is looked up.
  bool Takes(const dshow::AM_MEDIA_TYPE& mt) const {
    bool offered = std::any_of(table.caps.begin(), table.caps.end(),
                               [&](const FakeCap& c) { return c.subtype == mt.subtype && c.major == mt.majortype; });
    if (!offered) return false;
    const dshow::BITMAPINFOHEADER* bmi = dshow::VideoBitmapHeader(mt);
    // DV carries no bitmap header, so there is no size to look up and neither accepts nor
    // acceptAll matters. Other types without a header are refused.
    if (!bmi) return mt.formattype == dshow::FORMAT_DvInfo;
    if (table.acceptAll) return true;
    // Sizes must be equal, sign included: a top-down 320 x -240 does not match an entry of 320 x
    // 240.
    return std::any_of(table.accepts.begin(), table.accepts.end(), [&](const FakeSize& s) {
      return s.subtype == mt.subtype && s.width == bmi->biWidth && s.height == bmi->biHeight;
    });
  }

  HRESULT CheckMediaType(const dshow::CMediaType& mt) override {
    const dshow::BITMAPINFOHEADER* bmi = dshow::VideoBitmapHeader(mt);
    // Recorded before any decision, so refused types are listed too. A type without a bitmap
    // header counts as 0 x 0.
    proposals.push_back(bmi ? Proposal{bmi->biWidth, bmi->biHeight, bmi->biSizeImage} : Proposal{0, 0, 0});
    // Like a driver, the pin refuses a source rectangle that does not fit the frame.
    const dshow::VIDEOINFOHEADER* vih = mt.formattype == dshow::FORMAT_VideoInfo && mt.cbFormat >= sizeof(*vih)
                                            ? reinterpret_cast<const dshow::VIDEOINFOHEADER*>(mt.pbFormat)
                                            : nullptr;
    // Applies even with acceptAll: a source rectangle 640 wide on a 320 wide frame is refused.
    if (vih && (vih->rcSource.right > bmi->biWidth || vih->rcSource.bottom > bmi->biHeight)) return com::S_FALSE;
    return Takes(mt) ? S_OK : com::S_FALSE;
  }
  HRESULT GetMediaType(int position, dshow::CMediaType* mt) override {
    if (position < 0) return com::E_INVALIDARG;
    // A success code, so an enumerating caller must compare with S_OK to notice the end.
    if (position >= static_cast<int>(table.caps.size())) return com::VFW_S_NO_MORE_ITEMS;
    *mt = MakeMediaType(table.caps[static_cast<size_t>(position)]);
    return S_OK;
  }

  // IKsPropertySet: the pin category only.
  HRESULT Set(com::REFGUID, com::DWORD, void*, com::DWORD, void*, com::DWORD) override {
    return com::E_PROP_ID_UNSUPPORTED;
  }
  HRESULT Get(com::REFGUID set, com::DWORD id, void*, com::DWORD, void* data, com::DWORD size,
              com::DWORD* returned) override {
    if (!(set == dshow::AMPROPSETID_Pin)) return com::E_PROP_SET_UNSUPPORTED;
    if (id != dshow::AMPROPERTY_PIN_CATEGORY) return com::E_PROP_ID_UNSUPPORTED;
    // Checked before the copy, which always writes a whole GUID.
    if (size < sizeof(com::GUID)) return com::E_UNEXPECTED;
    std::memcpy(data, &table.category, sizeof(com::GUID));
    *returned = sizeof(com::GUID);
    return S_OK;
  }
  // An unsupported property still returns S_OK; callers have to read the support flags, which are
  // then 0.
  HRESULT QuerySupported(com::REFGUID set, com::DWORD id, com::DWORD* support) override {
    *support =
        set == dshow::AMPROPSETID_Pin && id == dshow::AMPROPERTY_PIN_CATEGORY ? dshow::KSPROPERTY_SUPPORT_GET : 0;
    return S_OK;
  }

  // IAMStreamConfig.
  HRESULT SetFormat(dshow::AM_MEDIA_TYPE* pmt) override {
    if (!pmt) return com::E_POINTER;
    // Refused formats are recorded as well, while current changes only on success. Unlike
    // CheckMediaType, this adds nothing to proposals and does not check the source rectangle.
    setFormats.emplace_back(*pmt);
    if (refuseSetFormat || !Takes(*pmt)) return dshow::VFW_E_INVALIDMEDIATYPE;
    current = *pmt;
    return S_OK;
  }
  HRESULT GetFormat(dshow::AM_MEDIA_TYPE** pmt) override {
    *pmt = nullptr;
    // The output is already null here, so a failure leaves the caller nothing to free.
    if (getFormatResult < 0) return getFormatResult;
    dshow::CMediaType copy = current;
    // Cuts a copy, so current keeps its full block. The minimum prevents reading past the block
    // when the requested length is longer.
    if (getFormatLength) copy.SetFormat(current.pbFormat, std::min(getFormatLength, current.cbFormat));
    *pmt = dshow::CreateMediaType(&copy);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* size) override {
    if (table.countResult < 0) return table.countResult;
    *count = table.countOverride >= 0 ? table.countOverride : static_cast<int>(table.caps.size());
    *size = table.capsSize;
    return S_OK;
  }
  HRESULT GetStreamCaps(int index, dshow::AM_MEDIA_TYPE** pmt, dshow::BYTE* caps) override {
    *pmt = nullptr;
    // S_FALSE is a success code and the media type stays null, so a caller testing only for
    // failure would go on with a null pointer.
    if (index < 0 || index >= static_cast<int>(table.caps.size())) return com::S_FALSE;
    if (std::find(table.failingCaps.begin(), table.failingCaps.end(), index) != table.failingCaps.end())
      return com::E_FAIL;
    const FakeCap& cap = table.caps[static_cast<size_t>(index)];
    dshow::VIDEO_STREAM_CONFIG_CAPS record;
    record.guid = cap.formattype;
    record.InputSize = {cap.width, cap.height};
    record.MinOutputSize = cap.min;
    record.MaxOutputSize = cap.max;
    // A driver writes a caps record of the size it reported.
    std::vector<dshow::BYTE> bytes(static_cast<size_t>(table.capsSize), 0xA5);
    // A capsSize below the record's size cuts the record; a larger one leaves the fill bytes after
    // it.
    std::memcpy(bytes.data(), &record, std::min(bytes.size(), sizeof record));
    // Writes capsSize bytes, so the caller's buffer must have the size GetNumberOfCapabilities
    // reported.
    std::memcpy(caps, bytes.data(), bytes.size());
    dshow::CMediaType mt = MakeMediaType(cap);
    *pmt = dshow::CreateMediaType(&mt);
    return S_OK;
  }

  // Public, so a test can change the pin's answers after construction; each call reads it afresh.
  FakeTable table;
  std::vector<Proposal> proposals;
  dshow::CMediaType current;
  std::vector<dshow::CMediaType> setFormats;
  // Only a negative value has an effect; GetFormat otherwise returns S_OK.
  HRESULT getFormatResult = S_OK;
  uint32_t getFormatLength = 0;  // a format block cut to this length; 0: whole
  // Makes SetFormat refuse types that CheckMediaType still accepts.
  bool refuseSetFormat = false;
};

inline constexpr com::CLSID CLSID_FakeCaptureFilter = com::MakeGuid("6D3C2B1A-0F4E-4A5B-9C8D-7E6F5A4B3C2D");

class FakeCaptureFilter : public dshow::CBaseFilter {
 public:
  // Without a pin the table is dropped and the filter reports no pins.
  explicit FakeCaptureFilter(FakeTable table, bool withPin = true)
      : CBaseFilter("FakeCaptureFilter", CLSID_FakeCaptureFilter) {
    if (withPin) pin_ = std::make_unique<FakeCapturePin>(this, std::move(table));
  }
  int GetPinCount() override { return pin_ ? 1 : 0; }
  dshow::CBasePin* GetPin(int n) override { return n == 0 ? pin_.get() : nullptr; }
  // Null when built without a pin. The filter keeps ownership, so the pointer must not outlive it.
  FakeCapturePin* Pin() { return pin_.get(); }

 private:
  std::unique_ptr<FakeCapturePin> pin_;
};

}  // namespace enginetest

// What every camera output pin shares, simulated or real: IAMStreamConfig over the device's
// capabilities (with the faults a catalogue entry switches on), the pin category, and format
// negotiation. SetFormat before connection decides what the pin delivers; on a connected pin
// a different format goes through a reconnection the downstream pin must accept.
#pragma once
#include <memory>

#include "platform/devices/pin_properties.h"
#include "platform/devices/property_pages.h"
#include "platform/devices/video_formats.h"
#include "platform/dshow/base/source.h"

namespace devices {

class VideoConfigPin
    : public com::Extends<dshow::CSourceStream, dshow::IAMStreamConfig, PinCategorySet, com::ISpecifyPropertyPages> {
 public:
  VideoConfigPin(const char* className, dshow::CSource* filter, const wchar_t* name, const GUID& category,
                 std::shared_ptr<const Device> device);

  HRESULT SetFormat(dshow::AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(dshow::AM_MEDIA_TYPE** pmt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, dshow::AM_MEDIA_TYPE** pmt, BYTE* caps) override;
  // The page of its formats.
  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_StreamFormatPage}); }

  HRESULT Connect(dshow::IPin* receivePin, const dshow::AM_MEDIA_TYPE* pmt) override;
  HRESULT CheckMediaType(const dshow::CMediaType& mt) override;
  HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::ALLOCATOR_PROPERTIES* request) override;

 protected:
  // The interval a connected type streams at: its own, else its subtype's first rate.
  REFERENCE_TIME StreamInterval(const dshow::AM_MEDIA_TYPE& mt) const;
  const Device& Described() const { return *device_; }

 private:
  std::shared_ptr<const Device> device_;
  VideoFormats formats_;
  dshow::CMediaType format_;  // what SetFormat chose; empty: the capabilities' own types
};

}  // namespace devices

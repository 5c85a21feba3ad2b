// The output pins of simulated cameras (capture, preview, video port): a source stream that
// draws the test pattern at the clock's pace in the format the pin is connected with, with
// IAMStreamConfig over the device's capabilities and the pin category in IKsPropertySet.
// SetFormat before connection decides what the pin delivers; on a connected pin a different
// format goes through a reconnection the downstream pin must accept.
#pragma once
#include <atomic>

#include "platform/devices/delivery_gate.h"
#include "platform/devices/pin_properties.h"
#include "platform/devices/property_pages.h"
#include "platform/devices/video_formats.h"
#include "platform/devices/video_frames.h"
#include "platform/dshow/base/source.h"

namespace devices {

class VideoStreamPin
    : public com::Extends<dshow::CSourceStream, dshow::IAMStreamConfig, PinCategorySet, com::ISpecifyPropertyPages> {
 public:
  VideoStreamPin(dshow::CSource* filter, const wchar_t* name, const GUID& category, const ListedDevice& device);

  HRESULT SetFormat(dshow::AM_MEDIA_TYPE* pmt) override;
  HRESULT GetFormat(dshow::AM_MEDIA_TYPE** pmt) override;
  HRESULT GetNumberOfCapabilities(int* count, int* size) override;
  HRESULT GetStreamCaps(int index, dshow::AM_MEDIA_TYPE** pmt, BYTE* caps) override;
  // The page of its formats.
  HRESULT GetPages(com::CAUUID* pages) override;

  HRESULT Connect(dshow::IPin* receivePin, const dshow::AM_MEDIA_TYPE* pmt) override;
  HRESULT CheckMediaType(const dshow::CMediaType& mt) override;
  HRESULT GetMediaType(int position, dshow::CMediaType* mt) override;
  HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;

  const DeliveryGate& Gate() const { return gate_; }
  LONG AverageFrameSize() const { return averageSize_.load(); }

 protected:
  HRESULT FillBuffer(dshow::IMediaSample* sample) override;

 private:
  std::shared_ptr<const Device> device_;
  VideoFormats formats_;
  dshow::CMediaType format_;  // what SetFormat chose; empty: the capabilities' own types
  FrameDrawer drawer_;        // from here on: set up in Active, then the streaming thread's
  REFERENCE_TIME interval_ = 0;
  int64_t next_ = 0;
  DeliveryGate gate_;
  std::atomic<LONG> averageSize_{0};
};

}  // namespace devices

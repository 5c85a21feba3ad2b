// The capture filter of webcams, analog capture cards and VFW cameras: its pins as the
// catalogue describes them, and the interfaces the device offers (picture controls, dropped
// frames, analog decoder and companion filters, VFW dialogs).
#include <memory>

#include "platform/devices/analog_companions.h"
#include "platform/devices/analog_pins.h"
#include "platform/devices/device_filters.h"
#include "platform/devices/picture_controls.h"
#include "platform/devices/property_pages.h"
#include "platform/devices/video_pin.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Builds a capture filter from one catalogue entry: the constructor creates the pins the entry
// asks for, and the interface methods forward to small control objects that were given the
// device's state. The class inherits the interfaces of several kinds of device, so
// NonDelegatingQueryInterface asks Offers() first and hides those this device lacks. Frame
// statistics come from the capture pin alone, which may be absent. The optional analog input pin
// is held apart from the source's streams and numbered before them.
class VideoCaptureFilter : public com::Extends<CSource, IAMVideoProcAmp, IAMDroppedFrames, NoPropertySets,
                                               IAMAnalogVideoDecoder, IAMVfwCaptureDialogs, IDeviceCompanionFilters,
                                               com::ISpecifyPropertyPages> {
 public:
  // VFW cameras report their own class id; other kinds report the proxy's. The controls receive
  // the device's shared state, not values of their own.
  explicit VideoCaptureFilter(const ListedDevice& device)
      : Extends("VideoCaptureFilter", device.device->kind == Kind::VfwCamera ? CLSID_VfwCapture : CLSID_Proxy),
        listed_(device),
        procAmp_(device.state),
        decoder_(device.state),
        dialogs_(device.device, device.state) {
    const Device& d = *device.device;
    if (d.kind == Kind::AnalogCard) {
      analogIn_ = std::make_unique<AnalogVideoInputPin>(this, L"Analog Video In");
      // The input pin does not go through AddStream, so the pin version is raised here to let pin
      // enumerators notice the new pin.
      IncrementPinVersion();
    }
    // With the noCapturePin fault capture_ stays null, and the methods that use it must allow for
    // that.
    if (!d.faults.noCapturePin) capture_ = AddStream<VideoStreamPin>(this, L"Capture", PIN_CATEGORY_CAPTURE, device);
    if (d.previewPin) AddStream<VideoStreamPin>(this, L"Preview", PIN_CATEGORY_PREVIEW, device);
    if (d.videoPortPin) AddStream<VideoStreamPin>(this, L"VP", PIN_CATEGORY_VIDEOPORT, device);
  }

  // The count and GetPin must agree on the input pin's place, or enumeration would skip or repeat
  // a pin.
  int GetPinCount() override { return Inputs() + CSource::GetPinCount(); }
  CBasePin* GetPin(int n) override {
    // On an analog card index 0 is the input and index 1 becomes stream 0 of the source. Without
    // an input, index 0 goes to the source unchanged. A negative index is below Inputs() in both
    // cases and gives null.
    if (n < Inputs()) return n >= 0 ? analogIn_.get() : nullptr;
    return CSource::GetPin(n - Inputs());
  }

  // IAMVideoProcAmp
  HRESULT GetRange(LONG p, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override {
    return procAmp_.GetRange(p, min, max, step, def, caps);
  }
  HRESULT Set(LONG p, LONG value, LONG flags) override { return procAmp_.Set(p, value, flags); }
  HRESULT Get(LONG p, LONG* value, LONG* flags) override { return procAmp_.Get(p, value, flags); }

  // IAMDroppedFrames: the capture pin's counts since it last started.
  HRESULT GetNumDropped(LONG* dropped) override { return AnswerNumDropped(capture_ ? &capture_->Gate() : nullptr, dropped); }
  HRESULT GetNumNotDropped(LONG* delivered) override { return AnswerNumNotDropped(capture_ ? &capture_->Gate() : nullptr, delivered); }
  // The frame numbers of the first dropped frames.
  HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) override {
    return AnswerDroppedInfo(capture_ ? &capture_->Gate() : nullptr, size, frames, copied);
  }
  // A filter with no capture pin succeeds with an average of 0.
  HRESULT GetAverageFrameSize(LONG* average) override {
    if (!average) return E_POINTER;
    *average = capture_ ? capture_->AverageFrameSize() : 0;
    return S_OK;
  }

  // IAMAnalogVideoDecoder
  HRESULT get_AvailableTVFormats(LONG* s) override { return decoder_.GetAvailableTVFormats(s); }
  HRESULT put_TVFormat(LONG s) override { return decoder_.PutTVFormat(s); }
  HRESULT get_TVFormat(LONG* s) override { return decoder_.GetTVFormat(s); }
  HRESULT get_HorizontalLocked(LONG* l) override { return decoder_.GetHorizontalLocked(l); }
  HRESULT put_VCRHorizontalLocking(LONG l) override { return decoder_.PutVCRHorizontalLocking(l); }
  HRESULT get_VCRHorizontalLocking(LONG* l) override { return decoder_.GetVCRHorizontalLocking(l); }
  HRESULT get_NumberOfLines(LONG* n) override { return decoder_.GetNumberOfLines(n); }
  HRESULT put_OutputEnable(LONG e) override { return decoder_.PutOutputEnable(e); }
  HRESULT get_OutputEnable(LONG* e) override { return decoder_.GetOutputEnable(e); }

  // ISpecifyPropertyPages: the picture controls and the decoder, where the device has them.
  HRESULT GetPages(com::CAUUID* pages) override {
    // The conditions match those in Offers(), so a page is listed only when the interface behind
    // it can be queried. A device with neither feature still answers, with an empty list.
    const Device& d = *listed_.device;
    if (!d.procAmp.empty() && d.decoder.has_value()) return PagesOf(pages, {CLSID_PictureControlsPage, CLSID_VideoDecoderPage});
    if (!d.procAmp.empty()) return PagesOf(pages, {CLSID_PictureControlsPage});
    if (d.decoder.has_value()) return PagesOf(pages, {CLSID_VideoDecoderPage});
    return PagesOf(pages, {});
  }

  // IAMVfwCaptureDialogs
  HRESULT HasDialog(int dialog) override { return dialogs_.HasDialog(dialog); }
  HRESULT ShowDialog(int dialog, win::HWND owner) override { return dialogs_.ShowDialog(dialog, owner); }
  // The simulated driver takes no messages of its own.
  HRESULT SendDriverMessage(int, int, LONG_PTR, LONG_PTR) override { return E_NOTIMPL; }

  // IDeviceCompanionFilters
  HRESULT AddCompanionFilters(IFilterGraph* graph) override {
    // Only analog cards have this pin. S_FALSE tells the caller that nothing was added, without
    // counting as a failure.
    if (!analogIn_) return S_FALSE;
    return AddAnalogCompanions(graph, analogIn_.get(), listed_);
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // This check must come before the base class, which would otherwise hand out any interface the
    // class inherits. COM requires the out pointer to be null on failure.
    if (!Offers(riid)) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }
  // A live source: nothing is cued while paused.
  HRESULT StateResult() override { return State() == State_Paused ? VFW_S_CANT_CUE : S_OK; }

 private:
  // True means only that the device has no objection: an interface not named here still has to be
  // found by the base class.
  bool Offers(REFIID riid) const {
    const Device& d = *listed_.device;
    if (riid == IID_IAMVideoProcAmp) return !d.procAmp.empty();
    if (riid == IID_IAMAnalogVideoDecoder) return d.decoder.has_value();
    if (riid == IID_IAMVfwCaptureDialogs) return d.kind == Kind::VfwCamera;
    if (riid == IID_IDeviceCompanionFilters) return analogIn_ != nullptr;
    return true;
  }
  // Serves as both the number of input pins and the offset of the first stream in GetPin.
  int Inputs() const { return analogIn_ ? 1 : 0; }

  ListedDevice listed_;
  ProcAmpControl procAmp_;
  AnalogDecoderControl decoder_;
  VfwDialogControl dialogs_;
  // Set once in the constructor and null for kinds other than AnalogCard; pin numbering and the
  // companion interface both depend on it.
  std::unique_ptr<AnalogVideoInputPin> analogIn_;
  VideoStreamPin* capture_ = nullptr;  // owned by the source's streams
};

}  // namespace

// The new filter is returned through its IBaseFilter interface, and a null out pointer is refused
// before anything is created.
HRESULT CreateVideoCaptureFilter(const ListedDevice& device, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  return com::CreateInstanceOf<VideoCaptureFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), device);
}

}  // namespace devices

// The Sample Grabber class: a filter without pins, registered so that creating it succeeds
// (tests remove the class to simulate a platform without it).
#include "platform/dshow/filters/sample_grabber.h"

#include "platform/com/class_registry.h"
#include "platform/dshow/base/base_filter.h"

namespace dshow::filters {
namespace {

class SampleGrabber : public CBaseFilter {
 public:
  SampleGrabber() : CBaseFilter("SampleGrabber", CLSID_SampleGrabber) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
};

const com::BuiltInClass kSampleGrabberClass(CLSID_SampleGrabber, "SampleGrabber", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<SampleGrabber>(riid, ppv);
});

}  // namespace
}  // namespace dshow::filters

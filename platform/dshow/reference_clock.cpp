// System reference clock on the platform clock; monotonic across clock mode changes.
#include "platform/dshow/reference_clock.h"

#include <atomic>

#include "platform/com/class_registry.h"
#include "platform/com/object.h"
#include "platform/dshow/uuids.h"
#include "platform/win/clock.h"

namespace dshow {
namespace {

// Reports platform time in 100 ns units and never lets it run backwards. Each instance remembers
// the highest time it has returned, shared by all calling threads without a lock.
class SystemClock : public com::Object<IReferenceClock> {
 public:
  SystemClock() : Object("SystemClock") {}

  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    REFERENCE_TIME now = win::clock::NowNs() / 100;
    REFERENCE_TIME last = last_.load(std::memory_order_relaxed);
    // A failed exchange reloads last, so the loop ends once this thread stored now or another
    // stored a later time. With last 500 and now 480 the result is 500.
    while (now > last && !last_.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
    }
    *time = now > last ? now : last;
    return S_OK;
  }

 private:
  std::atomic<REFERENCE_TIME> last_{0};
};

const com::BuiltInClass kSystemClock(CLSID_SystemClock, "System Clock", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<SystemClock>(riid, ppv);
});

}  // namespace

HRESULT CreateSystemClock(IReferenceClock** clock) {
  return com::CreateInstanceOf<SystemClock>(IID_IReferenceClock, reinterpret_cast<void**>(clock));
}

}  // namespace dshow

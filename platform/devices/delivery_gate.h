// Whether a simulated device delivers its next frame: it may be unplugged (the stream then
// raises EC_DEVICE_LOST once, and once more with 1 when the device is back, and stays
// silent), stalled by its faults after some frames, or made to drop every n-th frame.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/devices/device_state.h"
#include "platform/dshow/base/base_filter.h"

namespace devices {

// Frames a stream lost: how many, and the numbers of the first ones (any thread).
class DroppedFrameList {
 public:
  void Reset();
  void Record(int64_t frame);
  long Count() const { return count_.load(); }
  // The numbers of the first dropped frames, up to size; how many were copied.
  LONG Copy(LONG* frames, LONG size) const;

 private:
  std::atomic<long> count_{0};
  mutable std::mutex lock_;
  std::array<LONG, 64> frames_{};
  LONG listed_ = 0;
};

class DeliveryGate {
 public:
  enum class Verdict { Deliver, Drop, Idle };

  DeliveryGate(std::shared_ptr<DeviceState> state, const Faults& faults)
      : state_(std::move(state)), dropEvery_(faults.dropEvery), stallAfter_(faults.stallAfterFrames) {}

  // At the start of a run (before the streaming thread starts).
  void Reset();
  // For frame n of the run (streaming thread).
  Verdict Next(dshow::CBaseFilter* filter, int64_t frame);
  // A live device does not queue what it could not deliver: once the stream is more than
  // one interval behind, the frames whose time has passed are dropped and counted, and the
  // frame to make next is the one due now (streaming thread, after waiting for `frame`).
  int64_t SkipLate(dshow::CBaseFilter* filter, int64_t frame, dshow::REFERENCE_TIME interval);

  long Dropped() const { return dropped_.Count(); }
  long Delivered() const { return delivered_.load(); }
  // The numbers of the first dropped frames, up to size; how many were copied.
  LONG DroppedFrames(LONG* frames, LONG size) const { return dropped_.Copy(frames, size); }

 private:
  std::shared_ptr<DeviceState> state_;
  int dropEvery_;
  int stallAfter_;
  bool lost_ = false;  // streaming thread only
  bool dead_ = false;

  DroppedFrameList dropped_;
  std::atomic<long> delivered_{0};
};

// IAMDroppedFrames answered from a stream's counts (a gate, or a driver's sequence numbers); a
// filter without its stream has dropped and delivered nothing.
template <class Counts>
com::HRESULT AnswerNumDropped(const Counts* counts, LONG* dropped) {
  if (!dropped) return com::E_POINTER;
  *dropped = counts ? counts->Dropped() : 0;
  return com::S_OK;
}
template <class Counts>
com::HRESULT AnswerNumNotDropped(const Counts* counts, LONG* delivered) {
  if (!delivered) return com::E_POINTER;
  *delivered = counts ? counts->Delivered() : 0;
  return com::S_OK;
}
template <class Counts>
com::HRESULT AnswerDroppedInfo(const Counts* counts, LONG size, LONG* frames, LONG* copied) {
  if (!frames || !copied) return com::E_POINTER;
  if (size < 0) return com::E_INVALIDARG;
  *copied = counts ? counts->DroppedFrames(frames, size) : 0;
  return com::S_OK;
}

}  // namespace devices

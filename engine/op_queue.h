// Busy state and the operation queue: commands and device-dependent setters of a loaded,
// busy component become numbered operations, run in order when the busy state ends.
#pragma once
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace lumicor {

class TLC;

// A queued operation: its number and the one argument its step reads.
struct TQueuedOp {
  int32_t Op = 0;
  bool ByteArg = false;
  int32_t IntArg = 0;
  double DoubleArg = 0;
  std::string Text1;
  std::string Text2;
};

// The component's busy state and its queue of operations.
struct TBusyState {
  bool ComponentBusy = false;
  int32_t BusyLevels = 0;  // this component's entries minus exits, released at destruction
  std::deque<std::unique_ptr<TQueuedOp>> OpQueue;
};

// Operation numbers.
enum TOperation : int32_t {
  op_ClosePlayer = 0,
  op_RunPlayerFastForward = 1,
  op_RunPlayerFastBackward = 2,
  op_OpenPlayer = 3,
  op_PausePlayer = 4,
  op_Recompress = 5,
  op_RunPlayer = 6,
  op_RunPlayerBackward = 7,
  op_ApplyFrameRate = 8,
  op_ApplyAnalogVideoStandard = 9,
  op_ApplyAudioCompressor = 10,
  op_ApplyAudioDevice = 11,
  op_ApplyDVReduceFrameRate = 12,
  op_ApplyDVUseExternalAudio = 13,
  op_ApplyRenderAudio = 14,
  op_ApplyVideoCompressor = 15,
  op_ApplyVideoCrossbarInput = 16,
  op_ApplyVideoDevice = 17,
  op_ApplyVideoSize = 18,
  op_ApplyVideoSubtype = 19,
  op_ApplyFrameGrabberEnabled = 20,
  op_ApplyColorKeyEnabled = 21,
  op_ShowDialogNow = 22,
  op_StopAllNow = 23,
  op_StartCaptureNow = 24,
  op_StartPreviewNow = 25,
  op_StopCaptureNow = 26,
  op_StopPlayer = 27,
  op_StopPreviewNow = 28,
};

// Process-wide count of busy entries minus exits; drives only the busy cursor.
int BusyCount();
void SetBusy(TLC& State, bool Busy);
bool CanRunNow(const TLC& State);
bool CanApplyNow(const TLC& State);

void QueueOp(TLC& State, int32_t Op);
void QueueOpByte(TLC& State, int32_t Op, bool Value);
void QueueOpInt(TLC& State, int32_t Op, int32_t Value);
void QueueOpIntByte(TLC& State, int32_t Op, int32_t Value, bool Flag);
void QueueOpFloat(TLC& State, int32_t Op, double Value);
void QueueOpTexts(TLC& State, int32_t Op, const std::string& Text1, const std::string& Text2);
void RunQueuedOps(TLC& State);
// Runs Step at once, or Queue while the loaded component is busy; operations that arrived
// during a graph close inside the step run once it is over. Nothing runs while destroying.
void RunOrQueue(TLC& State, const std::function<void()>& Step, const std::function<void()>& Queue);
// The same for an operation without argument.
void RunOrQueue(TLC& State, int32_t Op, const std::function<void()>& Step);
// Frees the queued operations without running them.
void FreeQueuedOps(TLC& State);
// Gives back every busy level the component still holds, without running anything.
void ReleaseBusyLevels(TLC& State);

// A busy section that ends however its scope is left.
class BusySection {
 public:
  explicit BusySection(TLC& State);
  ~BusySection() noexcept(false);
  BusySection(const BusySection&) = delete;
  BusySection& operator=(const BusySection&) = delete;

 private:
  TLC& state_;
  int uncaught_;
};

namespace testing {
void ResetBusyCount();
}  // namespace testing

}  // namespace lumicor

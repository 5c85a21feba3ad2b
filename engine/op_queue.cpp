// Busy state, busy cursor and the operation queue.
#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/op_queue.h"

#include "engine/process_log.h"
#include "platform/vcl/forms.h"
#include "platform/win/clock.h"

namespace lumicor {
namespace {

int gBusyCount = 0;

// The number alone decides which argument field is read, so the queueing call must fill the same
// one. op_ApplyVideoSize reads IntArg; queued through QueueOpByte it would see the default 0. A
// number without a case is dropped silently.
void RunStep(TLumicor& c, const TQueuedOp& op) {
  switch (op.Op) {
    case op_ClosePlayer: return ClosePlayer(c.State());
    case op_RunPlayerFastForward: return RunPlayerFastForward(c.State());
    case op_RunPlayerFastBackward: return RunPlayerFastBackward(c.State());
    case op_OpenPlayer: return OpenPlayer(c.State());
    case op_PausePlayer: return PausePlayer(c.State());
    case op_Recompress: return c.Recompress(op.Text1, op.Text2);
    case op_RunPlayer: return RunPlayer(c.State());
    case op_RunPlayerBackward: return RunPlayerBackward(c.State());
    case op_ApplyFrameRate: return c.ApplyFrameRate(op.DoubleArg);
    case op_ApplyAnalogVideoStandard: return c.ApplyAnalogVideoStandard(op.IntArg);
    case op_ApplyAudioCompressor: return c.ApplyAudioCompressor(op.IntArg);
    case op_ApplyAudioDevice: return c.ApplyAudioDevice(op.IntArg);
    case op_ApplyDVReduceFrameRate: return c.ApplyDVReduceFrameRate(op.ByteArg);
    case op_ApplyDVUseExternalAudio: return c.ApplyDVUseExternalAudio(op.ByteArg);
    case op_ApplyRenderAudio: return c.ApplyRenderAudio(op.ByteArg);
    case op_ApplyVideoCompressor: return c.ApplyVideoCompressor(op.IntArg);
    case op_ApplyVideoCrossbarInput: return c.ApplyVideoCrossbarInput(op.IntArg);
    case op_ApplyVideoDevice: return c.ApplyVideoDevice(op.IntArg);
    case op_ApplyVideoSize: return c.ApplyVideoSize(op.IntArg);
    case op_ApplyVideoSubtype: return c.ApplyVideoSubtype(op.IntArg);
    case op_ApplyFrameGrabberEnabled: return c.ApplyFrameGrabberEnabled(op.ByteArg);
    case op_ApplyColorKeyEnabled: return c.ApplyColorKeyEnabled(op.ByteArg);
    case op_ShowDialogNow: return c.ShowDialogNow(op.IntArg);
    case op_StopAllNow: return c.StopAllNow();
    case op_StartCaptureNow: return c.StartCaptureNow();
    case op_StartPreviewNow: return c.StartPreviewNow();
    case op_StopCaptureNow: return c.StopCaptureNow();
    case op_StopPlayer: return StopPlayer(c.State());
    case op_StopPreviewNow: return c.StopPreviewNow();
    default: return;
  }
}

void Enqueue(TLC& State, std::unique_ptr<TQueuedOp> op) {
  // Copied first, because op is null once it has been moved into the queue.
  int32_t number = op->Op;
  State.OpQueue.push_back(std::move(op));
  LogIf(State, true, lvLog, 11, "IN QUEUE " + std::to_string(number));
}

std::unique_ptr<TQueuedOp> MakeOp(int32_t Op) {
  auto op = std::make_unique<TQueuedOp>();
  op->Op = Op;
  return op;
}

}  // namespace

int BusyCount() { return gBusyCount; }

void SetBusy(TLC& State, bool Busy) {
  if (Busy) {
    ++gBusyCount;
    ++State.BusyLevels;
    // A BusyCursor of 0 leaves the cursor alone and skips this message pump.
    if (State.BusyCursor != 0) {
      vcl::Screen().SetCursor(State.BusyCursor);
      ProcessPendingMessages();
    }
    State.ComponentBusy = true;
    return;
  }
  --gBusyCount;
  if (State.BusyLevels > 0) --State.BusyLevels;
  // With two components busy the count is 2, and the first exit leaves 1, so the busy cursor stays
  // until the last one is done.
  if (gBusyCount == 0 && State.BusyCursor != 0) {
    vcl::Screen().SetCursor(State.NormalCursor);
    ProcessPendingMessages();
  }
  // Must be cleared before RunQueuedOps, which returns at once while ComponentBusy is set and
  // would leave the queue waiting.
  State.ComponentBusy = false;
  if (!State.OpQueue.empty()) {
    RunQueuedOps(State);
    ProcessPendingMessages();
    win::Sleep(1);
  }
}

// Until ComponentLoaded is set the answer is always true, so nothing is held back while the
// component loads. After that, either a busy section or a GraphDepth above 0 makes commands wait.
bool CanRunNow(const TLC& State) {
  return !((State.ComponentBusy || State.GraphDepth > 0) && State.ComponentLoaded);
}

bool CanApplyNow(const TLC& State) { return CanRunNow(State) && !State.Owner->IsDesigning(); }

void QueueOp(TLC& State, int32_t Op) { Enqueue(State, MakeOp(Op)); }

void QueueOpByte(TLC& State, int32_t Op, bool Value) {
  auto op = MakeOp(Op);
  op->ByteArg = Value;
  Enqueue(State, std::move(op));
}

void QueueOpInt(TLC& State, int32_t Op, int32_t Value) {
  auto op = MakeOp(Op);
  op->IntArg = Value;
  Enqueue(State, std::move(op));
}

void QueueOpIntByte(TLC& State, int32_t Op, int32_t Value, bool Flag) {
  auto op = MakeOp(Op);
  op->IntArg = Value;
  op->ByteArg = Flag;
  Enqueue(State, std::move(op));
}

void QueueOpFloat(TLC& State, int32_t Op, double Value) {
  auto op = MakeOp(Op);
  op->DoubleArg = Value;
  Enqueue(State, std::move(op));
}

void QueueOpTexts(TLC& State, int32_t Op, const std::string& Text1, const std::string& Text2) {
  auto op = MakeOp(Op);
  op->Text1 = Text1;
  op->Text2 = Text2;
  Enqueue(State, std::move(op));
}

void RunQueuedOps(TLC& State) {
  if (State.ComponentBusy) return;
  while (!State.OpQueue.empty() && !State.Destroying) {
    // Taken off the queue before it runs, because a step can come back here: the BusySection in
    // StopCaptureNow drains the queue when it ends. With A and B queued, B may run inside A's
    // step, and this loop then finds the queue empty. An operation that throws is not run again
    // either.
    std::unique_ptr<TQueuedOp> op = std::move(State.OpQueue.front());
    State.OpQueue.pop_front();
    LogIf(State, true, lvLog, 11, "FROM QUEUE " + std::to_string(op->Op));
    RunStep(*State.Owner, *op);
  }
}

void RunOrQueue(TLC& State, const std::function<void()>& Step, const std::function<void()>& Queue) {
  if (State.Destroying) return;
  if (!CanRunNow(State)) return Queue();
  Step();
  // Operations held back only by GraphDepth have no busy exit to start them, so they are picked up
  // here.
  if (CanRunNow(State) && !State.OpQueue.empty()) RunQueuedOps(State);
}

void RunOrQueue(TLC& State, int32_t Op, const std::function<void()>& Step) {
  RunOrQueue(State, Step, [&] { QueueOp(State, Op); });
}

void FreeQueuedOps(TLC& State) { State.OpQueue.clear(); }

void ReleaseBusyLevels(TLC& State) {
  if (State.BusyLevels <= 0) return;
  // Takes off all of this component's levels at once: holding 2 of a total of 3 leaves 1, and the
  // busy cursor stays for the other holder.
  gBusyCount -= State.BusyLevels;
  State.BusyLevels = 0;
  State.ComponentBusy = false;
  if (gBusyCount == 0 && State.BusyCursor != 0) vcl::Screen().SetCursor(State.NormalCursor);
}

// Remembers how many exceptions are already in flight. A section opened during unwinding with a
// count of 1 and left with 1 ends normally; only a higher count means its own scope is being
// unwound.
BusySection::BusySection(TLC& State) : state_(State), uncaught_(std::uncaught_exceptions()) { SetBusy(state_, true); }

// Ending the section can run queued operations, and those may throw. A destructor is noexcept by
// default, so without noexcept(false) such an exception would end the program.
BusySection::~BusySection() noexcept(false) {
  if (std::uncaught_exceptions() > uncaught_) {
    // Already unwinding: end the section, and let the first exception win.
    try {
      SetBusy(state_, false);
    } catch (...) {
    }
    return;
  }
  SetBusy(state_, false);
}

namespace testing {
void ResetBusyCount() { gBusyCount = 0; }
}  // namespace testing

}  // namespace lumicor

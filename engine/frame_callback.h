// The per-frame callback's state: the hand-over record between the streaming thread and the
// main thread, the progress record and its published snapshot, the burst counters, and the
// frame-time computation.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/lumicor_types.h"
#include "platform/win/gdi.h"

namespace lumicor {

class TLC;
struct TTextSegments;
struct TOverlaySnapshot;

// Fields the two threads hand over. A flag set by one side with release and read by the other
// with acquire publishes the plain fields written before it; see the comment of each group.
struct TProtectedFrameInfo {
  // written by the counting side only (the callback, or the poller when no grabber runs)
  std::atomic<int32_t> FrameCount{0};
  std::atomic<int32_t> FrameBase{0};
  std::atomic<int64_t> CurrentTime{0};
  std::atomic<int64_t> TimeBase{0};
  std::atomic<bool> FirstSamplePending{false};  // set by the capture start, cleared by the counting side
  // main thread only
  int32_t DroppedBase = -1;
  int32_t LastPolledCount = -1;
  bool Notifying = false;
  TFrameCaptureDest GrabDest = fc_TBitmap;
  std::string GrabFileName;
  // the request: set by the main thread, taken by the callback
  std::atomic<bool> GrabRequested{false};
  // the copied frame: GrabBitmap, GrabFrameNumber and GrabFrameTime belong to the callback
  // while both flags are clear and to the main thread while one is set
  std::atomic<bool> GrabReady{false};
  std::atomic<bool> BurstReady{false};
  win::HBITMAP GrabBitmap = nullptr;  // a DIB section of the copied frame
  int32_t GrabFrameNumber = 0;
  int64_t GrabFrameTime = 0;
  std::atomic<bool> InCallback{false};
  // clip player
  std::atomic<bool> SeekPending{false};
  std::mutex StillMutex;  // StillBitmap is replaced by the callback while the main thread reads it
  win::HBITMAP StillBitmap = nullptr;
  int32_t StillFrameNumber = 0;
  int32_t StillDataLength = 0;
  int64_t StillTime = 0;
  int64_t FrameDuration = 1;
  int64_t SeekTarget = -1;
};

// Burst state as one word: a generation that every switch of BurstMode by the main thread
// advances, and the on bit. The callback switches a burst off only if no newer switch came.
struct TBurstState {
  std::atomic<uint64_t> Word{0};
  // BurstCount and BurstInterval when the burst was switched on (published by Word).
  std::atomic<int32_t> StartCount{0};
  std::atomic<int32_t> StartInterval{0};
  // A graph restart ends the counted burst of this generation.
  std::atomic<uint64_t> EndedGeneration{~0ull};
  // the callback's own counters
  uint64_t SeenGeneration = 0;
  int32_t BurstRemaining = 0;
  int32_t BurstCountdown = 0;
};

struct TFrameCallbackState {
  TFrameInfo FrameProgress;  // written only by the counting side
  TProtectedFrameInfo FrameHandOver;
  std::atomic<bool> CaptureStarted{false};
  std::atomic<bool> IsCaptureGraph{false};
  bool StartReported = false;
  bool Polling = false;
  bool Delivering = false;
  bool StillRequested = false;
  std::atomic<int32_t> DroppedFrames{0};  // main thread's reading, copied into what the events see
  TBurstState Burst;
  // The last FrameProgress the counting side finished, for readers on the other thread.
  mutable std::mutex ProgressMutex;
  TFrameInfo PublishedProgress;
  // Failures inside the callback, reported on the main thread's next pass.
  std::atomic<uint32_t> CallbackFailures{0};
  uint32_t CallbackFailuresReported = 0;
  std::string CallbackFailureText;  // under ProgressMutex
  // Overlays as the streaming thread draws them; swapped whole by the main thread.
  mutable std::mutex OverlayMutex;
  std::shared_ptr<const TTextSegments> TextSegments;
  std::shared_ptr<const TOverlaySnapshot> Overlay;
  std::string FrameText;  // the callback's buffer for the frame's text
};

// The sample as the grabber hands it over: its bitmap header, the colour masks after it
// (BI_BITFIELDS) and its pixels.
struct TSampleDib {
  const win::BITMAPINFOHEADER* Header = nullptr;
  const win::DWORD* Masks = nullptr;
  const uint8_t* Bits = nullptr;
};

// The per-frame callback on the streaming thread. Never raises and never reports: a failure
// is counted for the main thread's next progress pass.
int32_t FrameCallback(TLC& State, int64_t StartTime, int32_t DataLength, win::HBITMAP Bitmap, win::HDC Dc,
                      const TSampleDib& Dib) noexcept;
// Main thread: reports failures the callback counted since the last pass.
void ReportCallbackFailures(TLC& State);
// Frees a copied frame left over when a graph goes.
void FreeCopiedFrames(TLC& State);

// FrameProgress's time fields from FrameHandOver's counts (truncating divisions).
void ComputeFrameTime(TLC& State);
// The same computation on plain values.
void ComputeFrameTime(int32_t FrameCount, int32_t FrameBase, int64_t CurrentTime, int64_t TimeBase, TFrameInfo& Info);

// The reset values of a new graph; Full also empties FrameProgress and its snapshot.
void ResetFrameHandOver(TLC& State, bool Full);
// Publishes FrameProgress for the other thread.
void PublishProgress(TLC& State);
// What the events see: the published record with the main thread's dropped-frame count.
TFrameInfo ProgressSnapshot(const TLC& State);

void PublishTextSegments(TLC& State, std::shared_ptr<const TTextSegments> Segments);

// Main thread: switches BurstMode; switching on restarts the counters from BurstCount and
// BurstInterval at the next frame.
void SwitchBurstMode(TLC& State, bool On);
bool BurstModeOn(const TLC& State);
// Main thread, at a graph restart: a counted burst ends at its next frame.
void EndCountedBurst(TLC& State);
// Streaming thread: whether this frame is a burst frame (step 9.2 of the callback).
bool BurstFrameDue(TLC& State);

}  // namespace lumicor

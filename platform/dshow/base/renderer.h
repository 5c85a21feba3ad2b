// CBaseRenderer: a filter with one input pin that consumes samples. While paused a
// sample is held until the filter runs or stops; end of stream becomes EC_COMPLETE
// through the graph once the filter runs. Derived renderers check types and render.
// A scheduling renderer presents each sample at its time on the graph's clock and, paused,
// presents the first sample it gets and holds it: GetState answers S_OK once it has one.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/win/clock.h"

namespace dshow {

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, const wchar_t* name);
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT SetMediaType(const CMediaType& mt) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CBaseRenderer* renderer_;
};

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(const char* className, REFCLSID clsid, const wchar_t* pinName = L"In");
  // For a renderer whose input pin offers more (made with the renderer, owned by it).
  using PinMaker = std::function<std::unique_ptr<CRendererInputPin>(CBaseRenderer*)>;
  CBaseRenderer(const char* className, REFCLSID clsid, const PinMaker& makePin);
  ~CBaseRenderer() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  // A paused scheduling renderer without a sample (or the end of the stream) is still on its
  // way: VFW_S_STATE_INTERMEDIATE after timeoutMs of platform time.
  HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) override;

  virtual HRESULT CheckMediaType(const CMediaType& mt) = 0;
  // The connection type (or a type a sample changed to).
  virtual HRESULT SetMediaType(const CMediaType& mt) { return S_OK; }
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  virtual void OnBreakConnect() {}

  HRESULT Receive(IMediaSample* sample);
  HRESULT EndOfStream();
  void WakeReceivers();
  void FlushEnded();

 protected:
  CRendererInputPin* InputPin() const { return pin_.get(); }
  // From the derived constructor: samples wait for their time, a pause shows one.
  void ScheduleSamples() { schedules_ = true; }

 private:
  void SendCompleteIfDue();
  HRESULT ReceiveScheduled(IMediaSample* sample);
  // Until the sample's stream time; false when the filter stopped running or flushes first.
  bool WaitUntilDue(IMediaSample* sample);
  void HoldWhilePaused();
  void MarkCued();

  std::unique_ptr<CRendererInputPin> pin_;
  std::mutex m_;
  std::condition_variable stateChanged_;
  bool endOfStream_ = false;
  bool completeSent_ = false;
  bool schedules_ = false;
  std::atomic<bool> cued_{false};  // paused with a sample shown or the stream ended
  win::clock::Wakeup due_;         // wakes a sample waiting for its time
  win::clock::Wakeup cuedWake_;    // wakes GetState waiting for a sample
};

}  // namespace dshow

// Renderer base: receiving while paused or running, end of stream to EC_COMPLETE.
#include "platform/dshow/base/renderer.h"

#include <chrono>

#include "platform/dshow/control_interfaces.h"

namespace dshow {

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, const wchar_t* name)
    : CBaseInputPin("RendererInputPin", renderer, name), renderer_(renderer) {}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType& mt) { return renderer_->CheckMediaType(mt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType& mt) {
  HRESULT hr = CBaseInputPin::SetMediaType(mt);
  return FAILED(hr) ? hr : renderer_->SetMediaType(mt);
}

HRESULT CRendererInputPin::BreakConnect() {
  renderer_->OnBreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return renderer_->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return renderer_->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  renderer_->WakeReceivers();
  return hr;
}

CBaseRenderer::CBaseRenderer(const char* className, REFCLSID clsid, const wchar_t* pinName)
    : CBaseFilter(className, clsid), pin_(std::make_unique<CRendererInputPin>(this, pinName)) {}

CBaseRenderer::CBaseRenderer(const char* className, REFCLSID clsid, const PinMaker& makePin)
    : CBaseFilter(className, clsid), pin_(makePin(this)) {}

CBaseRenderer::~CBaseRenderer() = default;

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? pin_.get() : nullptr; }

HRESULT CBaseRenderer::Stop() {
  HRESULT hr = CBaseFilter::Stop();
  {
    std::lock_guard lock(m_);
    endOfStream_ = false;
    completeSent_ = false;
  }
  WakeReceivers();
  return hr;
}

HRESULT CBaseRenderer::Pause() {
  HRESULT hr = CBaseFilter::Pause();
  WakeReceivers();
  return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
  HRESULT hr = CBaseFilter::Run(start);
  WakeReceivers();
  if (SUCCEEDED(hr)) SendCompleteIfDue();
  return hr;
}

void CBaseRenderer::WakeReceivers() {
  { std::lock_guard lock(m_); }
  stateChanged_.notify_all();
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
  {
    // Paused: hold the sample until the graph runs or stops.
    std::unique_lock lock(m_);
    while (State() == State_Paused && !pin_->IsFlushing()) stateChanged_.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  if (pin_->IsFlushing()) return S_FALSE;
  return DoRenderSample(sample);
}

HRESULT CBaseRenderer::EndOfStream() {
  {
    std::lock_guard lock(m_);
    endOfStream_ = true;
  }
  SendCompleteIfDue();
  return S_OK;
}

void CBaseRenderer::SendCompleteIfDue() {
  {
    std::lock_guard lock(m_);
    if (!endOfStream_ || completeSent_ || State() != State_Running) return;
    completeSent_ = true;
  }
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

}  // namespace dshow

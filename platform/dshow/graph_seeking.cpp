// The graph's file calls (RenderFile, AddSourceFilter: always the platform's own AVI source,
// never a class a file names) and its IMediaSeeking, answered by the source that can seek.
#include <cstdio>

#include "platform/com/wide_text.h"
#include "platform/dshow/filter_graph_impl.h"
#include "platform/dshow/filters/file_source.h"
#include "platform/dshow/pin_walk.h"

namespace dshow {

// Builds the source side of a playback graph and answers seeking for the whole graph. RenderFile
// takes the graph lock, has AddSourceFilter create, load and add the AVI source, then renders that
// source's output pins one after another. The plain seeking calls ask Seeker for the first member
// filter that exposes IMediaSeeking and forward to it once the lock is released. SetPositions
// instead holds the lock across pause, seek and restart, because it also changes the graph's own
// stream time and completion state.
HRESULT FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) {
  if (!file || !filter) return E_POINTER;
  *filter = nullptr;
  // The smart pointer owns the filter until Detach, so each early return below releases it and
  // leaves the caller's pointer null.
  com::ComPtr<IBaseFilter> source;
  HRESULT hr = filters::CreateAviFileSource(source.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  com::ComPtr<filters::IFileSourceFilter> load;
  if (FAILED(hr = com::QueryTo(source.Get(), &load))) return hr;
  // Loading comes before AddFilter, so a file that cannot be loaded never becomes a member of the
  // graph.
  if (FAILED(hr = load->Load(file, nullptr))) return hr;
  hr = AddFilter(source.Get(), name ? name : file);
  if (FAILED(hr)) return hr;
  *filter = source.Detach();
  // This is AddFilter's own result, so a success code other than S_OK reaches the caller too.
  return hr;
}

// Works on a stopped graph only and takes no playlist. One rendered output is enough for success;
// with none, the source is taken out of the graph again.
HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR playList) {
  if (!file) return E_POINTER;
  if (playList) return E_INVALIDARG;
  std::lock_guard lock(lock_);
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  com::ComPtr<IBaseFilter> source;
  HRESULT hr = AddSourceFilter(file, nullptr, source.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  size_t outputs = 0, rendered = 0;
  bool partial = false;
  // PinsOf returns a finished list that holds references, so whatever Render does to the graph
  // cannot disturb this loop.
  for (auto& pin : PinsOf(source.Get(), PINDIR_OUTPUT)) {
    ++outputs;
    HRESULT r = Render(pin.Get());
    if (SUCCEEDED(r)) ++rendered;
    partial = partial || r == VFW_S_PARTIAL_RENDER;
  }
  // A source without any output pin ends here as well, since both counts are then 0.
  if (rendered == 0) {
    std::fprintf(stderr, "vcap: graph: nothing renders %s\n", com::Narrow(file).c_str());
    RemoveFilter(source.Get());
    return VFW_E_CANNOT_RENDER;
  }
  // With two outputs and one rendered, 1 < 2 gives the partial code; with both rendered, it is
  // still partial if either Render call reported so.
  return rendered < outputs || partial ? VFW_S_PARTIAL_RENDER : S_OK;
}

// The first match in members_ order wins. The returned pointer holds its own reference, so it
// stays valid after the lock is gone.
com::ComPtr<IMediaSeeking> FilterGraph::Seeker() {
  std::lock_guard lock(lock_);
  for (auto& m : members_) {
    com::ComPtr<IMediaSeeking> seeking;
    if (SUCCEEDED(com::QueryTo(m.filter.Get(), &seeking))) return seeking;
  }
  return nullptr;
}

// Declares a local and returns, so it has to be the whole body of a method. Commas between the
// forwarded arguments are harmless because they sit inside the call's own parentheses.
#define VCAP_FORWARD_SEEKING(call)              \
  com::ComPtr<IMediaSeeking> seeking = Seeker(); \
  if (!seeking) return E_NOTIMPL;                \
  return seeking->call

HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) { VCAP_FORWARD_SEEKING(GetCapabilities(capabilities)); }
HRESULT FilterGraph::CheckCapabilities(DWORD* capabilities) { VCAP_FORWARD_SEEKING(CheckCapabilities(capabilities)); }
HRESULT FilterGraph::IsFormatSupported(const GUID* format) { VCAP_FORWARD_SEEKING(IsFormatSupported(format)); }
HRESULT FilterGraph::QueryPreferredFormat(GUID* format) { VCAP_FORWARD_SEEKING(QueryPreferredFormat(format)); }
HRESULT FilterGraph::GetTimeFormat(GUID* format) { VCAP_FORWARD_SEEKING(GetTimeFormat(format)); }
HRESULT FilterGraph::IsUsingTimeFormat(const GUID* format) { VCAP_FORWARD_SEEKING(IsUsingTimeFormat(format)); }
HRESULT FilterGraph::SetTimeFormat(const GUID* format) { VCAP_FORWARD_SEEKING(SetTimeFormat(format)); }
HRESULT FilterGraph::GetDuration(LONGLONG* duration) { VCAP_FORWARD_SEEKING(GetDuration(duration)); }
HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) { VCAP_FORWARD_SEEKING(GetStopPosition(stop)); }
HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) { VCAP_FORWARD_SEEKING(GetCurrentPosition(current)); }
HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  VCAP_FORWARD_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) { VCAP_FORWARD_SEEKING(GetPositions(current, stop)); }
HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  VCAP_FORWARD_SEEKING(GetAvailable(earliest, latest));
}
HRESULT FilterGraph::SetRate(double rate) { VCAP_FORWARD_SEEKING(SetRate(rate)); }
HRESULT FilterGraph::GetRate(double* rate) { VCAP_FORWARD_SEEKING(GetRate(rate)); }
HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) { VCAP_FORWARD_SEEKING(GetPreroll(preroll)); }

#undef VCAP_FORWARD_SEEKING

// The new position is stream time 0: a running graph pauses, seeks and runs on from there.
HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  com::ComPtr<IMediaSeeking> seeking = Seeker();
  if (!seeking) return E_NOTIMPL;
  std::lock_guard lock(lock_);
  // Only a running graph is restarted below; a paused or stopped one keeps its state.
  bool wasRunning = state_.load() == State_Running;
  if (wasRunning) Pause();
  HRESULT hr = seeking->SetPositions(current, currentFlags, stop, stopFlags);
  // Only the low two bits say whether the current position moves. A call that changes just the
  // stop position has 0 there and leaves stream time and completion reports alone.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
    pausedAt_ = 0;
    events_.StartOver();  // the new segment completes on its own
  }
  if (wasRunning) Run();
  return hr;
}

}  // namespace dshow

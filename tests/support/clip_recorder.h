// Clips recorded with the module's own pieces: the numbered test pattern (frame n carries n
// in its top band), through the listed MJPEG or DV compressor or as raw RGB, by the capture
// graph builder's RenderStream into the AVI mux and file writer.
#pragma once
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/com/wide_text.h"
#include "platform/devices/catalogue.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_enumerator.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/push_source.h"
#include "platform/dshow/filters/test_pattern_source.h"
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/pin_walk.h"

namespace testsupport {

// Builds a filter graph in code and runs it, leaving an AVI file on disk. RecordClip lets a
// generated source run to its frame limit and waits for the completion event, while
// RecordSoundClip pushes its samples in itself and then stops the graph. Both keep one order: the
// builder gets the graph, naming the output file yields the mux, the source is added, RenderStream
// connects it to the mux, and Run comes last. ClipKind decides the frame format and whether a
// compressor sits in between.
enum class ClipKind { Raw, Mjpeg, Dv };

struct ClipSpec {
  ClipKind kind = ClipKind::Mjpeg;
  int frames = 25;
  // Duration of one frame. The default is 1/25 s, so the default 25 frames last one second. DV
  // ignores this value as it ignores the size.
  dshow::REFERENCE_TIME period = dshow::kUnitsPerSecond / 25;
  dshow::LONG width = 320;  // DV is always 720x576
  dshow::LONG height = 240;
};

inline const char* ClipKindName(ClipKind kind) {
  return kind == ClipKind::Raw ? "Raw" : kind == ClipKind::Mjpeg ? "Mjpeg" : "Dv";
}

// A catalogue that lists only the two compressors the clips are made with.
inline devices::CatalogueData CompressorCatalogue() {
  devices::CatalogueData all = devices::BuiltInCatalogue(), only;
  // Entries are copied whole from the built-in list, so they keep all their fields and their
  // order.
  for (const auto& d : all.In(devices::Category::VideoCompressor))
    if (d.friendlyName == "MJPEG Compressor" || d.friendlyName == "DV Video Encoder")
      only.In(devices::Category::VideoCompressor).push_back(d);
  return only;
}

// The listed video compressor of that friendly name, bound through the system device enumerator.
inline com::ComPtr<dshow::IBaseFilter> BindVideoCompressor(const std::string& friendlyName) {
  using namespace dshow;
  com::ComPtr<ICreateDevEnum> devEnum;
  if (com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                            devEnum.ReleaseAndGetVoidAddressOf()) < 0)
    return nullptr;
  com::ComPtr<com::IEnumMoniker> e;
  // An empty category answers S_FALSE, a success code that comes without an enumerator, so the
  // test is for S_OK and not for failure.
  if (devEnum->CreateClassEnumerator(CLSID_VideoCompressorCategory, e.ReleaseAndGetAddressOf(), 0) != S_OK) return nullptr;
  for (;;) {
    com::ComPtr<com::IMoniker> m;
    ULONG got = 0;
    // Next answers S_FALSE at the end of the list, so a name that is not listed ends here with
    // null.
    if (e->Next(1, m.ReleaseAndGetAddressOf(), &got) != S_OK) return nullptr;
    com::ComPtr<com::IPropertyBag> bag;
    // A device whose properties cannot be read is passed over, so it does not hide the ones after
    // it.
    if (m->BindToStorage(nullptr, nullptr, com::IID_IPropertyBag, bag.ReleaseAndGetVoidAddressOf()) < 0) continue;
    com::VARIANT v;
    v.vt = com::VT_BSTR;
    if (bag->Read(L"FriendlyName", &v, nullptr) < 0) continue;
    // The name is copied by its stored BSTR length, and before VariantClear frees the string it
    // comes from.
    const std::wstring name(v.bstrVal, com::SysStringLen(v.bstrVal));
    com::VariantClear(&v);
    if (com::Narrow(name) != friendlyName) continue;
    com::ComPtr<IBaseFilter> filter;
    // The first device with the name decides: if it cannot be bound, the search ends with null and
    // does not go on to a later one.
    if (m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ReleaseAndGetVoidAddressOf()) < 0) return nullptr;
    return filter;
  }
}

// Writes the clip to path; S_OK once the graph completed and the file is closed. The
// compressors must be listed (CompressorCatalogue) for MJPEG and DV.
inline dshow::HRESULT RecordClip(const std::string& path, const ClipSpec& spec) {
  using namespace dshow;
  const bool dv = spec.kind == ClipKind::Dv;
  filters::TestPatternFormat format;
  // DV has a fixed picture and rate here, so a spec of 320x240 still gives 720x576 at 25 frames
  // per second.
  format.width = dv ? 720 : spec.width;
  format.height = dv ? 576 : spec.height;
  // Raw clips go to the mux as RGB24; both compressors are fed YUY2.
  format.subtype = spec.kind == ClipKind::Raw ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_YUY2;
  format.avgTimePerFrame = dv ? kUnitsPerSecond / 25 : spec.period;
  com::ComPtr<IBaseFilter> source;
  HRESULT hr = filters::CreateTestPatternSource(format, source.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  com::ComPtr<filters::ITestPatternSource> pattern;
  source.As(&pattern);
  pattern->SetPaced(FALSE);
  // The limit gives the stream an end, which the wait for completion below depends on.
  pattern->SetFrameLimit(spec.frames);

  com::ComPtr<IGraphBuilder> graph;
  com::ComPtr<ICaptureGraphBuilder2> builder;
  if (FAILED(hr = CreateFilterGraph(graph.ReleaseAndGetAddressOf()))) return hr;
  if (FAILED(hr = CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()))) return hr;
  // The builder must hold this graph before SetOutputFileName, which puts the mux and file writer
  // into it; the source and compressor are added to the same graph.
  builder->SetFiltergraph(graph.Get());
  com::ComPtr<IBaseFilter> mux;
  com::ComPtr<IFileSinkFilter> sink;
  const std::wstring wide = com::Widen(path);
  if (FAILED(hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(),
                                             sink.ReleaseAndGetAddressOf())))
    return hr;
  graph->AddFilter(source.Get(), L"Pattern");
  com::ComPtr<IBaseFilter> compressor;
  if (spec.kind != ClipKind::Raw) {
    compressor = BindVideoCompressor(dv ? "DV Video Encoder" : "MJPEG Compressor");
    // A null compressor means a direct connection to RenderStream, so going on would ask for an
    // uncompressed clip in place of the wanted one.
    if (!compressor) return E_FAIL;
    graph->AddFilter(compressor.Get(), L"Compressor");
  }
  // For Raw the compressor is null and the source is joined to the mux without one.
  if (FAILED(hr = builder->RenderStream(nullptr, &MEDIATYPE_Video, source.Get(), compressor.Get(), mux.Get()))) return hr;
  com::ComPtr<IMediaControl> control;
  com::ComPtr<IMediaEventEx> events;
  graph.As(&control);
  graph.As(&events);
  if (FAILED(hr = control->Run())) return hr;
  LONG code = 0;
  // Waits at most 20000 ms. The wait also succeeds when the graph stopped on an error, so the
  // event code is checked as well as the result.
  hr = events->WaitForCompletion(20000, &code);
  // Stopping comes before the result is judged, so a graph that timed out or aborted is stopped
  // too.
  control->Stop();
  return SUCCEEDED(hr) && code == EC_COMPLETE ? S_OK : E_FAIL;
}

// A clip of sound only: 8 kHz mono 16-bit PCM, `chunks` chunks of 1/25 s each.
inline dshow::HRESULT RecordSoundClip(const std::string& path, int chunks) {
  using namespace dshow;
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 1;
  wf.nSamplesPerSec = 8000;
  wf.wBitsPerSample = 16;
  // One channel of 2 bytes makes a 2-byte block, and 8000 blocks a second make 16000 bytes.
  wf.nBlockAlign = 2;
  wf.nAvgBytesPerSec = 16000;
  CMediaType mt;
  mt.SetType(MEDIATYPE_Audio);
  mt.SetSubtype(MEDIASUBTYPE_PCM);
  mt.SetFormatType(FORMAT_WaveFormatEx);
  mt.SetFormat(&wf, sizeof wf);
  com::ComPtr<IGraphBuilder> graph;
  com::ComPtr<ICaptureGraphBuilder2> builder;
  HRESULT hr = CreateFilterGraph(graph.ReleaseAndGetAddressOf());
  if (FAILED(hr) || FAILED(hr = CreateCaptureGraphBuilder(builder.ReleaseAndGetAddressOf()))) return hr;
  builder->SetFiltergraph(graph.Get());
  com::ComPtr<IBaseFilter> mux, source;
  com::ComPtr<IFileSinkFilter> sink;
  const std::wstring wide = com::Widen(path);
  if (FAILED(hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.ReleaseAndGetAddressOf(),
                                             sink.ReleaseAndGetAddressOf())))
    return hr;
  if (FAILED(hr = filters::CreatePushSource(source.ReleaseAndGetAddressOf()))) return hr;
  com::ComPtr<filters::IPushSource> push;
  source.As(&push);
  if (FAILED(hr = push->AddOutput(&mt, 4096, nullptr))) return hr;
  graph->AddFilter(source.Get(), L"Sound");
  if (FAILED(hr = builder->RenderStream(nullptr, nullptr, source.Get(), nullptr, mux.Get()))) return hr;
  com::ComPtr<IMediaControl> control;
  graph.As(&control);
  if (FAILED(hr = control->Run())) return hr;
  // 16000 bytes a second over 25 chunks is 640 bytes, or 320 samples.
  std::vector<BYTE> chunk(640);
  for (int i = 0; i < chunks; ++i) {
    // Each chunk starts 7 higher than the one before, and the cast keeps the low 8 bits: in chunk
    // 1, byte 0 is 7 and byte 250 is 257, stored as 1.
    for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<BYTE>(i * 7 + k);
    // Chunk i runs from i/25 s to (i+1)/25 s, so the chunks meet without a gap or overlap.
    const REFERENCE_TIME t = i * (kUnitsPerSecond / 25);
    if (push->Push(0, chunk.data(), static_cast<LONG>(chunk.size()), t, t + kUnitsPerSecond / 25, TRUE) != S_OK)
      return E_FAIL;
  }
  // No completion event is awaited here; the result of Stop is the result of the function.
  return control->Stop();
}

}  // namespace testsupport

// Shared pieces of the device tests: the catalogue put back after each test, binding a listed
// device through the system device enumerator as the engine does, a sink that keeps what any
// stream delivers, and a top-level window that records WM_DEVICECHANGE.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/com/task_memory.h"
#include "platform/devices/catalogue.h"
#include "platform/devices/catalogue_watch.h"
#include "platform/devices/picture_controls.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/renderer.h"
#include "platform/dshow/capture_graph_builder.h"
#include "platform/dshow/device_enumerator.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/filters/counting_renderer.h"
#include "platform/win/window.h"
#include "tests/platform/devices_v4l2_fake.h"
#include "tests/platform/dshow_test_support.h"
#include "tests/support/no_real_devices.h"

namespace devices::testing {

using com::ComPtr;
using namespace dshow;
using dshow::testing::FirstPin;
using dshow::testing::WaitFor;

class DevicesTest : public ::testing::Test {
 protected:
  // The display names the enumerator lists in a category, real devices among them.
  static std::vector<std::string> ListedNames(Category c);
  // Those of the simulated devices alone.
  static std::vector<std::string> SimulatedNames(Category c) {
    std::vector<std::string> names;
    for (const auto& d : ListDevices(c)) names.push_back(d.device->displayName);
    return names;
  }

  void SetUp() override {
    win::clock::UseReal(4.0);  // streams run four times faster than the wall clock
    win::clock::SetDriverThread();
    testsupport::KeepRealDevicesOut();  // no real camera or sound card joins the simulated ones
    ResetCatalogue();
  }
  void TearDown() override {
    SetDeviceDialogHandler(nullptr);
    StopWatchingCatalogueFile();
    unsetenv("VCAP_DEVICES");
    ResetCatalogue();
    com::RestoreDefaultClasses();
    testsupport::KeepRealDevicesOut();
    win::clock::UseReal(1.0);
  }
};

inline const GUID& CategoryGuid(Category c) {
  switch (c) {
    case Category::VideoInput:
      return CLSID_VideoInputDeviceCategory;
    case Category::AudioInput:
      return CLSID_AudioInputDeviceCategory;
    case Category::VideoCompressor:
      return CLSID_VideoCompressorCategory;
    case Category::AudioCompressor:
      return CLSID_AudioCompressorCategory;
  }
  return GUID_NULL;
}

inline std::string DisplayNameOf(com::IMoniker* m) {
  LPOLESTR name = nullptr;
  if (FAILED(m->GetDisplayName(nullptr, nullptr, &name)) || !name) return {};
  std::string out = Narrow(name);
  com::CoTaskMemFree(name);
  return out;
}

// A property of the moniker's bag as text; "<hr>" when it cannot be read.
inline std::string BagValue(com::IMoniker* m, const wchar_t* name) {
  ComPtr<com::IPropertyBag> bag;
  HRESULT hr = m->BindToStorage(nullptr, nullptr, com::IID_IPropertyBag, bag.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return "<bag " + std::to_string(hr) + ">";
  com::VARIANT v;
  v.vt = com::VT_BSTR;
  hr = bag->Read(name, &v, nullptr);
  if (FAILED(hr)) return "<" + std::to_string(hr) + ">";
  std::string out = Narrow(std::wstring(v.bstrVal, com::SysStringLen(v.bstrVal)));
  com::VariantClear(&v);
  return out;
}

// The category's monikers as the enumerator hands them out (Reset, then Next(1) until not S_OK).
inline HRESULT Monikers(Category c, std::vector<ComPtr<com::IMoniker>>* out) {
  out->clear();
  ComPtr<ICreateDevEnum> devEnum;
  HRESULT hr = com::CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, com::CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     devEnum.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<com::IEnumMoniker> e;
  hr = devEnum->CreateClassEnumerator(CategoryGuid(c), e.ReleaseAndGetAddressOf(), 0);
  if (hr != S_OK) return hr;
  e->Reset();
  for (;;) {
    ComPtr<com::IMoniker> m;
    ULONG got = 0;
    if (e->Next(1, m.ReleaseAndGetAddressOf(), &got) != S_OK) break;
    out->push_back(m);
  }
  return S_OK;
}

inline std::vector<std::string> DevicesTest::ListedNames(Category c) {
  std::vector<ComPtr<com::IMoniker>> monikers;
  Monikers(c, &monikers);
  std::vector<std::string> names;
  for (auto& m : monikers) names.push_back(DisplayNameOf(m.Get()));
  return names;
}

inline ComPtr<com::IMoniker> MonikerOf(Category c, const std::string& displayName) {
  std::vector<ComPtr<com::IMoniker>> all;
  if (FAILED(Monikers(c, &all))) return nullptr;
  for (auto& m : all)
    if (DisplayNameOf(m.Get()) == displayName) return m;
  return nullptr;
}

inline HRESULT BindFilter(Category c, const std::string& displayName, ComPtr<IBaseFilter>* filter) {
  ComPtr<com::IMoniker> m = MonikerOf(c, displayName);
  if (!m) return E_FAIL;
  return m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter->ReleaseAndGetVoidAddressOf());
}

inline ComPtr<IPin> PinByName(IBaseFilter* filter, const wchar_t* name) {
  ComPtr<IPin> pin;
  if (FAILED(filter->FindPin(name, pin.ReleaseAndGetAddressOf()))) return nullptr;
  return pin;
}

// A renderer for any major type that keeps counts, bytes and a copy of the last sample.
class RecordingSink : public CBaseRenderer {
 public:
  explicit RecordingSink(const GUID& major) : CBaseRenderer("RecordingSink", GUID_NULL), major_(major) {}

  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const CMediaType& mt) override {
    std::lock_guard lock(m_);
    return type_.Set(mt);
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    LONG size = sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    std::lock_guard lock(m_);
    ++samples_;
    bytes_ += size;
    lastStart_ = start;
    lastStop_ = stop;
    last_.assign(data, data + size);
    return S_OK;
  }

  long Samples() {
    std::lock_guard lock(m_);
    return samples_;
  }
  int64_t Bytes() {
    std::lock_guard lock(m_);
    return bytes_;
  }
  std::vector<BYTE> Last(REFERENCE_TIME* start = nullptr, REFERENCE_TIME* stop = nullptr) {
    std::lock_guard lock(m_);
    if (start) *start = lastStart_;
    if (stop) *stop = lastStop_;
    return last_;
  }
  CMediaType Type() {
    std::lock_guard lock(m_);
    return type_;
  }

 private:
  GUID major_;
  std::mutex m_;
  CMediaType type_;
  long samples_ = 0;
  int64_t bytes_ = 0;
  REFERENCE_TIME lastStart_ = 0, lastStop_ = 0;
  std::vector<BYTE> last_;
};

// 16-bit samples of the first channel of PCM bytes.
inline std::vector<int> FirstChannel(const std::vector<BYTE>& bytes, WORD bits, WORD channels) {
  std::vector<int> out;
  const size_t frame = static_cast<size_t>(channels) * bits / 8;
  for (size_t i = 0; i + frame <= bytes.size(); i += frame)
    out.push_back(bits == 8 ? (bytes[i] - 128) * 256 : static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

inline int Peak(const std::vector<int>& samples) {
  int peak = 0;
  for (int s : samples) peak = std::max(peak, std::abs(s));
  return peak;
}

inline int ZeroCrossings(const std::vector<int>& samples) {
  int n = 0;
  for (size_t i = 1; i < samples.size(); ++i) n += (samples[i - 1] < 0) != (samples[i] < 0);
  return n;
}

// A graph with a bound device and a sink on one of its pins.
struct DeviceGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IBaseFilter> device;

  HRESULT Create(Category c, const std::string& displayName) {
    HRESULT hr = CreateFilterGraph(graph.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    graph.As(&control);
    graph.As(&events);
    hr = BindFilter(c, displayName, &device);
    if (FAILED(hr)) return hr;
    return graph->AddFilter(device.Get(), L"0 Device");
  }
  HRESULT Add(IBaseFilter* f, const wchar_t* name) { return graph->AddFilter(f, name); }
  HRESULT Connect(IPin* out, IBaseFilter* sink) {
    return graph->ConnectDirect(out, FirstPin(sink, PINDIR_INPUT).Get(), nullptr);
  }
  // The codes of the events queued so far.
  std::vector<std::pair<LONG, LONG_PTR>> Events() {
    std::vector<std::pair<LONG, LONG_PTR>> out;
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      out.emplace_back(code, p2);
      events->FreeEventParams(code, p1, p2);
    }
    return out;
  }
};

// An audio capture device recording into a sink, at a format asked of its capture pin.
struct AudioRecording {
  DeviceGraph g;
  ComPtr<RecordingSink> sink;

  HRESULT Start(const std::string& displayName, const CMediaType* format) {
    HRESULT hr = g.Create(Category::AudioInput, displayName);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> capture = PinByName(g.device.Get(), L"Capture");
    ComPtr<IAMStreamConfig> config;
    if (!capture || FAILED(hr = capture.As(&config))) return hr;
    if (format && FAILED(hr = config->SetFormat(const_cast<CMediaType*>(format)))) return hr;
    sink = com::Make<RecordingSink>(MEDIATYPE_Audio);
    g.Add(sink.Get(), L"Sink");
    if (FAILED(hr = g.Connect(capture.Get(), sink.Get()))) return hr;
    return g.control->Run();
  }
  // The first channel of a buffer made after everything before this call.
  std::vector<int> NextBuffer(WORD bits, WORD channels) {
    long seen = sink->Samples();
    EXPECT_TRUE(WaitFor([&] { return sink->Samples() >= seen + 2; }));
    return FirstChannel(sink->Last(), bits, channels);
  }
  ComPtr<IAMAudioInputMixer> Mixer(const wchar_t* line) {
    ComPtr<IAMAudioInputMixer> mixer;
    ComPtr<IPin> pin = PinByName(g.device.Get(), line);
    if (pin) pin.As(&mixer);
    return mixer;
  }
};

inline ComPtr<filters::ICountingRenderer> NewCountingRenderer(ComPtr<IBaseFilter>* filter) {
  ComPtr<filters::ICountingRenderer> counter;
  if (FAILED(com::CoCreateInstance(filters::CLSID_CountingRenderer, nullptr, com::CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   filter->ReleaseAndGetVoidAddressOf())))
    return nullptr;
  filter->As(&counter);
  counter->SetKeepLastFrame(TRUE);
  return counter;
}

// A top-level window that counts the WM_DEVICECHANGE messages it is sent.
class DeviceChangeWindow {
 public:
  DeviceChangeWindow() {
    win::WindowDesc desc;
    desc.className = "TDeviceWatch";
    desc.caption = "device watch";
    desc.proc = [this](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (msg == win::WM_DEVICECHANGE) changes_.push_back(w);
      return win::DefWindowProc(h, msg, w, l);
    };
    hwnd_ = win::CreateWindowDesc(desc);
  }
  ~DeviceChangeWindow() { win::DestroyWindow(hwnd_); }

  // Dispatches what is queued for this thread.
  const std::vector<win::WPARAM>& Pump() {
    win::MSG msg;
    while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&msg);
    return changes_;
  }

 private:
  win::HWND hwnd_ = nullptr;
  std::vector<win::WPARAM> changes_;
};

}  // namespace devices::testing

// Crossbar, TV tuner and TV audio filters of a simulated capture card, and their wiring.
#include "platform/devices/analog_companions.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/devices/analog_pins.h"
#include "platform/devices/catalogue_file.h"
#include "platform/devices/device_state.h"
#include "platform/devices/property_pages.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Gives a simulated capture device the analog filters that sit in front of it and connects them in
// a graph. AddAnalogCompanions adds a CrossbarFilter per crossbar, chains them towards the capture
// input, then puts the tuner and the TV audio filter at the far end; Wiring takes the filters out
// again if a step fails. Routes, channels and audio modes live in the Hardware of the shared
// DeviceState, which the filters reach through WithHardware, so filters of one device see each
// other's changes. Routing, channel, input and audio mode changes are also recorded, marked "
// refused" when they fail.
bool IsVideo(LONG physicalType) { return physicalType < PhysConn_Audio_Tuner; }

// Negative values print as their 32-bit pattern, so the text is at most 10 characters and fits the
// buffer; 18 gives "0x12".
std::string Hex(LONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

// A driver filter whose pins only carry analog signals.
template <class... Interfaces>
class AnalogFilter : public com::Extends<CBaseFilter, Interfaces...> {
 public:
  AnalogFilter(const char* className, std::shared_ptr<DeviceState> state)
      : com::Extends<CBaseFilter, Interfaces...>(className, CLSID_Proxy), state_(std::move(state)) {}

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < GetPinCount() ? pins_[static_cast<size_t>(n)].get() : nullptr;
  }
  IPin* PinAt(size_t n) { return pins_[n].get(); }

 protected:
  // Pins keep the order in which they are added, and the derived filters find them by that
  // position. Raising the pin version tells enumerators already handed out that the list has
  // changed.
  void AddPin(const std::wstring& name, PIN_DIRECTION dir, const GUID& major) {
    pins_.push_back(std::make_unique<AnalogPin>(this, name.c_str(), dir, major));
    this->IncrementPinVersion();
  }
  std::shared_ptr<DeviceState> state_;

 private:
  std::vector<std::unique_ptr<AnalogPin>> pins_;
};

class CrossbarFilter : public AnalogFilter<IAMCrossbar, com::ISpecifyPropertyPages> {
 public:
  CrossbarFilter(std::shared_ptr<DeviceState> state, size_t index)
      : AnalogFilter("CrossbarFilter", std::move(state)), index_(index) {
    // One copy of the layout names and types the pins; the pin set is then fixed for the life of
    // the filter, inputs first and outputs after them.
    Crossbar x = Read();
    for (size_t i = 0; i < x.inputs.size(); ++i)
      AddPin(com::Widen(std::to_string(i) + ": " + ConnectorText(x.inputs[i].type) + " In"), PINDIR_INPUT,
             AnalogMajorOf(x.inputs[i].type));
    for (size_t i = 0; i < x.outputs.size(); ++i)
      AddPin(com::Widen(std::to_string(i) + ": " + ConnectorText(x.outputs[i].type) + " Out"), PINDIR_OUTPUT,
             AnalogMajorOf(x.outputs[i].type));
    inputs_ = x.inputs.size();
  }

  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_CrossbarPage}); }
  IPin* InputPin(size_t i) { return PinAt(i); }
  // Outputs follow the inputs: with 4 inputs, output 1 is pin 5.
  IPin* OutputPin(size_t i) { return PinAt(inputs_ + i); }

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    Crossbar x = Read();
    *outputs = static_cast<LONG>(x.outputs.size());
    *inputs = static_cast<LONG>(x.inputs.size());
    return S_OK;
  }

  HRESULT CanRoute(LONG output, LONG input) override {
    Crossbar x = Read();
    return Routable(x, output, input);
  }

  HRESULT Route(LONG output, LONG input) override {
    HRESULT hr = state_->WithHardware([&](Hardware& hw) {
      Crossbar& x = hw.crossbars[index_];
      HRESULT can = Routable(x, output, input);
      // S_FALSE counts as success to FAILED and SUCCEEDED, so a forbidden route becomes E_FAIL
      // here; a bad index keeps its E_INVALIDARG. Either way routedTo is left alone.
      if (can != S_OK) return FAILED(can) ? can : E_FAIL;
      x.outputs[static_cast<size_t>(output)].routedTo = input;
      return S_OK;
    });
    // The crossbar is numbered from 1 but its pins from 0: input 2 to output 0 of the first
    // crossbar reads "Crossbar 1 Route 0 2".
    state_->Record("Crossbar " + std::to_string(index_ + 1) + " Route " + std::to_string(output) + " " +
                   std::to_string(input) + (FAILED(hr) ? " refused" : ""));
    return hr;
  }

  HRESULT get_IsRoutedTo(LONG output, LONG* input) override {
    if (!input) return E_POINTER;
    Crossbar x = Read();
    if (output < 0 || output >= static_cast<LONG>(x.outputs.size())) return E_INVALIDARG;
    *input = x.outputs[static_cast<size_t>(output)].routedTo;
    return S_OK;
  }

  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
    if (!related || !type) return E_POINTER;
    Crossbar x = Read();
    const auto& pins = isInput ? x.inputs : x.outputs;
    if (index < 0 || index >= static_cast<LONG>(pins.size())) return E_INVALIDARG;
    *related = pins[static_cast<size_t>(index)].related;
    *type = pins[static_cast<size_t>(index)].type;
    return S_OK;
  }

 private:
  // Returns a copy, so callers can go on using it after WithHardware has returned; later route
  // changes do not show in it.
  Crossbar Read() {
    return state_->WithHardware([&](Hardware& hw) { return hw.crossbars[index_]; });
  }

  // A listed canRoute decides alone, even between video and audio. With an empty list a video
  // output takes video inputs and an audio output takes audio inputs. S_FALSE means both indices
  // exist but may not be joined.
  static HRESULT Routable(const Crossbar& x, LONG output, LONG input) {
    if (output < 0 || output >= static_cast<LONG>(x.outputs.size())) return E_INVALIDARG;
    if (input < 0 || input >= static_cast<LONG>(x.inputs.size())) return E_INVALIDARG;
    const CrossbarPin& out = x.outputs[static_cast<size_t>(output)];
    if (!out.canRoute.empty())
      return std::find(out.canRoute.begin(), out.canRoute.end(), input) != out.canRoute.end() ? S_OK : S_FALSE;
    return IsVideo(out.type) == IsVideo(x.inputs[static_cast<size_t>(input)].type) ? S_OK : S_FALSE;
  }

  size_t index_;
  size_t inputs_ = 0;
};

// The tuner's settings are kept in the Hardware, apart from the tuning space, which is held per
// filter. Methods that go through WithTuner answer E_NOTIMPL when the device has no tuner.
class TunerFilter : public AnalogFilter<IAMTVTuner, com::ISpecifyPropertyPages> {
 public:
  explicit TunerFilter(std::shared_ptr<DeviceState> state) : AnalogFilter("TVTunerFilter", std::move(state)) {
    AddPin(L"Analog Video", PINDIR_OUTPUT, MEDIATYPE_AnalogVideo);
    AddPin(L"Analog Audio", PINDIR_OUTPUT, MEDIATYPE_AnalogAudio);
  }
  IPin* VideoOut() { return PinAt(0); }
  IPin* AudioOut() { return PinAt(1); }

  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_TunerPage}); }
  HRESULT put_Channel(LONG channel, LONG videoSub, LONG audioSub) override {
    HRESULT hr = WithTuner([&](Tuner& t) {
      // Checked before anything is written, so a refused channel leaves the subchannels unchanged
      // too.
      if (channel < t.minChannel || channel > t.maxChannel) return E_INVALIDARG;
      t.channel = channel;
      // AMTUNER_SUBCHAN_NO_TUNE keeps the current subchannel; other values are stored as given.
      if (videoSub != AMTUNER_SUBCHAN_NO_TUNE) t.videoSubChannel = videoSub;
      if (audioSub != AMTUNER_SUBCHAN_NO_TUNE) t.audioSubChannel = audioSub;
      return S_OK;
    });
    state_->Record("put_Channel " + std::to_string(channel) + " " + std::to_string(videoSub) + " " +
                   std::to_string(audioSub) + (FAILED(hr) ? " refused" : ""));
    return hr;
  }
  HRESULT get_Channel(LONG* channel, LONG* videoSub, LONG* audioSub) override {
    if (!channel || !videoSub || !audioSub) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      *channel = t.channel;
      *videoSub = t.videoSubChannel;
      *audioSub = t.audioSubChannel;
      return S_OK;
    });
  }
  HRESULT ChannelMinMax(LONG* min, LONG* max) override {
    if (!min || !max) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      *min = t.minChannel;
      *max = t.maxChannel;
      return S_OK;
    });
  }
  HRESULT put_CountryCode(LONG code) override {
    state_->Record("put_CountryCode " + std::to_string(code));
    return WithTuner([&](Tuner& t) {
      t.countryCode = code;
      return S_OK;
    });
  }
  HRESULT get_CountryCode(LONG* code) override {
    if (!code) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      *code = t.countryCode;
      return S_OK;
    });
  }
  HRESULT put_TuningSpace(LONG space) override {
    tuningSpace_ = space;
    return S_OK;
  }
  HRESULT get_TuningSpace(LONG* space) override {
    if (!space) return E_POINTER;
    *space = tuningSpace_;
    return S_OK;
  }
  HRESULT Logon(HANDLE) override { return S_OK; }
  HRESULT Logout() override { return S_OK; }
  HRESULT SignalPresent(LONG* strength) override {
    if (!strength) return E_POINTER;
    *strength = AMTUNER_SIGNALPRESENT;
    return S_OK;
  }
  // A TV tuner only.
  HRESULT put_Mode(AMTunerModeType mode) override {
    return mode == AMTUNER_MODE_TV || mode == AMTUNER_MODE_DEFAULT ? S_OK : E_INVALIDARG;
  }
  HRESULT get_Mode(AMTunerModeType* mode) override {
    if (!mode) return E_POINTER;
    *mode = AMTUNER_MODE_TV;
    return S_OK;
  }
  HRESULT GetAvailableModes(LONG* modes) override {
    if (!modes) return E_POINTER;
    *modes = AMTUNER_MODE_TV;
    return S_OK;
  }
  // The simulated tuner changes only when told to, so it never has an event to send.
  HRESULT RegisterNotificationCallBack(IAMTunerNotification* notify, LONG) override {
    return notify ? S_OK : E_POINTER;
  }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* notify) override { return notify ? S_OK : E_POINTER; }
  HRESULT get_AvailableTVFormats(LONG* standards) override {
    if (!standards) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      *standards = t.tvFormats;
      return S_OK;
    });
  }
  HRESULT get_TVFormat(LONG* standard) override {
    if (!standard) return E_POINTER;
    // Needs the decoder as well as the tuner, so it bypasses WithTuner and gives 0 with S_OK when
    // there is no tuner. The decoder's standard counts if the tuner receives it; otherwise mask &
    // -mask picks the lowest set bit. With a mask of 0x16, a decoder at 0x10 gives 0x10, and one
    // at 0x1 gives 0x2.
    return state_->WithHardware([&](Hardware& hw) {
      LONG mask = hw.tuner ? hw.tuner->tvFormats : 0;
      LONG decoded = hw.decoder ? hw.decoder->tvFormat : 0;
      *standard = (decoded & mask) ? decoded : (mask & -mask);  // lowest standard it receives
      return S_OK;
    });
  }
  HRESULT AutoTune(LONG channel, LONG* found) override {
    if (!found) return E_POINTER;
    // Tuning goes through put_Channel, so the same range check applies and the record shows a
    // put_Channel. A channel counts as found when it is accepted.
    HRESULT hr = put_Channel(channel, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
    *found = SUCCEEDED(hr) ? 1 : 0;
    return hr;
  }
  HRESULT StoreAutoTune() override { return S_OK; }
  HRESULT get_NumInputConnections(LONG* inputs) override {
    if (!inputs) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      *inputs = static_cast<LONG>(t.inputs.size());
      return S_OK;
    });
  }
  HRESULT put_InputType(LONG index, TunerInputType type) override {
    HRESULT hr = WithTuner([&](Tuner& t) {
      if (index < 0 || index >= static_cast<LONG>(t.inputs.size())) return E_INVALIDARG;
      if (type != TunerInputCable && type != TunerInputAntenna) return E_INVALIDARG;
      t.inputs[static_cast<size_t>(index)] = type;
      return S_OK;
    });
    state_->Record("put_InputType " + std::to_string(index) + " " + std::to_string(type) +
                   (FAILED(hr) ? " refused" : ""));
    return hr;
  }
  HRESULT get_InputType(LONG index, TunerInputType* type) override {
    if (!type) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      if (index < 0 || index >= static_cast<LONG>(t.inputs.size())) return E_INVALIDARG;
      *type = t.inputs[static_cast<size_t>(index)];
      return S_OK;
    });
  }
  HRESULT put_ConnectInput(LONG index) override {
    HRESULT hr = WithTuner([&](Tuner& t) {
      if (index < 0 || index >= static_cast<LONG>(t.inputs.size())) return E_INVALIDARG;
      t.connectedInput = index;
      return S_OK;
    });
    state_->Record("put_ConnectInput " + std::to_string(index) + (FAILED(hr) ? " refused" : ""));
    return hr;
  }
  HRESULT get_ConnectInput(LONG* index) override {
    if (!index) return E_POINTER;
    return WithTuner([&](Tuner& t) {
      *index = t.connectedInput;
      return S_OK;
    });
  }
  // Frequencies of a channel raster of 8 MHz from 48.25 MHz (video carrier), sound 5.5 MHz above.
  HRESULT get_VideoFrequency(LONG* hz) override {
    if (!hz) return E_POINTER;
    // The lowest channel sits on the first carrier: with minChannel 1, channel 3 gives 48250000 +
    // 2 * 8000000 = 64250000 Hz, and its sound 69750000 Hz.
    return WithTuner([&](Tuner& t) {
      *hz = 48250000 + (t.channel - t.minChannel) * 8000000;
      return S_OK;
    });
  }
  HRESULT get_AudioFrequency(LONG* hz) override {
    HRESULT hr = get_VideoFrequency(hz);
    if (SUCCEEDED(hr)) *hz += 5500000;
    return hr;
  }

 private:
  template <class F>
  HRESULT WithTuner(F&& f) {
    return state_->WithHardware([&](Hardware& hw) -> HRESULT { return hw.tuner ? f(*hw.tuner) : E_NOTIMPL; });
  }
  LONG tuningSpace_ = 0;
};

// One sound input and one output, added in that order for In() and Out(). Like the tuner, its
// state is an optional part of the Hardware, and without it calls through WithAudio return
// E_NOTIMPL.
class TvAudioFilter : public AnalogFilter<IAMTVAudio, com::ISpecifyPropertyPages> {
 public:
  explicit TvAudioFilter(std::shared_ptr<DeviceState> state) : AnalogFilter("TVAudioFilter", std::move(state)) {
    AddPin(L"TVAudio In", PINDIR_INPUT, MEDIATYPE_AnalogAudio);
    AddPin(L"TVAudio Out", PINDIR_OUTPUT, MEDIATYPE_AnalogAudio);
  }
  IPin* In() { return PinAt(0); }
  IPin* Out() { return PinAt(1); }

  HRESULT GetHardwareSupportedTVAudioModes(LONG* modes) override { return Modes(modes); }
  HRESULT GetAvailableTVAudioModes(LONG* modes) override { return Modes(modes); }
  HRESULT get_TVAudioMode(LONG* mode) override {
    if (!mode) return E_POINTER;
    return WithAudio([&](TvAudio& a) {
      *mode = a.mode;
      return S_OK;
    });
  }
  HRESULT GetPages(com::CAUUID* pages) override { return PagesOf(pages, {CLSID_TVAudioPage}); }
  HRESULT put_TVAudioMode(LONG mode) override {
    HRESULT hr = WithAudio([&](TvAudio& a) {
      // A mode needs at least one bit and none outside hardwareModes: with 0x7, 0x2 passes, while
      // 0x9 is refused for its 0x8.
      if (mode == 0 || (mode & ~a.hardwareModes)) return E_INVALIDARG;
      a.mode = mode;
      return S_OK;
    });
    state_->Record("put_TVAudioMode " + Hex(mode) + (FAILED(hr) ? " refused" : ""));
    return hr;
  }
  HRESULT RegisterNotificationCallBack(IAMTunerNotification* notify, LONG) override {
    return notify ? S_OK : E_POINTER;
  }
  HRESULT UnRegisterNotificationCallBack(IAMTunerNotification* notify) override { return notify ? S_OK : E_POINTER; }

 private:
  HRESULT Modes(LONG* modes) {
    if (!modes) return E_POINTER;
    return WithAudio([&](TvAudio& a) {
      *modes = a.hardwareModes;
      return S_OK;
    });
  }
  template <class F>
  HRESULT WithAudio(F&& f) {
    return state_->WithHardware([&](Hardware& hw) -> HRESULT { return hw.tvAudio ? f(*hw.tvAudio) : E_NOTIMPL; });
  }
};

bool Connected(IPin* pin) {
  com::ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()));
}

// The first free input of that connector type on one crossbar.
IPin* FreeInput(CrossbarFilter* crossbar, const Crossbar& layout, LONG type) {
  // The layout must be that of this same crossbar, as one index serves both. Types come from the
  // layout copy, but connections are asked of the pins, so an input taken a moment ago is passed
  // over.
  for (size_t i = 0; i < layout.inputs.size(); ++i)
    if (layout.inputs[i].type == type && !Connected(crossbar->InputPin(i))) return crossbar->InputPin(i);
  return nullptr;
}

// ... on any crossbar, nearest first.
IPin* FreeInput(const std::vector<com::ComPtr<CrossbarFilter>>& crossbars, const std::vector<Crossbar>& layout,
                LONG type) {
  // Crossbar 0 is next to the capture filter, so a tuner is joined by the shortest path that has a
  // fitting free input.
  for (size_t k = 0; k < crossbars.size(); ++k)
    if (IPin* pin = FreeInput(crossbars[k].Get(), layout[k], type)) return pin;
  return nullptr;
}

// Undo guard for the graph: unless Done() is called, the destructor removes the filters added so
// far, which lets AddAnalogCompanions return from the middle on an error. It holds the graph by
// plain pointer, so the graph must outlive it.
class Wiring {
 public:
  explicit Wiring(IFilterGraph* graph) : graph_(graph) {}
  ~Wiring() {
    if (done_) return;
    for (auto& f : added_) graph_->RemoveFilter(f.Get());  // also breaks what was connected
  }

  HRESULT Add(IBaseFilter* filter, const std::string& name) {
    HRESULT hr = graph_->AddFilter(filter, com::Widen(name).c_str());
    // Only filters the graph accepted are remembered for removal; the ComPtr keeps each alive
    // until then.
    if (SUCCEEDED(hr)) added_.emplace_back(filter);
    return hr;
  }
  // A missing pin gives S_FALSE, not an error: a connector without a partner is left open and the
  // wiring goes on.
  HRESULT Connect(IPin* out, IPin* in) { return out && in ? graph_->ConnectDirect(out, in, nullptr) : S_FALSE; }
  void Done() { done_ = true; }

 private:
  IFilterGraph* graph_;
  std::vector<com::ComPtr<IBaseFilter>> added_;
  bool done_ = false;
};

}  // namespace

HRESULT AddAnalogCompanions(IFilterGraph* graph, IPin* analogInput, const ListedDevice& device) {
  if (!graph || !analogInput) return E_POINTER;
  // S_FALSE means the graph was left as it was: the input is already connected, or the device has
  // neither crossbar nor tuner.
  if (Connected(analogInput)) return S_FALSE;
  const std::vector<Crossbar> layout = device.state->WithHardware([](Hardware& hw) { return hw.crossbars; });
  const bool hasTuner = device.state->WithHardware([](Hardware& hw) { return hw.tuner.has_value(); });
  const bool hasTvAudio = device.state->WithHardware([](Hardware& hw) { return hw.tvAudio.has_value(); });
  if (layout.empty() && !hasTuner) return S_FALSE;

  Wiring w(graph);
  const std::string& name = device.device->friendlyName;
  std::vector<com::ComPtr<CrossbarFilter>> crossbars;
  for (size_t k = 0; k < layout.size(); ++k) {
    auto x = com::Make<CrossbarFilter>(device.state, k);
    if (!x) return E_OUTOFMEMORY;
    HRESULT hr = w.Add(x.Get(), name + (k == 0 ? " Crossbar" : " Crossbar " + std::to_string(k + 1)));
    if (FAILED(hr)) return hr;
    crossbars.push_back(x);
  }
  HRESULT hr = S_OK;
  if (!crossbars.empty()) {
    // Video outputs are tried in turn until one connects. hr keeps the last attempt, so it is a
    // failure only when no attempt succeeded; with no video output it stays S_OK.
    for (size_t o = 0; o < layout[0].outputs.size() && !Connected(analogInput); ++o)
      if (IsVideo(layout[0].outputs[o].type)) hr = w.Connect(crossbars[0]->OutputPin(o), analogInput);
    if (FAILED(hr)) return hr;
  }
  for (size_t k = 1; k < crossbars.size(); ++k)
    for (size_t o = 0; o < layout[k].outputs.size(); ++o) {
      // Each further crossbar feeds the one before it: crossbar 1 into crossbar 0, crossbar 2 into
      // crossbar 1. An output that finds no free input of its type is left unconnected.
      IPin* in = FreeInput(crossbars[k - 1].Get(), layout[k - 1], layout[k].outputs[o].type);
      if (FAILED(hr = w.Connect(crossbars[k]->OutputPin(o), in))) return hr;
    }
  if (hasTuner) {
    auto tuner = com::Make<TunerFilter>(device.state);
    if (!tuner) return E_OUTOFMEMORY;
    if (FAILED(hr = w.Add(tuner.Get(), name + " TV Tuner"))) return hr;
    // Without a crossbar the tuner's video goes straight to the capture input.
    IPin* videoIn = crossbars.empty() ? analogInput : FreeInput(crossbars, layout, PhysConn_Video_Tuner);
    if (FAILED(hr = w.Connect(tuner->VideoOut(), videoIn))) return hr;
    // Null when there is no crossbar or no free tuner sound input, in which case the sound chain
    // ends unconnected.
    IPin* soundIn = FreeInput(crossbars, layout, PhysConn_Audio_Tuner);
    if (hasTvAudio) {
      auto audio = com::Make<TvAudioFilter>(device.state);
      if (!audio) return E_OUTOFMEMORY;
      if (FAILED(hr = w.Add(audio.Get(), name + " TV Audio"))) return hr;
      if (FAILED(hr = w.Connect(tuner->AudioOut(), audio->In()))) return hr;
      if (FAILED(hr = w.Connect(audio->Out(), soundIn))) return hr;
    } else if (FAILED(hr = w.Connect(tuner->AudioOut(), soundIn))) {
      return hr;
    }
  }
  // Has to follow the last step that can fail, because after it the destructor leaves the filters
  // in the graph.
  w.Done();
  device.state->Record("companion filters added");
  return S_OK;
}

}  // namespace devices

// Crossbars over the inputs of V4L2 capture cards.
#include "platform/devices/v4l2_crossbar.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/com/wide_text.h"
#include "platform/devices/analog_pins.h"
#include "platform/devices/catalogue_file.h"

namespace devices {
namespace {

using namespace dshow;

// Presents a capture card's video inputs as a crossbar filter and wires it to the capture filter.
// V4l2CrossbarInputs enumerates the inputs and classifies them; AddV4l2Crossbar builds the filter
// from that list, adds it to the graph and connects its output. The list's order is the driver's
// input numbering, so a crossbar input number goes to the driver unchanged. The selected input is
// not stored here but read from the device. This limit bounds the enumeration should a driver
// never report an end.
constexpr uint32_t kMaxInputs = 64;

std::string Lower(const char* text, size_t size) {
  // strnlen keeps the read inside the fixed-size field even if the name fills it without a
  // terminator.
  std::string out(text, strnlen(text, size));
  // tolower is undefined for negative values, which a plain char above 127 could become, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// V4L2 tells tuners from other inputs; the kind of socket only its name says.
LONG ConnectorOf(const v4l2_input& in) {
  if (in.type == V4L2_INPUT_TYPE_TUNER) return PhysConn_Video_Tuner;
  std::string name = Lower(reinterpret_cast<const char*>(in.name), sizeof in.name);
  auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
  // The first match wins, so "SCART RGB" becomes SCART because that word is tested before "rgb". A
  // name such as "Composite1" matches nothing and takes the default at the end.
  if (has("s-video") || has("svideo") || has("s-vhs")) return PhysConn_Video_SVideo;
  if (has("component") || has("ypbpr")) return PhysConn_Video_YRYBY;
  if (has("scart")) return PhysConn_Video_SCART;
  if (has("rgb")) return PhysConn_Video_RGB;
  return PhysConn_Video_Composite;
}

class V4l2CrossbarFilter : public AnalogPinsFilter<IAMCrossbar> {
 public:
  V4l2CrossbarFilter(std::shared_ptr<V4l2Io> io, std::string path, std::vector<LONG> inputs)
      : AnalogPinsFilter("V4l2CrossbarFilter"), io_(std::move(io)), path_(std::move(path)), inputs_(std::move(inputs)) {
    // Inputs are added before the output, and DecoderOut relies on it: with two inputs they take
    // positions 0 and 1, and the output sits at 2.
    for (size_t i = 0; i < inputs_.size(); ++i)
      AddPin(com::Widen(std::to_string(i) + ": " + ConnectorText(inputs_[i]) + " In"), PINDIR_INPUT,
             MEDIATYPE_AnalogVideo);
    AddPin(com::Widen(std::string("0: ") + ConnectorText(PhysConn_Video_VideoDecoder) + " Out"), PINDIR_OUTPUT,
           MEDIATYPE_AnalogVideo);
  }

  IPin* DecoderOut() { return PinAt(inputs_.size()); }

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (!outputs || !inputs) return E_POINTER;
    *outputs = 1;
    *inputs = Inputs();
    return S_OK;
  }
  HRESULT CanRoute(LONG output, LONG input) override {
    return output == 0 && input >= 0 && input < Inputs() ? S_OK : E_INVALIDARG;
  }
  HRESULT Route(LONG output, LONG input) override {
    if (CanRoute(output, input) != S_OK) return E_INVALIDARG;
    V4l2OpenNode node(*io_, path_);
    int index = static_cast<int>(input);
    // The driver is called only once the node is open; a failed open and a refused input both give
    // E_FAIL.
    return node.Open() && node.Call(VIDIOC_S_INPUT, &index) == 0 ? S_OK : E_FAIL;
  }
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override {
    if (!input) return E_POINTER;
    if (output != 0) return E_INVALIDARG;
    V4l2OpenNode node(*io_, path_);
    int index = 0;
    // Asks the device each time, so a switch made by another program shows up here too.
    if (!node.Open() || node.Call(VIDIOC_G_INPUT, &index) != 0) return E_FAIL;
    *input = index;
    return S_OK;
  }
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
    if (!related || !type) return E_POINTER;
    if (index < 0 || index >= (isInput ? Inputs() : 1)) return E_INVALIDARG;
    *related = -1;  // the card's sound is an ALSA device of its own
    *type = isInput ? inputs_[static_cast<size_t>(index)] : PhysConn_Video_VideoDecoder;
    return S_OK;
  }

 private:
  LONG Inputs() const { return static_cast<LONG>(inputs_.size()); }

  std::shared_ptr<V4l2Io> io_;
  std::string path_;
  std::vector<LONG> inputs_;
};

}  // namespace

std::vector<LONG> V4l2CrossbarInputs(V4l2Io& io, const std::string& path) {
  std::vector<LONG> types;
  V4l2OpenNode node(io, path);
  if (!node.Open()) return types;
  bool tuner = false;
  v4l2_input in{};
  // The first index the driver refuses ends the list, so types[i] always describes driver input i,
  // without gaps.
  for (in.index = 0; in.index < kMaxInputs && node.Call(VIDIOC_ENUMINPUT, &in) == 0; ++in.index) {
    types.push_back(ConnectorOf(in));
    tuner = tuner || in.type == V4L2_INPUT_TYPE_TUNER;
  }
  // A lone input leaves nothing to route and yields an empty list, unless it is a tuner, which is
  // kept.
  if (types.size() < 2 && !tuner) types.clear();
  return types;
}

HRESULT AddV4l2Crossbar(IFilterGraph* graph, IPin* analogInput, std::shared_ptr<V4l2Io> io, const std::string& path,
                        const std::string& cardName) {
  if (!graph || !analogInput) return E_POINTER;
  com::ComPtr<IPin> peer;
  // Success means a peer exists already, so a second call does not add another crossbar.
  if (SUCCEEDED(analogInput->ConnectedTo(peer.ReleaseAndGetAddressOf()))) return S_FALSE;
  std::vector<LONG> inputs = V4l2CrossbarInputs(*io, path);
  if (inputs.empty()) return S_FALSE;
  auto crossbar = com::Make<V4l2CrossbarFilter>(std::move(io), path, std::move(inputs));
  if (!crossbar) return E_OUTOFMEMORY;
  HRESULT hr = graph->AddFilter(crossbar.Get(), com::Widen(cardName + " Crossbar").c_str());
  if (FAILED(hr)) return hr;
  hr = graph->ConnectDirect(crossbar->DecoderOut(), analogInput, nullptr);
  // Takes the filter out again when the connection fails, so no unconnected crossbar stays in the
  // graph.
  if (FAILED(hr)) graph->RemoveFilter(crossbar.Get());
  return hr;
}

}  // namespace devices

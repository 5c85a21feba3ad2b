// The simulated devices' property pages, each a field page over one interface of its object,
// registered as classes so that a property frame can create them.
#include "platform/devices/property_pages.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/field_page.h"
#include "platform/com/wide_text.h"
#include "platform/devices/catalogue_file.h"
#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/media_type.h"
#include "platform/dshow/pin_walk.h"

namespace devices {
namespace {

using com::ComPtr;
using com::PageField;
using namespace dshow;

// Edits device objects through lists of fields: ReadFields asks the object for an interface and
// turns its settings into bars, lists and check boxes, and WriteField turns one field back into a
// call on that interface. Several pages fill a vector in ReadFields that maps a field or list
// position to the device's own value, so a write relies on the read before it. A read that finds
// no interface returns false and adds no fields. Ask adopts the reference that QueryInterface
// hands out, so the ComPtr releases it. The constants at the end tie each page's class id to its
// factory.
template <class I>
ComPtr<I> Ask(com::IUnknown* object) {
  I* raw = nullptr;
  if (!object || object->QueryInterface(I::kIid, reinterpret_cast<void**>(&raw)) != S_OK || !raw) return nullptr;
  return ComPtr<I>::Adopt(raw);
}

PageField Bar(std::string label, LONG min, LONG max, LONG value) {
  PageField f;
  f.label = std::move(label);
  f.kind = win::ControlKind::TrackBar;
  f.min = min;
  f.max = max;
  f.value = value;
  return f;
}

// The value of a list is a position in items, not a device value; -1 means that no entry matches
// the current setting.
PageField List(std::string label, std::vector<std::string> items, LONG current) {
  PageField f;
  f.label = std::move(label);
  f.kind = win::ControlKind::ListBox;
  f.items = std::move(items);
  f.value = current;
  return f;
}

PageField Check(std::string label, bool on) {
  PageField f;
  f.label = std::move(label);
  f.kind = win::ControlKind::CheckBox;
  f.value = on ? 1 : 0;
  return f;
}

// The set bits of a mask, lowest first.
std::vector<LONG> Bits(LONG mask) {
  std::vector<LONG> bits;
  // Stopping at bit 30 keeps the shift off the sign bit of a 32-bit LONG. A mask of 0x11 gives {1,
  // 16}, so list entry 1 stands for the value 16.
  for (int i = 0; i < 31; ++i)
    if (mask & (LONG{1} << i)) bits.push_back(LONG{1} << i);
  return bits;
}

// Turns a device value into a list position. The result is -1 when the value is absent, and the
// list pages ignore negative values when they write.
LONG IndexOf(const std::vector<LONG>& values, LONG value) {
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) return static_cast<LONG>(i);
  return -1;
}

// ---- capture filter: picture controls ---------------------------------------------------------

class PictureControlsPage : public com::FieldPage {
 public:
  PictureControlsPage() : FieldPage("PictureControlsPage", "Video Proc Amp") {}

 protected:
  // Fields and properties_ grow together, so a field's index finds its property number even where
  // properties were skipped.
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto amp = Ask<IAMVideoProcAmp>(object);
    if (!amp) return false;
    properties_.clear();
    for (LONG p = VideoProcAmp_Brightness; p <= VideoProcAmp_Gain; ++p) {
      LONG min = 0, max = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
      // A property without a usable range gets no bar. If Brightness is skipped, field 0 is
      // Contrast, which is why the field index cannot serve as the property number.
      if (amp->GetRange(p, &min, &max, &step, &def, &caps) != S_OK || max < min) continue;
      // A property whose current value cannot be read still gets a bar, placed at its default.
      if (amp->Get(p, &value, &flags) != S_OK) value = def;
      fields.push_back(Bar(ProcAmpPropertyText(p), min, max, value));
      properties_.push_back(p);
    }
    return true;
  }
  void WriteField(com::IUnknown* object, size_t index, const PageField& field) override {
    // The manual flag goes with the value, so moving a bar takes the property out of automatic
    // control. The index must come from the latest ReadFields, as it is not checked against
    // properties_.
    if (auto amp = Ask<IAMVideoProcAmp>(object)) amp->Set(properties_[index], field.value, VideoProcAmp_Flags_Manual);
  }

 private:
  // Property number of each bar, in field order.
  std::vector<LONG> properties_;
};

// ---- capture filter: the decoder's standard ---------------------------------------------------

class VideoDecoderPage : public com::FieldPage {
 public:
  VideoDecoderPage() : FieldPage("VideoDecoderPage", "Video Decoder") {}

 protected:
  // Offers one entry per standard bit the decoder reports. The names are built from standards_ in
  // the same order, so a list position is also an index into standards_.
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto decoder = Ask<IAMAnalogVideoDecoder>(object);
    if (!decoder) return false;
    LONG available = 0, current = 0;
    // A decoder that cannot tell its standards gets an empty list rather than no page.
    if (decoder->get_AvailableTVFormats(&available) != S_OK) available = 0;
    decoder->get_TVFormat(&current);
    standards_ = Bits(available);
    std::vector<std::string> names;
    for (LONG s : standards_) names.emplace_back(StandardText(s));
    fields.push_back(List("Video Standard", names, IndexOf(standards_, current)));
    return true;
  }
  void WriteField(com::IUnknown* object, size_t, const PageField& field) override {
    auto decoder = Ask<IAMAnalogVideoDecoder>(object);
    // The range check covers both an empty list and the -1 of a list without a selection.
    if (decoder && field.value >= 0 && field.value < static_cast<LONG>(standards_.size()))
      decoder->put_TVFormat(standards_[static_cast<size_t>(field.value)]);
  }

 private:
  // The single-bit standard behind each list entry.
  std::vector<LONG> standards_;
};

// ---- crossbar: one list of inputs per output ----------------------------------------------------

class CrossbarPage : public com::FieldPage {
 public:
  CrossbarPage() : FieldPage("CrossbarPage", "Crossbar") {}

 protected:
  // Adds one list per output, and keeps for each the input numbers behind its entries, since an
  // output may accept just some of the inputs.
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto crossbar = Ask<IAMCrossbar>(object);
    if (!crossbar) return false;
    LONG outputs = 0, inputs = 0;
    if (crossbar->get_PinCounts(&outputs, &inputs) != S_OK) return true;
    routes_.clear();
    // The cap bounds the work when a device reports an absurd count; a zero or negative count
    // gives no lists.
    for (LONG out = 0; out < std::min<LONG>(outputs, 64); ++out) {
      // Starting routed at -1 means that an output whose route cannot be read shows no selection,
      // because -1 is not among the routable inputs.
      LONG related = 0, type = 0, routed = -1;
      crossbar->get_CrossbarPinInfo(FALSE, out, &related, &type);
      crossbar->get_IsRoutedTo(out, &routed);
      std::vector<LONG> routable;
      std::vector<std::string> names;
      for (LONG in = 0; in < std::min<LONG>(inputs, 64); ++in) {
        // Skipped inputs make list positions differ from input numbers. If inputs 0 and 2 are
        // routable, routable is {0, 2}, and choosing entry 1 routes input 2.
        if (crossbar->CanRoute(out, in) != S_OK) continue;
        LONG inRelated = 0, inType = 0;
        crossbar->get_CrossbarPinInfo(TRUE, in, &inRelated, &inType);
        routable.push_back(in);
        names.push_back(std::to_string(in) + ": " + ConnectorText(inType));
      }
      fields.push_back(List(std::to_string(out) + ": " + ConnectorText(type), names, IndexOf(routable, routed)));
      routes_.push_back(std::move(routable));
    }
    return true;
  }
  void WriteField(com::IUnknown* object, size_t index, const PageField& field) override {
    auto crossbar = Ask<IAMCrossbar>(object);
    const std::vector<LONG>& routable = routes_[index];
    // The field index is the output number itself, because each output adds exactly one field; the
    // chosen value still goes through routable to become an input number.
    if (crossbar && field.value >= 0 && field.value < static_cast<LONG>(routable.size()))
      crossbar->Route(static_cast<LONG>(index), routable[static_cast<size_t>(field.value)]);
  }

 private:
  // Routable input numbers, first by output and then by list entry.
  std::vector<std::vector<LONG>> routes_;
};

// ---- tuner: channel and input -----------------------------------------------------------------

class TunerPage : public com::FieldPage {
 public:
  TunerPage() : FieldPage("TunerPage", "TV Tuner") {}

 protected:
  // The order of the two fields is fixed, channel and then input, and WriteField tells them apart
  // by that index alone.
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto tuner = Ask<IAMTVTuner>(object);
    if (!tuner) return false;
    LONG min = 0, max = 0, channel = 0, video = 0, audio = 0, inputs = 0, input = 0;
    tuner->ChannelMinMax(&min, &max);
    tuner->get_Channel(&channel, &video, &audio);
    // Raising the upper end to at least min keeps the bar's range from being inverted: a reported
    // range of 2 to 0 becomes 2 to 2.
    fields.push_back(Bar("Channel", min, std::max(min, max), channel));
    tuner->get_NumInputConnections(&inputs);
    tuner->get_ConnectInput(&input);
    std::vector<std::string> names;
    for (LONG i = 0; i < std::clamp<LONG>(inputs, 0, 64); ++i) {
      // The type is set before the call, so an input whose type cannot be read is labelled as
      // cable.
      TunerInputType type = TunerInputCable;
      tuner->get_InputType(i, &type);
      names.push_back("Input " + std::to_string(i) + (type == TunerInputCable ? " (Cable)" : " (Antenna)"));
    }
    // Inputs are listed without gaps from 0, so the connected input's number is its list position
    // and needs no lookup vector.
    fields.push_back(List("Input", names, input));
    return true;
  }
  void WriteField(com::IUnknown* object, size_t index, const PageField& field) override {
    auto tuner = Ask<IAMTVTuner>(object);
    if (!tuner) return;
    if (index == 0) tuner->put_Channel(field.value, AMTUNER_SUBCHAN_DEFAULT, AMTUNER_SUBCHAN_DEFAULT);
    // A list without a selection holds -1, which must not reach the tuner as an input number.
    if (index == 1 && field.value >= 0) tuner->put_ConnectInput(field.value);
  }
};

// ---- TV audio: the mode -----------------------------------------------------------------------

const char* TVAudioModeText(LONG mode) {
  // Each value passed in by the page is a single bit taken from the mask of available modes; a
  // combination of modes would fall through to the default.
  switch (mode) {
    case AMTVAUDIO_MODE_MONO: return "Mono";
    case AMTVAUDIO_MODE_STEREO: return "Stereo";
    case AMTVAUDIO_MODE_LANG_A: return "Language A";
    case AMTVAUDIO_MODE_LANG_B: return "Language B";
    case AMTVAUDIO_MODE_LANG_C: return "Language C";
    default: return "Other";
  }
}

// Works as the decoder page does: the mask of available modes is split into modes_, and the list
// position selects from it when writing.
class TVAudioPage : public com::FieldPage {
 public:
  TVAudioPage() : FieldPage("TVAudioPage", "TV Audio") {}

 protected:
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto audio = Ask<IAMTVAudio>(object);
    if (!audio) return false;
    LONG available = 0, current = 0;
    audio->GetAvailableTVAudioModes(&available);
    audio->get_TVAudioMode(&current);
    // modes_ is replaced on each read, so entries from an earlier object cannot be written to this
    // one.
    modes_ = Bits(available);
    std::vector<std::string> names;
    for (LONG m : modes_) names.emplace_back(TVAudioModeText(m));
    fields.push_back(List("Audio Mode", names, IndexOf(modes_, current)));
    return true;
  }
  void WriteField(com::IUnknown* object, size_t, const PageField& field) override {
    auto audio = Ask<IAMTVAudio>(object);
    if (audio && field.value >= 0 && field.value < static_cast<LONG>(modes_.size()))
      audio->put_TVAudioMode(modes_[static_cast<size_t>(field.value)]);
  }

 private:
  std::vector<LONG> modes_;
};

// ---- capture pin: its formats -------------------------------------------------------------------

// The sizes a page offers besides a capability's own one, where the capability's range and
// the pin take them.
constexpr SIZE kCommonSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480},
                                 {720, 480}, {720, 576}, {768, 576}, {1280, 720}, {1920, 1080}};

// One entry of the size list. caps is the index of the capability it came from, so that writing
// can fetch that capability's media type again instead of keeping it allocated.
struct PinFormat {
  int caps = 0;
  LONG width = 0, height = 0;
  GUID subtype{};
};

// Tests a size against the capability's limits and its step, counted from the minimum size and not
// from zero. With a minimum width of 160 and a step of 16, 176 passes because 16 % 16 is 0, while
// 180 fails because 20 % 16 is 4. A step of zero or less places no restriction on that axis.
bool InRange(const VIDEO_STREAM_CONFIG_CAPS& c, LONG w, LONG h) {
  if (w < c.MinOutputSize.cx || w > c.MaxOutputSize.cx || h < c.MinOutputSize.cy || h > c.MaxOutputSize.cy) return false;
  if (c.OutputGranularityX > 0 && (w - c.MinOutputSize.cx) % c.OutputGranularityX) return false;
  return !(c.OutputGranularityY > 0 && (h - c.MinOutputSize.cy) % c.OutputGranularityY);
}

// The capability's type resized.
bool Resized(AM_MEDIA_TYPE& mt, LONG w, LONG h) {
  BITMAPINFOHEADER* bih = VideoBitmapHeader(mt);
  if (!bih) return false;
  bih->biWidth = w;
  // A negative height marks top-down rows, so the sign of the capability's own type is kept.
  bih->biHeight = bih->biHeight < 0 ? -h : h;
  // Each row is rounded up to a multiple of 4 bytes: at 24 bits a width of 162 needs 486 bytes and
  // takes (3888 + 31) / 32 * 4 = 488. The 64-bit operand keeps the product from overflowing, and h
  // is used without its sign so that the size stays positive.
  bih->biSizeImage = static_cast<DWORD>(((int64_t{w} * bih->biBitCount + 31) / 32) * 4 * h);
  return true;
}

// Offers the sizes of all capabilities in one list. Reading collects them into formats_, and
// writing rebuilds the media type from the chosen entry's capability index and size.
class StreamFormatPage : public com::FieldPage {
 public:
  StreamFormatPage() : FieldPage("StreamFormatPage", "Stream Format") {}

 protected:
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto config = Ask<IAMStreamConfig>(object);
    if (!config) return false;
    // The pin is optional: without it, the common sizes are judged by the capability's range
    // alone.
    auto pin = Ask<IPin>(object);
    formats_.clear();
    int count = 0, size = 0;
    if (config->GetNumberOfCapabilities(&count, &size) != S_OK) count = 0;
    for (int i = 0; i < std::min(count, 256); ++i) AddCapability(config.Get(), pin.Get(), i);
    AM_MEDIA_TYPE* current = nullptr;
    if (config->GetFormat(&current) != S_OK) current = nullptr;
    std::vector<std::string> names;
    LONG chosen = -1;
    for (const PinFormat& f : formats_) {
      const BITMAPINFOHEADER* now = current ? VideoBitmapHeader(*current) : nullptr;
      // The position is taken before the name is added, so it equals the index of this entry. The
      // height is compared without its sign, because the current format may be top-down while
      // formats_ holds positive heights.
      if (chosen < 0 && now && current->subtype == f.subtype && now->biWidth == f.width && std::abs(now->biHeight) == f.height)
        chosen = static_cast<LONG>(names.size());
      names.push_back(std::to_string(f.width) + " x " + std::to_string(f.height) + " " + SubtypeText(f.subtype));
    }
    // Freed after the loop, since the header compared there lies inside this media type.
    if (current) DeleteMediaType(current);
    fields.push_back(List("Output Size", names, chosen));
    return true;
  }
  void WriteField(com::IUnknown* object, size_t, const PageField& field) override {
    auto config = Ask<IAMStreamConfig>(object);
    if (!config || field.value < 0 || field.value >= static_cast<LONG>(formats_.size())) return;
    const PinFormat& f = formats_[static_cast<size_t>(field.value)];
    VIDEO_STREAM_CONFIG_CAPS caps;
    AM_MEDIA_TYPE* mt = nullptr;
    // The media type is fetched anew and belongs to this method from here on, so it is deleted
    // whether or not the resize succeeds.
    if (config->GetStreamCaps(f.caps, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK || !mt) return;
    if (Resized(*mt, f.width, f.height)) config->SetFormat(mt);
    DeleteMediaType(mt);
  }

 private:
  // Adds the capability's own size first and then the common sizes it can take. The own size is
  // added without a range check or a question to the pin, as the device itself reported it.
  void AddCapability(IAMStreamConfig* config, IPin* pin, int index) {
    VIDEO_STREAM_CONFIG_CAPS caps;
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK || !mt) return;
    const BITMAPINFOHEADER* own = VideoBitmapHeader(*mt);
    if (own) Add({index, own->biWidth, std::abs(own->biHeight), mt->subtype});
    for (const SIZE& s : kCommonSizes) {
      // Without a bitmap header there is no size to change, so such a capability adds nothing.
      if (!own || !InRange(caps, s.cx, s.cy)) continue;
      // Each size is tried on a copy, which leaves the capability's type unchanged for the next
      // one.
      AM_MEDIA_TYPE* trial = CreateMediaType(mt);
      if (trial && Resized(*trial, s.cx, s.cy) && (!pin || pin->QueryAccept(trial) == S_OK))
        Add({index, s.cx, s.cy, mt->subtype});
      if (trial) DeleteMediaType(trial);
    }
    DeleteMediaType(mt);
  }
  // Keeps the first entry for a given subtype and size. If capabilities 0 and 3 both offer 640 x
  // 480 in one subtype, the entry stays tied to capability 0.
  void Add(const PinFormat& f) {
    for (const PinFormat& g : formats_)
      if (g.subtype == f.subtype && g.width == f.width && g.height == f.height) return;
    formats_.push_back(f);
  }

  std::vector<PinFormat> formats_;
};

// ---- audio capture filter: each input enabled or not, and its mix level -------------------------

std::string PinName(IPin* pin) {
  PIN_INFO info;
  if (pin->QueryPinInfo(&info) != S_OK) return {};
  // QueryPinInfo returns the filter with a reference added, which must be released here or the
  // filter would stay alive.
  if (info.pFilter) info.pFilter->Release();
  return com::Narrow(info.achName);
}

class AudioInputsPage : public com::FieldPage {
 public:
  AudioInputsPage() : FieldPage("AudioInputsPage", "Audio Input") {}

 protected:
  // Adds two fields for each input pin that has a mixer, a check box and then a level bar, and
  // keeps that mixer once. WriteField depends on this pairing.
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto filter = Ask<IBaseFilter>(object);
    if (!filter) return false;
    mixers_.clear();
    for (const auto& pin : PinsOf(filter.Get(), PINDIR_INPUT)) {
      auto mixer = Ask<IAMAudioInputMixer>(pin.Get());
      // Pins without a mixer add neither fields nor an entry, so the pairing has no gaps.
      if (!mixer) continue;
      BOOL enabled = FALSE;
      double level = 0;
      mixer->get_Enable(&enabled);
      mixer->get_MixLevel(&level);
      std::string name = PinName(pin.Get());
      fields.push_back(Check(name, enabled != FALSE));
      // The level runs from 0.0 to 1.0 and the bar from 0 to 100. Rounding matters because 0.29 *
      // 100 comes out just below 29 and would be cut to 28.
      fields.push_back(Bar(name + " Level", 0, 100, static_cast<LONG>(std::lround(std::clamp(level, 0.0, 1.0) * 100))));
      mixers_.push_back(mixer);
    }
    return true;
  }
  void WriteField(com::IUnknown*, size_t index, const PageField& field) override {
    // Fields 0 and 1 belong to mixer 0, fields 2 and 3 to mixer 1; the even one of each pair is
    // the check box. The mixers come from the last read, so the object passed in is not needed.
    IAMAudioInputMixer* mixer = mixers_[index / 2].Get();
    if (index % 2 == 0)
      mixer->put_Enable(field.value ? TRUE : FALSE);
    else
      mixer->put_MixLevel(field.value / 100.0);
  }

 private:
  // Holds a reference to each mixer until the next successful query for the filter or the end of
  // the page.
  std::vector<ComPtr<IAMAudioInputMixer>> mixers_;
};

// ---- compressor: its state (the quality word, where the state has one) ------------------------------

class CompressorStatePage : public com::FieldPage {
 public:
  CompressorStatePage() : FieldPage("CompressorStatePage", "Compressor") {}

 protected:
  // A state shorter than 8 bytes has no quality word, and the page then succeeds with no fields.
  bool ReadFields(com::IUnknown* object, std::vector<PageField>& fields) override {
    auto state = Ask<ICompressorState>(object);
    if (!state) return false;
    std::vector<uint8_t> bytes;
    state->GetStateBytes(&bytes);
    if (bytes.size() >= 8) {
      uint32_t quality = 0;
      // The word sits at byte offset 4; copying it avoids a misaligned read from the byte vector.
      std::memcpy(&quality, bytes.data() + 4, 4);
      // A stored quality outside the bar's range is shown at the nearest end, so 0 appears as 1.
      // The stored state itself is unchanged until a write.
      fields.push_back(Bar("Quality", 1, 100, static_cast<LONG>(std::clamp<uint32_t>(quality, 1, 100))));
    }
    return true;
  }
  void WriteField(com::IUnknown* object, size_t, const PageField& field) override {
    auto state = Ask<ICompressorState>(object);
    std::vector<uint8_t> bytes;
    // The state is read again before the change, so that all bytes other than the quality word go
    // back as the compressor holds them now.
    if (!state || state->GetStateBytes(&bytes) != S_OK || bytes.size() < 8) return;
    uint32_t quality = static_cast<uint32_t>(field.value);
    std::memcpy(bytes.data() + 4, &quality, 4);
    state->SetStateBytes(bytes);
  }
};

// The page type is fixed at compile time, so the lambda needs no captures and one template serves
// every page class.
template <class Page>
com::ClassFactory FactoryOf() {
  return [](REFIID riid, void** ppv) { return com::CreateInstanceOf<Page>(riid, ppv); };
}

// These objects are constructed during static initialization, so nothing has to name the page
// classes for them to be registered.
const com::BuiltInClass kPictureControls(CLSID_PictureControlsPage, "Video Proc Amp Page", FactoryOf<PictureControlsPage>());
const com::BuiltInClass kVideoDecoder(CLSID_VideoDecoderPage, "Video Decoder Page", FactoryOf<VideoDecoderPage>());
const com::BuiltInClass kCrossbar(CLSID_CrossbarPage, "Crossbar Page", FactoryOf<CrossbarPage>());
const com::BuiltInClass kTuner(CLSID_TunerPage, "TV Tuner Page", FactoryOf<TunerPage>());
const com::BuiltInClass kTVAudio(CLSID_TVAudioPage, "TV Audio Page", FactoryOf<TVAudioPage>());
const com::BuiltInClass kStreamFormat(CLSID_StreamFormatPage, "Stream Format Page", FactoryOf<StreamFormatPage>());
const com::BuiltInClass kAudioInputs(CLSID_AudioInputsPage, "Audio Input Page", FactoryOf<AudioInputsPage>());
const com::BuiltInClass kCompressorState(CLSID_CompressorStatePage, "Compressor Page", FactoryOf<CompressorStatePage>());

}  // namespace
}  // namespace devices

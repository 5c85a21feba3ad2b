// The capture component's published properties and events as the class library sees them:
// read and written by name, stored in forms, handlers bound by name when a form is read.
#include <limits>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "platform/vcl/exceptions.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/graphics.h"

namespace lumicor {
namespace {

using vcl::PropInfo;
using vcl::TPersistent;

// The cast is unchecked: the accessors below receive a plain TPersistent, so this property list
// may only be applied to objects that are TLumicor or derive from it.
TLumicor* Self(TPersistent* o) { return static_cast<TLumicor*>(o); }

// Getter and Setter fix the accessor signatures exactly. A getter that is not const, or that
// returns a different type, does not convert and fails at compile time.
template <class T>
using Getter = T (TLumicor::*)() const;
// T is the parameter type as declared, so a text setter needs Setter<const std::string&>, not
// Setter<std::string>.
template <class T>
using Setter = void (TLumicor::*)(T);

// The class library carries integers as 64 bits while the component's setters take 32. Both 32-bit
// limits are accepted; beyond them the call raises instead of wrapping. For example, 3000000000
// would otherwise reach the setter as -1294967296.
int32_t CheckedInt32(const std::string& name, int64_t v) {
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw vcl::EPropertyError("Value " + std::to_string(v) + " out of range for " + name);
  return static_cast<int32_t>(v);
}

// The lambdas capture the name and the member pointers by value, because they live on in the
// PropInfo after this call returns; the object itself arrives with each access. CheckedInt32 runs
// before the component's setter, so a refused value leaves the property untouched.
PropInfo Int(const std::string& name, Getter<int32_t> get, Setter<int32_t> set) {
  return vcl::IntegerProp(
      name, [get](TPersistent* o) -> int64_t { return (Self(o)->*get)(); },
      [name, set](TPersistent* o, int64_t v) { (Self(o)->*set)(CheckedInt32(name, v)); });
}

// Both bool values are legal, so unlike Int and Enum this needs no check and no captured name for
// an error text.
PropInfo Bool(const std::string& name, Getter<bool> get, Setter<bool> set) {
  return vcl::BoolProp(
      name, [get](TPersistent* o) { return (Self(o)->*get)(); }, [set](TPersistent* o, bool v) { (Self(o)->*set)(v); });
}

// No range is checked here: the number goes to the component's setter as it came, so limits on a
// rate belong in that setter.
PropInfo Float(const std::string& name, Getter<double> get, Setter<double> set) {
  return vcl::FloatProp(
      name, [get](TPersistent* o) { return (Self(o)->*get)(); },
      [set](TPersistent* o, double v) { (Self(o)->*set)(v); });
}

// The getter returns a string by value and the setter takes a const reference, hence the two
// different template arguments.
PropInfo Text(const std::string& name, Getter<std::string> get, Setter<const std::string&> set) {
  return vcl::StringProp(
      name, [get](TPersistent* o) { return (Self(o)->*get)(); },
      [set](TPersistent* o, const std::string& v) { (Self(o)->*set)(v); });
}

// A name's position in the list is its ordinal, and the setter casts the ordinal straight to E.
// The names must therefore follow the enumerators in order, starting at 0 and without gaps;
// inserting one in the middle shifts the meaning of those after it.
template <class E>
PropInfo Enum(const std::string& name, std::vector<std::string> names, Getter<E> get, Setter<E> set) {
  // The count is taken before names is moved into EnumProp. Arguments are evaluated in no fixed
  // order, so asking for the size inside the call could find the vector already emptied.
  int64_t count = static_cast<int64_t>(names.size());
  return vcl::EnumProp(
      name, std::move(names), [get](TPersistent* o) -> int64_t { return (Self(o)->*get)(); },
      [name, count, set](TPersistent* o, int64_t v) {
        // With the three names of CompressionType, ordinals 0 to 2 pass and 3 or -1 raises before
        // the cast could produce a value without a name.
        if (v < 0 || v >= count) throw vcl::EPropertyError("Invalid ordinal " + std::to_string(v) + " for " + name);
        (Self(o)->*set)(static_cast<E>(v));
      });
}

// Cursors are written by the names of the standard ones, other values as numbers.
struct CursorName {
  // Compared exactly, including case, with the identifier given to setStr.
  const char* Name;
  int32_t Value;
};
// Both directions of the lookup use this table, so a cursor added here gains reading and writing
// by name together. One that is absent has no name to write, and its identifier is refused on
// reading.
constexpr CursorName kCursorNames[] = {
    {"crDefault", vcl::crDefault}, {"crHourGlass", vcl::crHourGlass}, {"crAppStart", vcl::crAppStart}};

// Starts from Int, so the numeric path with its range check stays available, and adds the two text
// accessors on top.
PropInfo Cursor(const std::string& name, Getter<int32_t> get, Setter<int32_t> set) {
  PropInfo p = Int(name, get, set);
  // Searches by value and returns the first match, so if two entries shared a value the earlier
  // name would be written.
  p.getStr = [get](TPersistent* o) -> std::string {
    int32_t v = (Self(o)->*get)();
    for (const auto& c : kCursorNames)
      if (c.Value == v) return c.Name;
    // An empty string stands for "no name for this value", as with a cursor number that the table
    // does not list.
    return {};
  };
  // Only identifiers from the table are accepted here. Any other text, even digits, raises with
  // the property's name in the message, and the current cursor is left as it was.
  p.setStr = [name, set](TPersistent* o, const std::string& ident) {
    for (const auto& c : kCursorNames)
      if (ident == c.Name) return (Self(o)->*set)(c.Value);
    throw vcl::EPropertyError("Invalid cursor " + ident + " for " + name);
  };
  return p;
}

// F is deduced from the member, so events with different handler types share this one helper. The
// accessor returns a reference to the component's own field: a handler is bound or cleared in
// place, and no setter runs.
template <class F>
PropInfo Event(const std::string& name, F TLumicor::*field) {
  return vcl::EventProp<F>(name, [field](TPersistent* o) -> F& { return Self(o)->*field; });
}

// Positions are TAudioFormat ordinals. After af_default at 0, each rate takes four places: 8-bit
// mono, 8-bit stereo, 16-bit mono, 16-bit stereo. For example, af_22050_16b_1ch is the third rate,
// so 1 + 2 * 4 + 2 = 11; the last name is 16.
const std::vector<std::string> kAudioFormatNames = {
    "af_default",       "af_8000_8b_1ch",   "af_8000_8b_2ch",   "af_8000_16b_1ch",  "af_8000_16b_2ch",
    "af_11025_8b_1ch",  "af_11025_8b_2ch",  "af_11025_16b_1ch", "af_11025_16b_2ch", "af_22050_8b_1ch",
    "af_22050_8b_2ch",  "af_22050_16b_1ch", "af_22050_16b_2ch", "af_44100_8b_1ch",  "af_44100_8b_2ch",
    "af_44100_16b_1ch", "af_44100_16b_2ch"};
// Ordinals 0 to 2 of TFrameCaptureDest, in the enumeration's order.
const std::vector<std::string> kFrameCaptureDestNames = {"fc_TBitmap", "fc_BmpFile", "fc_JpegFile"};

// The name strings are what a form stores, so renaming one cuts off forms saved under the old
// name. The compiler checks accessor types but not that a string matches its accessors: two Int
// properties with swapped setters would still compile.
void DefineOwnProperties(vcl::PropList& list) {
  list.Add(Int("AnalogVideoStandard", &TLumicor::GetAnalogVideoStandard, &TLumicor::SetAnalogVideoStandard));
  list.Add(Int("AudioBalance", &TLumicor::GetAudioBalance, &TLumicor::SetAudioBalance));
  list.Add(Int("AudioInput", &TLumicor::GetAudioInput, &TLumicor::SetAudioInput));
  list.Add(Int("AudioInputLevel", &TLumicor::GetAudioInputLevel, &TLumicor::SetAudioInputLevel));
  list.Add(Int("AudioVolume", &TLumicor::GetAudioVolume, &TLumicor::SetAudioVolume));
  list.Add(Bool("AutoStartPreview", &TLumicor::AutoStartPreview, &TLumicor::SetAutoStartPreview));
  list.Add(Int("AudioCompressor", &TLumicor::GetAudioCompressor, &TLumicor::SetAudioCompressor));
  list.Add(Int("AudioDevice", &TLumicor::AudioDevice, &TLumicor::SetAudioDevice));
  // The 17 names allow ordinals 0 to 16; the template argument is given explicitly so that the
  // overload-free pointers convert to the matching Getter and Setter.
  list.Add(Enum<TAudioFormat>("AudioFormat", kAudioFormatNames, &TLumicor::GetAudioFormat, &TLumicor::SetAudioFormat));
  list.Add(Enum<TAutoFileName>("AutoFileName", {"fn_Sequential", "fn_DateTime"}, &TLumicor::GetAutoFileName,
                               &TLumicor::SetAutoFileName));
  list.Add(Text("AutoFilePrefix", &TLumicor::GetAutoFilePrefix, &TLumicor::SetAutoFilePrefix));
  list.Add(Bool("AutoConnectRelatedPins", &TLumicor::GetAutoConnectRelatedPins, &TLumicor::SetAutoConnectRelatedPins));
  list.Add(Bool("AutoSize", &TLumicor::GetAutoSize, &TLumicor::SetAutoSize));
  list.Add(Bool("OpenDMLFormat", &TLumicor::GetOpenDMLFormat, &TLumicor::SetOpenDMLFormat));
  list.Add(Int("BurstCount", &TLumicor::GetBurstCount, &TLumicor::SetBurstCount));
  list.Add(Int("BurstInterval", &TLumicor::GetBurstInterval, &TLumicor::SetBurstInterval));
  list.Add(Bool("BurstMode", &TLumicor::GetBurstMode, &TLumicor::SetBurstMode));
  list.Add(
      Enum<TFrameCaptureDest>("BurstType", kFrameCaptureDestNames, &TLumicor::GetBurstType, &TLumicor::SetBurstType));
  // Uses Cursor rather than Int so that a form can hold the identifier, such as crHourGlass,
  // instead of a number.
  list.Add(Cursor("BusyCursor", &TLumicor::BusyCursor, &TLumicor::SetBusyCursor));
  list.Add(Bool("CaptureAudio", &TLumicor::GetCaptureAudio, &TLumicor::SetCaptureAudio));
  list.Add(Text("CaptureFileExt", &TLumicor::GetCaptureFileExt, &TLumicor::SetCaptureFileExt));
  list.Add(Text("CaptureFileName", &TLumicor::GetCaptureFileName, &TLumicor::SetCaptureFileName));
  list.Add(Bool("ColorKeyEnabled", &TLumicor::GetColorKeyEnabled, &TLumicor::SetColorKeyEnabled));
  list.Add(Enum<TCompressionMode>("CompressionMode",
                                  {"cm_NoCompression", "cm_CompressOnTheFly", "cm_CompressAfterCapture"},
                                  &TLumicor::GetCompressionMode, &TLumicor::SetCompressionMode));
  list.Add(Enum<TCompressionType>("CompressionType", {"ct_Video", "ct_Audio", "ct_AudioVideo"},
                                  &TLumicor::GetCompressionType, &TLumicor::SetCompressionType));
  list.Add(
      Bool("DVNativeInterleavedToAVI", &TLumicor::GetDVNativeInterleavedToAVI, &TLumicor::SetDVNativeInterleavedToAVI));
  list.Add(Bool("DVRgb219", &TLumicor::GetDVRgb219, &TLumicor::SetDVRgb219));
  list.Add(Bool("DVReduceFrameRate", &TLumicor::GetDVReduceFrameRate, &TLumicor::SetDVReduceFrameRate));
  list.Add(Bool("DVUseExternalAudio", &TLumicor::GetDVUseExternalAudio, &TLumicor::SetDVUseExternalAudio));
  list.Add(Int("FrameBuffers", &TLumicor::GetFrameBuffers, &TLumicor::SetFrameBuffers));
  list.Add(Int("FrameCaptureZoomSize", &TLumicor::GetFrameCaptureZoomSize, &TLumicor::SetFrameCaptureZoomSize));
  list.Add(Bool("FrameGrabberEnabled", &TLumicor::GetFrameGrabberEnabled, &TLumicor::SetFrameGrabberEnabled));
  list.Add(Float("FrameRate", &TLumicor::GetFrameRate, &TLumicor::SetFrameRate));
  list.Add(Bool("FullScreenPreview", &TLumicor::GetFullScreenPreview, &TLumicor::SetFullScreenPreview));
  list.Add(Enum<TJPEGPerformance>("JPEGPerformance", {"jpBestQuality", "jpBestSpeed"}, &TLumicor::GetJPEGPerformance,
                                  &TLumicor::SetJPEGPerformance));
  list.Add(Bool("JPEGProgressiveDisplay", &TLumicor::GetJPEGProgressiveDisplay, &TLumicor::SetJPEGProgressiveDisplay));
  list.Add(Int("JPEGQuality", &TLumicor::GetJPEGQuality, &TLumicor::SetJPEGQuality));
  list.Add(Bool("MaintainImageRatio", &TLumicor::GetMaintainImageRatio, &TLumicor::SetMaintainImageRatio));
  list.Add(Cursor("NormalCursor", &TLumicor::NormalCursor, &TLumicor::SetNormalCursor));
  list.Add(Bool("OverlayEnabled", &TLumicor::GetOverlayEnabled, &TLumicor::SetOverlayEnabled));
  list.Add(Bool("PlayerAutoStart", &TLumicor::GetPlayerAutoStart, &TLumicor::SetPlayerAutoStart));
  list.Add(
      Int("PlayerFastSeekMultiplier", &TLumicor::GetPlayerFastSeekMultiplier, &TLumicor::SetPlayerFastSeekMultiplier));
  list.Add(Text("PlayerFileName", &TLumicor::GetPlayerFileName, &TLumicor::SetPlayerFileName));
  list.Add(Float("PlayerFrameRate", &TLumicor::GetPlayerFrameRate, &TLumicor::SetPlayerFrameRate));
  list.Add(Bool("PreallocCapFileEnabled", &TLumicor::GetPreallocCapFileEnabled, &TLumicor::SetPreallocCapFileEnabled));
  list.Add(Text("PreallocCapFileName", &TLumicor::GetPreallocCapFileName, &TLumicor::SetPreallocCapFileName));
  list.Add(
      Int("PreallocCapFileSizeInMB", &TLumicor::GetPreallocCapFileSizeInMB, &TLumicor::SetPreallocCapFileSizeInMB));
  list.Add(
      Bool("PreallocCapFileRecreate", &TLumicor::GetPreallocCapFileRecreate, &TLumicor::SetPreallocCapFileRecreate));
  list.Add(Int("PreviewZoomSize", &TLumicor::GetPreviewZoomSize, &TLumicor::SetPreviewZoomSize));
  list.Add(Bool("RefreshPreviewOnParamChange", &TLumicor::GetRefreshPreviewOnParamChange,
                &TLumicor::SetRefreshPreviewOnParamChange));
  list.Add(Bool("RenderAudio", &TLumicor::GetRenderAudio, &TLumicor::SetRenderAudio));

  // Held in a local first, because the stored test has to be replaced before the list takes the
  // entry over.
  PropInfo storagePath = vcl::StringProp(
      "StoragePath", [](TPersistent* o) { return Self(o)->GetStoragePath(); },
      [](TPersistent* o, const std::string& v) { Self(o)->SetStoragePath(v); });
  storagePath.stored = [](TPersistent*) { return false; };  // it depends on the machine
  list.Add(std::move(storagePath));

  list.Add(Bool("StoreDeviceSettingsInRegistry", &TLumicor::GetStoreDeviceSettingsInRegistry,
                &TLumicor::SetStoreDeviceSettingsInRegistry));

  // Filled in by hand because the value is a reference to another component, which none of the
  // helpers above covers.
  PropInfo shape;
  shape.name = "ShapeOnFrame";
  shape.kind = vcl::PropKind::Component;
  shape.getComponent = [](TPersistent* o) -> vcl::TComponent* { return Self(o)->GetShapeOnFrame(); };
  // The library hands over a plain TComponent, while the component needs a TControl, so the type
  // is tested here. A null reference passes through and sets the property to null.
  shape.setComponent = [](TPersistent* o, vcl::TComponent* c) {
    auto* control = dynamic_cast<vcl::TControl*>(c);
    // dynamic_cast gives null both for a null reference and for a component of the wrong type;
    // testing c as well raises only for the second. The raise comes before the setter, so the
    // previous shape stays.
    if (c && !control) throw vcl::EPropertyError("ShapeOnFrame: " + c->Name() + " is not a control");
    Self(o)->SetShapeOnFrame(control);
  };
  list.Add(std::move(shape));

  list.Add(Bool("ShapeOnFrameEnabled", &TLumicor::GetShapeOnFrameEnabled, &TLumicor::SetShapeOnFrameEnabled));
  list.Add(Bool("TextOnFrameEnabled", &TLumicor::GetTextOnFrameEnabled, &TLumicor::SetTextOnFrameEnabled));
  list.Add(Int("TextOnFrame_Left", &TLumicor::GetTextOnFrame_Left, &TLumicor::SetTextOnFrame_Left));
  list.Add(Int("TextOnFrame_Top", &TLumicor::GetTextOnFrame_Top, &TLumicor::SetTextOnFrame_Top));
  list.Add(Int("TextOnFrame_Right", &TLumicor::GetTextOnFrame_Right, &TLumicor::SetTextOnFrame_Right));
  // Unlike the other helpers, AddColorProp puts its entry into the list itself instead of
  // returning a PropInfo.
  vcl::AddColorProp(
      list, "TextOnFrameBkColor", [](TPersistent* o) { return Self(o)->GetTextOnFrameBkColor(); },
      [](TPersistent* o, TColor v) { Self(o)->SetTextOnFrameBkColor(v); });
  list.Add(Enum<TTextOnFrameAlign>("TextOnFrameAlign", {"tf_Left", "tf_Center", "tf_Right"},
                                   &TLumicor::GetTextOnFrameAlign, &TLumicor::SetTextOnFrameAlign));

  // Only getObject is supplied: the font's values are reached through the object that the
  // component returns, and the object itself is not replaced.
  PropInfo font;
  font.name = "TextOnFrameFont";
  font.kind = vcl::PropKind::Object;
  font.getObject = [](TPersistent* o) -> TPersistent* { return Self(o)->GetTextOnFrameFont(); };
  list.Add(std::move(font));

  list.Add(Text("TextOnFrameString", &TLumicor::GetTextOnFrameString, &TLumicor::SetTextOnFrameString));
  list.Add(Bool("TextOnFrameTransparent", &TLumicor::GetTextOnFrameTransparent, &TLumicor::SetTextOnFrameTransparent));
  list.Add(Int("VideoCompressor", &TLumicor::GetVideoCompressor, &TLumicor::SetVideoCompressor));
  list.Add(Int("VideoCrossbarInput", &TLumicor::GetVideoCrossbarInput, &TLumicor::SetVideoCrossbarInput));
  list.Add(Int("VideoDevice", &TLumicor::VideoDevice, &TLumicor::SetVideoDevice));
  list.Add(Int("VideoSize", &TLumicor::GetVideoSize, &TLumicor::SetVideoSize));
  list.Add(Int("VideoSubtype", &TLumicor::GetVideoSubtype, &TLumicor::SetVideoSubtype));

  // Readable by name like the others, but its value comes from the running window and means
  // nothing in a later run, so it is kept out of the form.
  PropInfo handle;
  handle.name = "VideoWindowHandle";
  handle.kind = vcl::PropKind::Integer;
  handle.getInt = [](TPersistent* o) { return static_cast<int64_t>(Self(o)->GetVideoWindowHandle()); };
  // Raises instead of ignoring the write, so that code assigning the property by name notices.
  handle.setInt = [](TPersistent*, int64_t) { throw vcl::EPropertyError("Property VideoWindowHandle is read-only"); };
  handle.stored = [](TPersistent*) { return false; };
  list.Add(std::move(handle));

  // The control's own visibility, stored whatever its value; the setter also places the video.
  list.Add(vcl::BoolProp(
      "Visible", [](TPersistent* o) { return Self(o)->Visible(); },
      [](TPersistent* o, bool v) { Self(o)->SetVisible(v); }));
}

// Each string repeats the name of its field, and a form binds handlers through the string. Where
// two events share a handler type, a mismatched pair still compiles and would connect the handler
// to the wrong event.
void DefineEvents(vcl::PropList& list) {
  list.Add(Event("OnChangeAudioDevice", &TLumicor::OnChangeAudioDevice));
  list.Add(Event("OnChangeVideoDevice", &TLumicor::OnChangeVideoDevice));
  list.Add(Event("OnFrameProgress", &TLumicor::OnFrameProgress));
  list.Add(Event("OnCaptureReadyToStart", &TLumicor::OnCaptureReadyToStart));
  list.Add(Event("OnCaptureCompleted", &TLumicor::OnCaptureCompleted));
  list.Add(Event("OnCaptureStarted", &TLumicor::OnCaptureStarted));
  list.Add(Event("OnColorKeyChange", &TLumicor::OnColorKeyChange));
  list.Add(Event("OnComponentLoaded", &TLumicor::OnComponentLoaded));
  list.Add(Event("OnCopyPreallocDataCompleted", &TLumicor::OnCopyPreallocDataCompleted));
  list.Add(Event("OnCopyPreallocDataStarted", &TLumicor::OnCopyPreallocDataStarted));
  list.Add(Event("OnCreatePreallocFileStarted", &TLumicor::OnCreatePreallocFileStarted));
  list.Add(Event("OnCreatePreallocFileCompleted", &TLumicor::OnCreatePreallocFileCompleted));
  list.Add(Event("OnDeviceArrival", &TLumicor::OnDeviceArrival));
  list.Add(Event("OnDeviceRemoval", &TLumicor::OnDeviceRemoval));
  list.Add(Event("OnDeviceLost", &TLumicor::OnDeviceLost));
  list.Add(Event("OnDiskFull", &TLumicor::OnDiskFull));
  list.Add(Event("OnDrawOverFrame", &TLumicor::OnDrawOverFrame));
  list.Add(Event("OnErrorLog", &TLumicor::OnErrorLog));
  list.Add(Event("OnFrameCaptureCompleted", &TLumicor::OnFrameCaptureCompleted));
  list.Add(Event("OnFullScreenKeyPress", &TLumicor::OnFullScreenKeyPress));
  list.Add(Event("OnNoVideoDevices", &TLumicor::OnNoVideoDevices));
  list.Add(Event("OnPlayerEndOfStream", &TLumicor::OnPlayerEndOfStream));
  list.Add(Event("OnPlayerFileNotFound", &TLumicor::OnPlayerFileNotFound));
  list.Add(Event("OnPlayerStarted", &TLumicor::OnPlayerStarted));
  list.Add(Event("OnPreviewStarted", &TLumicor::OnPreviewStarted));
  list.Add(Event("OnRecompressCompleted", &TLumicor::OnRecompressCompleted));
  list.Add(Event("OnRecompressStarted", &TLumicor::OnRecompressStarted));
  list.Add(Event("OnResizeVideo", &TLumicor::OnResizeVideo));
}

}  // namespace

// The inherited panel properties come first, through the base call; without it they would be
// missing from the component's list.
void TLumicor::DefineProperties(vcl::PropList& list) {
  vcl::TCustomPanel::DefineProperties(list);
  DefineOwnProperties(list);
  DefineEvents(list);
}

}  // namespace lumicor

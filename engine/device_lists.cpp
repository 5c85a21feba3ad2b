// Device lists: enumeration through the system device enumerator, the shown names and
// marks, exclusion of compressors by name, and the debounced rebuild after device changes.
#include "engine/device_lists.h"

#include <algorithm>
#include <cctype>

#include "engine/component_state.h"
#include "engine/device_selection.h"
#include "engine/flag_guard.h"
#include "engine/graph_utils.h"
#include "engine/lumicor.h"
#include "engine/media_formats.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "platform/com/property_bag.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/device_enumerator.h"
#include "platform/dshow/filters/sample_grabber.h"
#include "platform/vcl/application_hooks.h"
#include "platform/vcl/forms.h"
#include "platform/win/msgbox.h"

namespace lumicor {
namespace {

// Entries are separated by "!" and matched anywhere in the upper-cased friendly name, so they must
// be written in upper case. An empty entry would end the scan and disable those after it.
const char* kVideoCompressorExclusions = "ENCODER DMO!XLDECOMPRESS!MICROSOFT H.261!MICROSOFT H.263!PCLEPIM1";
const char* kAudioCompressorExclusions = "ENCODER DMO!IAC2!ACELP.NET!WINDOWS MEDIA AUDIO V1!MPEG LAYER-3!VOXWARE";

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// letters outside ASCII can have as plain char.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads a text property of a device's bag; false when it is missing or not text.
bool ReadBagText(com::IPropertyBag* bag, const wchar_t* name, std::string& value) {
  // The variant is initialized before Read so that clearing it is valid even when Read fails. The
  // text is copied out before VariantClear, which frees the string.
  com::VARIANT v;
  com::VariantInit(&v);
  bool ok = bag->Read(name, &v, nullptr) == S_OK && v.vt == com::VT_BSTR;
  if (ok) value = com::Narrow(v.bstrVal);
  com::VariantClear(&v);
  return ok;
}

}  // namespace

// ---- names --------------------------------------------------------------------------------

void SplitDevicePath(const std::string& DisplayName, std::string& HardwareId, std::string& InstanceId) {
  // Takes the parts between the first and second "#" and between the second and third. A name such
  // as "usb#vid_1234&pid_5678#7&1a2b#{...}" gives the hardware id "VID_1234 PID_5678" and the
  // instance id "7&1a2b"; only the hardware id is upper-cased and has "&" replaced. Without any
  // "#" both results are empty.
  HardwareId.clear();
  InstanceId.clear();
  if (DisplayName.find('#') == std::string::npos) return;
  int hashes = 0;
  for (char c : DisplayName) {
    if (c == '#') {
      if (++hashes == 3) break;
      continue;
    }
    if (hashes == 1) HardwareId += c;
    if (hashes == 2) InstanceId += c;
  }
  HardwareId = Upper(HardwareId);
  std::replace(HardwareId.begin(), HardwareId.end(), '&', ' ');
  // Such a part is no usable hardware id, so both results are emptied. Enumerate then falls back
  // to the friendly name.
  if (HardwareId.find("\\GLOBAL") != std::string::npos) {
    HardwareId.clear();
    InstanceId.clear();
  }
}

// Reads one entry from Position and moves past its separator. For "AB!CD" from 0 it gives "AB" and
// leaves Position at 3, then "CD", then false. False means an empty token, which is the end of the
// list or two separators in a row.
bool NextExclusionToken(size_t& Position, const std::string& List, std::string& Token) {
  Token.clear();
  while (Position < List.size() && List[Position] != '!') Token += List[Position++];
  if (Position < List.size()) ++Position;  // past the "!"
  return !Token.empty();
}

// A single entry found anywhere in the name excludes the device: "ENCODER DMO" excludes "Some
// Encoder DMO 2". An empty list excludes nothing.
bool IsNotExcluded(const std::string& FriendlyName, const std::string& Exclusions) {
  if (Exclusions.empty()) return true;
  std::string name = Upper(FriendlyName);
  size_t position = 0;
  std::string token;
  while (NextExclusionToken(position, Exclusions, token))
    if (name.find(token) != std::string::npos) return false;
  return true;
}

// A backslash separates the levels of a registry path, so it is replaced to keep the device name a
// single key name.
std::string DeviceKeyName(const std::string& DisplayName) {
  std::string key = DisplayName;
  std::replace(key.begin(), key.end(), '\\', ' ');
  return key;
}

// ---- TDevices ---------------------------------------------------------------------------------

TDevices::TDevices(std::string name) : Name(std::move(name)) {}

TDevices::TDevices(std::string name, const com::GUID& category, std::string exclusions)
    : Name(std::move(name)),
      Category(category),
      VfwClsidText(com::StringFromGUID(dshow::CLSID_VfwCapture)),
      ProxyClsidText(com::StringFromGUID(dshow::CLSID_Proxy)),
      Exclusions(std::move(exclusions)) {
  // Runs last because AddCandidate compares each device's CLSID with the two texts set above and
  // Enumerate uses the category and the exclusions.
  Rebuild();
}

TDevices::~TDevices() { ReleaseMonikers(); }

// The items keep their names and places and lose only the device reference, after which Bind
// refuses them. The index is reset with them, since its hashes describe monikers that are gone.
void TDevices::ReleaseMonikers() {
  for (auto& item : Items) item.Moniker = nullptr;
  index_ = MonikerIndex{};
}

// Catches up with items added since the last call, so each item is hashed once although
// IsKnownMoniker runs for many candidates. Monikers that give no hash go to a separate list that
// is always compared in full.
void TDevices::IndexNewItems() const {
  for (; index_.indexed < Items.size(); ++index_.indexed) {
    const auto& m = Items[index_.indexed].Moniker;
    if (!m) continue;
    com::DWORD hash = 0;
    if (m->Hash(&hash) == S_OK)
      index_.byHash.emplace(hash, index_.indexed);
    else
      index_.unhashed.push_back(index_.indexed);
  }
}

// Equal hashes do not prove equal monikers, so IsEqual decides and the hash only narrows the
// candidates. A moniker that has no hash itself is compared with all items.
bool TDevices::IsKnownMoniker(com::IMoniker* moniker) const {
  IndexNewItems();
  auto equal = [&](size_t i) {
    const auto& m = Items[i].Moniker;
    return m && m->IsEqual(moniker) == S_OK;
  };
  com::DWORD hash = 0;
  if (!moniker || moniker->Hash(&hash) != S_OK) {
    for (size_t i = 0; i < Items.size(); ++i)
      if (equal(i)) return true;
    return false;
  }
  for (auto [it, end] = index_.byHash.equal_range(hash); it != end; ++it)
    if (equal(it->second)) return true;
  for (size_t i : index_.unhashed)
    if (equal(i)) return true;
  return false;
}

// Items already listed are kept and only unknown devices are appended, so an existing index goes
// on meaning the same device. Whether devices came or went is judged from the number enumerated,
// not from the length of the list.
void TDevices::Rebuild() {
  WriteProcessLog("^", "rebuilding " + Name);
  if (PrevEnumCount != -1) PrevEnumCount = EnumCount;
  EnumCount = 0;
  struct Finish {
    TDevices& list;
    ~Finish() {
      // Names and the verdict stay consistent with the items, however the enumeration ended.
      list.Names.Clear();
      for (const auto& item : list.Items) list.Names.Add(item.Name);
      // A previous count of -1 means that there is nothing to compare with, so the first run
      // reports no change. Later, 2 devices before and 3 now give 1 (arrival), and 3 before and 2
      // now give 2 (removal).
      if (list.PrevEnumCount == -1) list.PrevEnumCount = list.EnumCount;
      list.Change = list.EnumCount < list.PrevEnumCount ? 2 : list.EnumCount > list.PrevEnumCount ? 1 : 0;
    }
  } finish{*this};
  Enumerate();
}

void TDevices::Enumerate() {
  ComPtr<dshow::ICreateDevEnum> devEnum;
  if (CreateComInstance(dshow::CLSID_SystemDeviceEnum, devEnum) < 0 || !devEnum) return;
  com::IEnumMoniker* rawEnum = nullptr;
  // For an empty category the call succeeds with S_FALSE and no enumerator, so the test is for
  // S_OK exactly. The list then simply gains nothing and the count stays 0.
  if (devEnum->CreateClassEnumerator(Category, &rawEnum, 0) != S_OK || !rawEnum) return;
  auto monikers = ComPtr<com::IEnumMoniker>::Adopt(rawEnum);
  monikers->Reset();
  for (;;) {
    com::IMoniker* raw = nullptr;
    com::ULONG fetched = 0;
    if (monikers->Next(1, &raw, &fetched) != S_OK || !raw) break;
    auto moniker = ComPtr<com::IMoniker>::Adopt(raw);
    // Counted before the checks below, so excluded, unnamed and already listed devices are
    // included. Counting only additions would make an unchanged system look like a removal on the
    // next rebuild.
    ++EnumCount;
    wchar_t* display = nullptr;
    std::string displayName;
    if (moniker->GetDisplayName(nullptr, nullptr, &display) >= 0 && display) displayName = com::Narrow(display);
    com::CoTaskMemFree(display);
    std::string hardwareId, instanceId;
    SplitDevicePath(displayName, hardwareId, instanceId);
    com::IPropertyBag* rawBag = nullptr;
    if (moniker->BindToStorage(nullptr, nullptr, com::IID_IPropertyBag, reinterpret_cast<void**>(&rawBag)) < 0 ||
        !rawBag)
      continue;
    auto bag = ComPtr<com::IPropertyBag>::Adopt(rawBag);
    std::string friendlyName;
    if (!ReadBagText(bag.Get(), L"FriendlyName", friendlyName)) continue;
    if (hardwareId.empty()) hardwareId = friendlyName;
    // The cheap name test comes first; the moniker comparison runs only for names that passed. The
    // second test is what keeps a rebuild from listing a device twice.
    if (!IsNotExcluded(friendlyName, Exclusions) || IsKnownMoniker(moniker.Get())) continue;
    AddCandidate(moniker.Get(), displayName, bag.Get(), friendlyName, hardwareId, instanceId);
  }
}

// The shown name is the friendly name plus a mark for the kind of driver. IsWDM is set only by the
// proxy's CLSID, and DiscoverVideoDevice derives the VFW entry from it, so a device without a
// readable CLSID counts as VFW there.
void TDevices::AddCandidate(com::IMoniker* moniker, const std::string& displayName, com::IPropertyBag* bag,
                            const std::string& friendlyName, const std::string& hardwareId,
                            const std::string& instanceId) {
  TCapDeviceInfo item;
  std::string name = friendlyName;
  std::string clsid;
  if (ReadBagText(bag, L"CLSID", clsid)) {
    if (clsid == VfwClsidText) name += " (vfw)";
    if (clsid == ProxyClsidText) {
      name += " (WDM)";
      item.IsWDM = true;
    }
  }
  // The comparison covers the 19 characters of the prefix, so the name matches with or without a
  // mark behind it. Such a device is shown by its hardware id instead.
  item.Name = name.compare(0, 19, "Microsoft DV Camera") == 0 && !hardwareId.empty() ? hardwareId : name;
  item.KeyName = DeviceKeyName(displayName);
  item.HardwareId = hardwareId;
  item.InstanceId = instanceId;
  item.Moniker = moniker;
  WriteProcessLog(nullptr, "adding " + item.Name);
  Items.push_back(std::move(item));
}

// ---- the device-change manager -----------------------------------------------------------------

TDevicesManager::TDevicesManager() : timer_(std::make_unique<vcl::TTimer>(nullptr)) {
  timer_->SetEnabled(false);
  timer_->SetInterval(1000);
  timer_->OnTimer = [this](vcl::TObject* sender) { OnRebuildTimer(sender); };
  if (vcl::Application)
    hook_ = vcl::Application->HookMainWindow([this](vcl::TMessage& m) { return DeviceChangeHook(m); });
  else
    win::MessageBoxA(nullptr, "ERROR 8773", "Error", win::MB_OK | win::MB_ICONERROR);
}

TDevicesManager::~TDevicesManager() {
  if (vcl::Application && hook_) {
    WriteProcessLog(nullptr, "unhooking");
    vcl::Application->UnhookMainWindow(hook_);
  }
}

void TDevicesManager::Register(TLumicor* component) {
  if (std::find(components_.begin(), components_.end(), component) == components_.end())
    components_.push_back(component);
}

void TDevicesManager::Unregister(TLumicor* component) { std::erase(components_, component); }

// Restarts the two-tick countdown and returns false, so that the message goes on to the other
// handlers.
bool TDevicesManager::DeviceChangeHook(vcl::TMessage& Message) {
  if (Message.Msg == win::WM_DEVICECHANGE) {
    timer_->SetTag(0);
    timer_->SetEnabled(true);
  }
  return false;
}

// One device change brings a burst of messages. The first tick after a message only marks the tag,
// and the rebuild waits for a tick that finds the mark still there. With the first message at 0 s,
// the ticks at 1 s and 2 s mark and rebuild; another message in between clears the mark.
void TDevicesManager::OnRebuildTimer(vcl::TObject*) {
  // A component's handler may run a message loop, which lets the timer tick during the
  // notifications. Returning before the tag is touched keeps a change reported meanwhile pending
  // until they are finished.
  if (rebuilding_) return;
  if (timer_->Tag() == 0) {
    timer_->SetTag(1);
    return;
  }
  timer_->SetEnabled(false);
  FlagGuard rebuilding(rebuilding_);
  DeviceGlobals& g = Devices();
  g.VideoDevices->Rebuild();
  g.AudioDevices->Rebuild();
  // The verdicts of both lists are copied and cleared before any handler runs. An arrival in one
  // list and a removal in the other are both reported, arrival first.
  bool arrival = g.VideoDevices->Change == 1 || g.AudioDevices->Change == 1;
  bool removal = g.VideoDevices->Change == 2 || g.AudioDevices->Change == 2;
  g.VideoDevices->Change = 0;
  g.AudioDevices->Change = 0;
  if (arrival) NotifyArrival();
  if (removal) NotifyRemoval();
}

// Tells each registered, loaded component in turn. A copy of the list, since a handler may
// free a component, which unregisters it; what one component's handler throws goes to the
// application and does not keep the next component from being told.
void TDevicesManager::ForEachComponent(const std::function<void(TLumicor&)>& Tell) {
  for (TLumicor* c : std::vector<TLumicor*>(components_)) {
    // The lookup in the live list must come before the pointer is used, because an earlier handler
    // may have freed this component and the copy still holds its address.
    if (std::find(components_.begin(), components_.end(), c) == components_.end() || !c->IsComponentLoaded())
      continue;
    try {
      Tell(*c);
    } catch (...) {
      vcl::HandleApplicationException(std::current_exception());
    }
  }
}

void TDevicesManager::NotifyArrival() {
  ForEachComponent([](TLumicor& c) {
    if (c.OnDeviceArrival) c.OnDeviceArrival(&c);
    // Automatic selection happens only when exactly one video device is listed. With more, the
    // choice is left as it is and only the handler is told.
    if (Devices().VideoDevices->Count() != 1) return;
    TLC& lc = c.State();
    // Read before SetVideoDevice, so it describes the entry of the device that was current until
    // then.
    bool neverPrepared = !VideoEntry(lc, "_DeviceDiscovered").BoolValue;
    c.SetVideoDevice(0);
    if (neverPrepared && lc.CurrentVideoDevice == 0 && CanRunNow(lc)) ChangeVideoDevice(lc);
    if (c.AutoStartPreview()) c.StartPreview();
  });
}

void TDevicesManager::NotifyRemoval() {
  ForEachComponent([](TLumicor& c) {
    if (c.OnDeviceRemoval) c.OnDeviceRemoval(&c);
  });
}

// ---- process-wide objects ------------------------------------------------------------------------

DeviceGlobals& Devices() {
  static DeviceGlobals globals;
  return globals;
}

void CreateDeviceLists() {
  DeviceGlobals& g = Devices();
  // The manager doubles as the mark that the lists exist, so a second call does nothing.
  // Constructing each list enumerates its devices at once.
  if (g.DevicesManager) return;
  WriteProcessLog(nullptr, "creating dev manager");
  g.DevicesManager = std::make_unique<TDevicesManager>();
  g.AudioDevices = std::make_unique<TDevices>("Audio Device", dshow::CLSID_AudioInputDeviceCategory, "");
  g.VideoDevices = std::make_unique<TDevices>("Video Device", dshow::CLSID_VideoInputDeviceCategory, "");
  g.VideoCompressors =
      std::make_unique<TDevices>("Video Compressor", dshow::CLSID_VideoCompressorCategory, kVideoCompressorExclusions);
  g.AudioCompressors =
      std::make_unique<TDevices>("Audio Compressor", dshow::CLSID_AudioCompressorCategory, kAudioCompressorExclusions);
  CreateAudioFormatNames();
}

// Creating the filter is the test; the instance is released again on return.
bool IsSampleGrabberAvailable() {
  ComPtr<dshow::IBaseFilter> filter;
  return CreateComInstance(dshow::filters::CLSID_SampleGrabber, filter) == S_OK;
}

bool IsVMRAvailable() {
  ComPtr<dshow::IBaseFilter> filter;
  return CreateComInstance(dshow::CLSID_VideoMixingRenderer, filter) == S_OK;
}

// The flag says no more than that a sample grabber could be created; no version is asked for.
void TestDirectX8() { Devices().DirectX8Available = IsSampleGrabberAvailable(); }

// Resetting the manager also clears the mark tested by CreateDeviceLists, so the lists can be
// created again afterwards.
void FreeDeviceLists() {
  DeviceGlobals& g = Devices();
  g.AudioDevices.reset();
  g.VideoDevices.reset();
  g.VideoCompressors.reset();
  g.AudioCompressors.reset();
  g.DevicesManager.reset();
  g.DirectX8Available = false;
  FreeAudioFormatNames();
}

// Looks for a filter named like the device in the graphs of the registered components, so use by
// another program is not noticed. A bad index or a missing manager counts as not in use.
bool IsDeviceInUse(const TDevices& List, int Index) {
  if (Index < 0 || Index >= List.Count() || !Devices().DevicesManager) return false;
  std::wstring name = com::Widen(std::to_string(Index) + " " + List.Items[static_cast<size_t>(Index)].Name);
  for (TLumicor* c : Devices().DevicesManager->Components()) {
    TLC& lc = c->State();
    if (!c->IsComponentLoaded() || !lc.FilterGraph) continue;
    dshow::IBaseFilter* found = nullptr;
    if (lc.FilterGraph->FindFilterByName(name.c_str(), &found) == S_OK) {
      // FindFilterByName returns a counted reference; without this release the filter would
      // outlive its graph.
      if (found) found->Release();
      return true;
    }
  }
  return false;
}

}  // namespace lumicor

// Device settings store: the settings tables and their registry keys, value lists and the
// device calls that read and apply them, filter state, and the version check of the tree.
// Every operation opens its own registry object, so no key stays open between calls.
#include "engine/settings_store.h"

#include <charconv>
#include <vector>

#include "engine/component_state.h"
#include "engine/device_lists.h"
#include "engine/tolerant_registry.h"
#include "platform/com/persist.h"
#include "platform/com/stream.h"
#include "platform/dshow/device_interfaces.h"

namespace lumicor {
namespace {

using com::ComPtr;
using com::S_OK;

// constexpr makes the name lookup happen during compilation, so SaveTable receives a plain index
// for its flag test.
constexpr size_t kVideoDiscovered = TVideoEntryName("_DeviceDiscovered").Index;
constexpr size_t kAudioDiscovered = TAudioEntryName("_DeviceDiscovered").Index;

// The shared N makes a table and a layout of different lengths a compile error. Row i of the table
// mirrors row i of the layout, which name-based indexes depend on. Integers and doubles start from
// the layout; strings start empty and booleans false.
template <size_t N>
void InitTable(std::array<TSaveInfo, N>& table, const std::array<TSaveDefault, N>& layout) {
  for (size_t i = 0; i < N; ++i) {
    const TSaveDefault& row = layout[i];
    table[i] = TSaveInfo{std::string(row.Name), row.Kind, row.IntDefault, {}, false, row.FloatDefault};
  }
}

// Kind chooses which of the entry's value fields is filled. The results of the Try calls are not
// used, so LoadTable goes on to the next entry when one reports failure.
void ReadEntry(TRegistry2& reg, TSaveInfo& entry) {
  switch (entry.Kind) {
    case sk_Integer:
      reg.TryReadInteger(entry.Name, entry.IntValue);
      break;
    case sk_String:
      reg.TryReadString(entry.Name, entry.StrValue);
      break;
    case sk_Boolean:
      reg.TryReadBool(entry.Name, entry.BoolValue);
      break;
    case sk_Double:
      reg.TryReadFloat(entry.Name, entry.FloatValue);
      break;
    // A kind without a case here has no registry form; WriteEntry skips the same ones.
    default:
      break;
  }
}

// Must stay the mirror of ReadEntry: a kind written one way has to be readable the other way.
void WriteEntry(TRegistry2& reg, const TSaveInfo& entry) {
  switch (entry.Kind) {
    case sk_Integer:
      reg.WriteInteger(entry.Name, entry.IntValue);
      break;
    case sk_String:
      reg.WriteString(entry.Name, entry.StrValue);
      break;
    case sk_Boolean:
      reg.WriteBool(entry.Name, entry.BoolValue);
      break;
    case sk_Double:
      // Doubles leave through WriteDateTime and return through TryReadFloat, so both calls must
      // agree on the stored form; change them together.
      reg.WriteDateTime(entry.Name, entry.FloatValue);
      break;
    default:
      break;
  }
}

// Entries without a name belong to a table that was never initialised; the key's unnamed
// value is never read or written through them.
template <size_t N>
void LoadTable(std::array<TSaveInfo, N>& table, const std::string& key, size_t count) {
  // ListKey returns an empty key when no list item is selected; the table then keeps its present
  // values.
  if (key.empty()) return;
  TRegistry2 reg;
  if (!reg.OpenKeyReadOnly(key)) return;
  // count limits loading to the leading rows, and the test against N keeps a larger count inside
  // the table.
  for (size_t i = 0; i < count && i < N; ++i)
    if (!table[i].Name.empty()) ReadEntry(reg, table[i]);
}

// Writes nothing until the discovered flag is set, so a table still holding its initial values
// does not overwrite stored settings. After that every named row is written; how many come back is
// decided by the Load functions.
template <size_t N>
void SaveTable(const std::array<TSaveInfo, N>& table, size_t discovered, const std::string& key) {
  if (!table[discovered].BoolValue || key.empty()) return;
  TRegistry2 reg;
  if (!reg.OpenKey(key, true)) return;
  for (const TSaveInfo& entry : table)
    if (!entry.Name.empty()) WriteEntry(reg, entry);
}

// Yields an empty string for a missing list or an index outside it, such as -1, and callers treat
// that as "no key". No separator is added around folder, so it must end in its own backslash: name
// "Cam" and key name "01" give the base key plus "Devices\Cam 01".
std::string ListKey(const std::unique_ptr<TDevices>& list, int32_t index, const char* folder) {
  if (!list || index < 0 || index >= list->Count()) return {};
  const TCapDeviceInfo& item = list->Items[static_cast<size_t>(index)];
  return std::string(kSettingsBaseKey) + folder + item.Name + " " + item.KeyName;
}

// Strict decimal: an optional "-" and digits, within the 32-bit range.
int32_t ParseListToken(std::string_view token) {
  int32_t value = kNotSet;
  auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The end test refuses trailing characters, as in "12x"; an empty token or 2147483648 is refused
  // through the error code.
  if (error != std::errc() || end != token.data() + token.size()) return kNotSet;
  return value;
}

// Bounds the vectors sized from a device's count. Zero is valid and means an empty list.
bool ValidCount(com::LONG n) { return n >= 0 && n <= kMaxValueListCount; }

// The 64-bit parameter takes int32_t and HRESULT sizes without narrowing. A failure HRESULT is
// negative and so is refused, as is zero.
bool ValidStateSize(int64_t size) { return size > 0 && size <= kMaxFilterStateSize; }

// The stored size is checked before it sizes the buffer, and the filter sees the state only once
// all of it has been copied into the stream.
bool LoadPersistState(TRegistry2& reg, com::IPersistStream* persist) {
  int32_t size = 0;
  if (!reg.TryReadInteger("WDMStateSize", size) || !ValidStateSize(size)) return false;
  std::vector<com::BYTE> bytes(static_cast<size_t>(size));
  int32_t stored = 0;
  if (!reg.TryReadBinary("WDMState", bytes.data(), stored, size)) return false;
  ComPtr<com::IStream> stream;
  // TRUE makes the stream free its memory when the last reference goes.
  if (com::CreateStreamOnHGlobal(nullptr, com::TRUE, stream.ReleaseAndGetAddressOf()) != S_OK)
    return false;
  com::ULONG written = 0;
  if (stream->Write(bytes.data(), static_cast<com::ULONG>(size), &written) != S_OK ||
      written != static_cast<com::ULONG>(size))
    return false;
  // Writing leaves the position at the end; without the rewind Load would find nothing to read.
  if (stream->Seek(com::LARGE_INTEGER{0}, com::STREAM_SEEK_SET, nullptr) != S_OK) return false;
  return persist->Load(stream.Get()) == S_OK;
}

// The driver's answer decides the result only through the size it reports.
bool LoadVfwState(TRegistry2& reg, dshow::IAMVfwCompressDialogs* vfw) {
  // With a null buffer the driver returns the number of bytes its state needs, here in the
  // HRESULT.
  com::HRESULT size = vfw->SendDriverMessage(dshow::ICM_GETSTATE, 0, 0);
  if (!ValidStateSize(size)) return false;
  std::vector<com::BYTE> state(static_cast<size_t>(size));
  int32_t stored = 0;
  if (!reg.TryReadBinary("VfwState", state.data(), stored, size)) return false;
  vfw->SendDriverMessage(dshow::ICM_SETSTATE, reinterpret_cast<com::LONG_PTR>(state.data()), size);
  return true;
}

// Lets the filter write into a memory stream of unknown final length, then copies the bytes out
// for the registry.
bool SavePersistState(TRegistry2& reg, com::IPersistStream* persist) {
  ComPtr<com::IStream> stream;
  if (com::CreateStreamOnHGlobal(nullptr, com::TRUE, stream.ReleaseAndGetAddressOf()) != S_OK)
    return false;
  if (persist->Save(stream.Get(), com::TRUE) != S_OK) return false;
  com::ULARGE_INTEGER end;
  // The end position is the size of the state.
  if (stream->Seek(com::LARGE_INTEGER{0}, com::STREAM_SEEK_END, &end) != S_OK) return false;
  // A state that loading would refuse is not stored either.
  if (end.QuadPart > static_cast<com::ULONGLONG>(kMaxFilterStateSize)) return false;
  // Narrowed only after the limit has been checked.
  auto size = static_cast<com::ULONG>(end.QuadPart);
  std::vector<com::BYTE> bytes(size);
  if (stream->Seek(com::LARGE_INTEGER{0}, com::STREAM_SEEK_SET, nullptr) != S_OK) return false;
  com::ULONG read = 0;
  if (stream->Read(bytes.data(), size, &read) != S_OK || read != size) return false;
  reg.WriteBinaryData("WDMState", bytes.data(), static_cast<int>(size));
  // LoadPersistState reads this value first to size its buffer, so it must match the binary data.
  reg.WriteInteger("WDMStateSize", static_cast<int>(size));
  return true;
}

// Asks twice: the first call gets the size, the second fills the buffer. No size value is stored,
// because LoadVfwState asks the driver again.
bool SaveVfwState(TRegistry2& reg, dshow::IAMVfwCompressDialogs* vfw) {
  com::HRESULT size = vfw->SendDriverMessage(dshow::ICM_GETSTATE, 0, 0);
  if (!ValidStateSize(size)) return false;
  std::vector<com::BYTE> state(static_cast<size_t>(size));
  vfw->SendDriverMessage(dshow::ICM_GETSTATE, reinterpret_cast<com::LONG_PTR>(state.data()), size);
  reg.WriteBinaryData("VfwState", state.data(), size);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

TSaveInfo& VideoEntry(TLC& State, TVideoEntryName Name) { return State.VideoRegSave[Name.Index]; }
const TSaveInfo& VideoEntry(const TLC& State, TVideoEntryName Name) {
  return State.VideoRegSave[Name.Index];
}
// Answers from the settings table, so it is false after the table is initialised until the entry
// is loaded or set.
bool IsDVDevice(const TLC& State) { return VideoEntry(State, "_IsDigitalVideoIn").BoolValue; }

// Audio names have their own type, so a video entry name object cannot index this table by
// mistake.
TSaveInfo& AudioEntry(TLC& State, TAudioEntryName Name) { return State.AudioRegSave[Name.Index]; }
const TSaveInfo& AudioEntry(const TLC& State, TAudioEntryName Name) {
  return State.AudioRegSave[Name.Index];
}

void InitVideoRegSave(TVideoRegSave& Table) { InitTable(Table, kVideoRegSaveLayout); }
void InitAudioRegSave(TAudioRegSave& Table) { InitTable(Table, kAudioRegSaveLayout); }
void InitVideoSettingsTable(TLC& State) { InitVideoRegSave(State.VideoRegSave); }

// With storing switched off only the first kVideoMayNotBeSaved rows are read, which makes the row
// order of the layout significant.
void LoadVideoRegSave(TLC& State) {
  size_t count = State.StoreDeviceSettingsInRegistry ? State.VideoRegSave.size() : kVideoMayNotBeSaved;
  LoadTable(State.VideoRegSave, GetVideoDeviceRegKey(State), count);
}

// The same rule as for video, with the audio table's own leading part.
void LoadAudioRegSave(TLC& State) {
  size_t count = State.StoreDeviceSettingsInRegistry ? State.AudioRegSave.size() : kAudioMayNotBeSaved;
  LoadTable(State.AudioRegSave, GetAudioDeviceRegKey(State), count);
}

void SaveVideoRegSave(TLC& State) {
  SaveTable(State.VideoRegSave, kVideoDiscovered, GetVideoDeviceRegKey(State));
}

void SaveAudioRegSave(TLC& State) {
  SaveTable(State.AudioRegSave, kAudioDiscovered, GetAudioDeviceRegKey(State));
}

// ---------------------------------------------------------------------------------------------
// Keys

std::string GetVideoDeviceRegKey(const TLC& State) {
  return ListKey(Devices().VideoDevices, State.CurrentVideoDevice, "Devices\\");
}

std::string GetAudioDeviceRegKey(const TLC& State) {
  return ListKey(Devices().AudioDevices, State.CurrentAudioDevice, "Devices\\");
}

// The separate folder keeps a compressor apart from a device with the same name.
std::string GetVideoCompressorRegKey(const TLC& State) {
  return ListKey(Devices().VideoCompressors, State.VideoCompressor, "Compressors\\");
}

// Built from the class identifier alone, so unlike the list keys it is never empty.
std::string GetThirdPartyFilterRegKey(const com::GUID& ClassId) {
  return std::string(kSettingsBaseKey) + "ThirdPartyFilters\\" + com::StringFromGUID(ClassId);
}

// ---------------------------------------------------------------------------------------------
// Value lists

void EncodeValueList(const std::vector<int32_t>& Values, std::string& Text) {
  // The count comes first and every number ends in "!": 3 and -1 give "2!3!-1!", and an empty list
  // gives "0!".
  Text = std::to_string(Values.size()) + "!";
  for (int32_t v : Values) Text += std::to_string(v) + "!";
}

// Takes one number off the front: "2!3!" returns 2 and leaves "3!". A malformed token is removed
// too, but text with no "!" or starting with one stays unchanged, and the answer is kNotSet.
int32_t NextListValue(std::string& Text) {
  size_t bang = Text.find('!');
  if (bang == std::string::npos || bang == 0) return kNotSet;
  int32_t value = ParseListToken(std::string_view(Text).substr(0, bang));
  Text.erase(0, bang + 1);
  return value;
}

// N is the count the caller expects. If the stored count differs, Values is left alone; if a later
// number is bad, Values is replaced but the result is false, so callers must test it.
bool DecodeValueList(std::vector<int32_t>& Values, int32_t N, const std::string& Text) {
  if (!ValidCount(N)) return false;
  std::string rest = Text;
  int32_t count = NextListValue(rest);
  if (count == kNotSet || count != N) return false;
  std::vector<int32_t> decoded(static_cast<size_t>(N));
  bool valid = true;
  for (int32_t& v : decoded) {
    v = NextListValue(rest);
    if (v == kNotSet) valid = false;
  }
  Values = std::move(decoded);
  return valid;
}

// An input whose type cannot be read is left out, which lowers the stored count. With three inputs
// and one failure the text starts with "2!", and restoring to three inputs does nothing.
std::string SaveTunerInputTypes(dshow::IAMTVTuner* Tuner) {
  com::LONG n = 0;
  if (!Tuner || com::FAILED(Tuner->get_NumInputConnections(&n)) || !ValidCount(n)) return {};
  std::vector<int32_t> types;
  for (com::LONG i = 0; i < n; ++i) {
    dshow::TunerInputType type = dshow::TunerInputCable;
    if (com::SUCCEEDED(Tuner->get_InputType(i, &type))) types.push_back(type);
  }
  std::string text;
  EncodeValueList(types, text);
  return text;
}

void RestoreTunerInputTypes(dshow::IAMTVTuner* Tuner, const std::string& Text) {
  com::LONG n = 0;
  if (!Tuner || com::FAILED(Tuner->get_NumInputConnections(&n))) return;
  std::vector<int32_t> types;
  // Also refuses a negative or too large n, so no separate count check is needed before the loop.
  if (!DecodeValueList(types, n, Text)) return;
  for (size_t i = 0; i < types.size(); ++i)
    Tuner->put_InputType(static_cast<com::LONG>(i), static_cast<dshow::TunerInputType>(types[i]));
}

// Positions stand for output pins, so a single failed query discards the whole list rather than
// shifting the later ones.
std::string SaveCrossbarRouting(dshow::IAMCrossbar* Crossbar) {
  com::LONG outputs = 0, inputs = 0;
  if (!Crossbar || com::FAILED(Crossbar->get_PinCounts(&outputs, &inputs)) || !ValidCount(outputs))
    return {};
  std::vector<int32_t> routing(static_cast<size_t>(outputs));
  for (com::LONG i = 0; i < outputs; ++i)
    if (com::FAILED(Crossbar->get_IsRoutedTo(i, &routing[static_cast<size_t>(i)]))) return {};
  std::string text;
  EncodeValueList(routing, text);
  return text;
}

void RestoreCrossbarRouting(dshow::IAMCrossbar* Crossbar, const std::string& Text) {
  com::LONG outputs = 0, inputs = 0;
  if (!Crossbar || com::FAILED(Crossbar->get_PinCounts(&outputs, &inputs))) return;
  std::vector<int32_t> routing;
  if (!DecodeValueList(routing, outputs, Text)) return;
  // Index is the output pin, value the input pin: "2!0!3!" routes output 0 to input 0 and output 1
  // to input 3.
  for (size_t i = 0; i < routing.size(); ++i) Crossbar->Route(static_cast<com::LONG>(i), routing[i]);
}

// ---------------------------------------------------------------------------------------------
// Filter state

bool LoadFilterState(com::IUnknown* Filter, const std::string& Key) {
  if (!Filter || Key.empty()) return false;
  TRegistry2 reg;
  if (!reg.OpenKeyReadOnly(Key)) return false;
  bool loaded = false;
  // A filter may offer both interfaces. |= does not short-circuit, so both are tried and one
  // success is enough.
  if (auto persist = Query<com::IPersistStream>(Filter)) loaded |= LoadPersistState(reg, persist.Get());
  if (auto vfw = Query<dshow::IAMVfwCompressDialogs>(Filter)) loaded |= LoadVfwState(reg, vfw.Get());
  return loaded;
}

bool SaveFilterState(com::IUnknown* Filter, const std::string& Key) {
  if (!Filter || Key.empty()) return false;
  TRegistry2 reg;
  // Creates the key if needed, before it is known whether the filter has any state to save.
  if (!reg.OpenKey(Key, true)) return false;
  bool saved = false;
  if (auto persist = Query<com::IPersistStream>(Filter)) saved |= SavePersistState(reg, persist.Get());
  // Both kinds of state can share the key because their value names differ.
  if (auto vfw = Query<dshow::IAMVfwCompressDialogs>(Filter)) saved |= SaveVfwState(reg, vfw.Get());
  return saved;
}

// ---------------------------------------------------------------------------------------------
// Version

void DeleteSettingsKey() {
  TRegistry2 reg;
  reg.DeleteKey(kSettingsBaseKey);
}

// The mark is a key whose mere presence counts, so changing kSettingsVersionName discards all
// settings stored under the base key at the next check.
void CheckSettingsVersion() {
  const std::string versionKey = std::string(kSettingsBaseKey) + kSettingsVersionName;
  TRegistry2 reg;
  if (reg.KeyExists(versionKey)) return;
  // Deletion must come first: the mark lies under the base key and would be removed with it.
  DeleteSettingsKey();
  // Opening with create makes the mark without raising inside a component's constructor.
  if (reg.OpenKey(versionKey, true)) reg.CloseKey();
}

}  // namespace lumicor

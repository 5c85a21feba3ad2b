// The process's device catalogue: listed devices per category, their shared state, plugging
// and unplugging with WM_DEVICECHANGE to the top-level windows.
#include "platform/devices/catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <unordered_set>

#include "platform/devices/catalogue_file.h"
#include "platform/devices/catalogue_watch.h"
#include "platform/devices/device_state.h"
#include "platform/win/window.h"

namespace devices {
namespace {

// wParam of the device-change messages.
constexpr win::WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr win::WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// The process's only catalogue. The mutex m guards every other member, and the helpers that take a
// Store& expect the caller to hold it.
struct Store {
  std::mutex m;
  // False until the first call that needs the catalogue, which then loads it.
  bool loaded = false;
  // Indexed by the value of Category.
  std::vector<ListedDevice> lists[kCategoryCount];
  // Kept after an unplug, so a re-plugged device finds its hardware and call log again.
  std::map<std::pair<int, std::string>, std::shared_ptr<DeviceState>> states;
  // Both are 0 for no failure; they come with a catalogue or from SetEnumeratorFaults.
  HRESULT creationFailure = 0;
  HRESULT classFailure = 0;
};

Store& S() {
  static Store* store = new Store;  // filters may outlive static destruction
  return *store;
}

const char* CataloguePath() {
  const char* path = std::getenv("VCAP_DEVICES");
  // A variable set to an empty text counts as unset, so the built-in catalogue is used.
  return path && *path ? path : nullptr;
}

// The catalogue a process starts with. Reading the file reports its mistakes.
CatalogueData StartingCatalogue() {
  const char* path = CataloguePath();
  if (!path) return BuiltInCatalogue();
  // A file that cannot be opened or parsed yields no devices; there is no fall-back to the
  // built-in catalogue.
  CatalogueReading reading = ReadCatalogueFile(path);
  for (const auto& p : reading.problems) std::cerr << "device catalogue " << p << std::endl;
  return std::move(reading.data);
}

// The category is part of the key, so one display name in two categories has two states. The
// description d is used only when the state is first made.
std::shared_ptr<DeviceState> StateFor(Store& s, Category c, const Device& d) {
  auto key = std::make_pair(static_cast<int>(c), d.displayName);
  auto& state = s.states[key];
  if (!state) state = std::make_shared<DeviceState>(d);
  return state;
}

// The display names of a list, for look-ups that stay cheap in long catalogues.
std::unordered_set<std::string> NamesOf(const std::vector<ListedDevice>& list) {
  std::unordered_set<std::string> names;
  names.reserve(list.size());
  for (const auto& d : list) names.insert(d.device->displayName);
  return names;
}

// Makes data the catalogue; returns the number of arrivals and removals.
std::pair<int, int> Install(Store& s, CatalogueData data) {
  // Compares old and new lists by display name. With A and B listed and B and C coming in, C
  // counts as arrived and A as removed, while B keeps its state and takes the new description.
  // Names must be unique within a category of data: repeats are not filtered here.
  int arrived = 0, removed = 0;
  for (int c = 0; c < kCategoryCount; ++c) {
    const std::unordered_set<std::string> before = NamesOf(s.lists[c]);
    std::vector<ListedDevice> next;
    for (auto& d : data.categories[c]) {
      // Must come before the move below, since the key is read from d.
      auto state = StateFor(s, static_cast<Category>(c), d);
      if (!before.contains(d.displayName)) ++arrived;
      state->SetPresent(true);
      next.push_back({std::make_shared<const Device>(std::move(d)), state});
    }
    const std::unordered_set<std::string> after = NamesOf(next);
    for (const auto& old : s.lists[c]) {
      if (after.contains(old.device->displayName)) continue;
      // Only the flag changes; the state stays in s.states for a later re-plug.
      old.state->SetPresent(false);
      ++removed;
    }
    s.lists[c] = std::move(next);
  }
  // Replaces anything SetEnumeratorFaults had set, also when the new values are 0.
  s.creationFailure = data.enumeratorCreationFailure;
  s.classFailure = data.classEnumeratorFailure;
  return {arrived, removed};
}

void EnsureLoaded(Store& s) {
  if (s.loaded) return;
  // The counts are dropped on purpose of the first load: devices present at the start post no
  // arrival messages.
  Install(s, StartingCatalogue());
  s.loaded = true;
  if (const char* path = CataloguePath()) WatchCatalogueFile(path);
}

// Call this after the lock is released. Each message tells only arrival or removal, not which
// device, as lParam is 0.
void PostChanges(int arrived, int removed) {
  for (int i = 0; i < arrived; ++i) win::PostMessageA(win::HWND_BROADCAST, win::WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  for (int i = 0; i < removed; ++i)
    win::PostMessageA(win::HWND_BROADCAST, win::WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
}

// Searches the states, not the lists, so an unplugged device is still found. The shared pointer
// keeps the state alive after the lock is gone.
std::shared_ptr<DeviceState> KnownState(Category c, const std::string& displayName) {
  Store& s = S();
  std::lock_guard lock(s.m);
  EnsureLoaded(s);
  auto it = s.states.find({static_cast<int>(c), displayName});
  return it == s.states.end() ? nullptr : it->second;
}

}  // namespace

std::vector<ListedDevice> ListDevices(Category category) {
  Store& s = S();
  std::lock_guard lock(s.m);
  EnsureLoaded(s);
  // A copy, so callers walk a snapshot that later plugging does not disturb.
  return s.lists[static_cast<int>(category)];
}

// Searches a snapshot after the lock is released, so the device may be unplugged by the time the
// caller uses it.
std::optional<ListedDevice> FindDevice(Category category, const std::string& displayName) {
  for (auto& d : ListDevices(category))
    if (d.device->displayName == displayName) return d;
  return std::nullopt;
}

HRESULT EnumeratorCreationFailure() {
  Store& s = S();
  std::lock_guard lock(s.m);
  EnsureLoaded(s);
  return s.creationFailure;
}

HRESULT ClassEnumeratorFailure() {
  Store& s = S();
  std::lock_guard lock(s.m);
  EnsureLoaded(s);
  return s.classFailure;
}

bool AddDevice(Category category, Device device) {
  Store& s = S();
  {
    std::lock_guard lock(s.m);
    EnsureLoaded(s);
    auto& list = s.lists[static_cast<int>(category)];
    // Checked before StateFor, so a refused device leaves no state behind and posts nothing.
    for (const auto& d : list)
      if (d.device->displayName == device.displayName) return false;
    auto state = StateFor(s, category, device);
    state->SetPresent(true);
    list.push_back({std::make_shared<const Device>(std::move(device)), state});
  }
  // Outside the block, because the mutex is not recursive and must not be held while windows are
  // told.
  PostChanges(1, 0);
  return true;
}

bool RemoveDevice(Category category, const std::string& displayName) {
  Store& s = S();
  {
    std::lock_guard lock(s.m);
    EnsureLoaded(s);
    auto& list = s.lists[static_cast<int>(category)];
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const ListedDevice& d) { return d.device->displayName == displayName; });
    if (it == list.end()) return false;
    // Before the erase, which ends the life of the list element.
    it->state->SetPresent(false);
    list.erase(it);
  }
  PostChanges(0, 1);
  return true;
}

void ReplaceCatalogue(CatalogueData data) {
  Store& s = S();
  std::pair<int, int> changes;
  {
    std::lock_guard lock(s.m);
    // Gives Install the starting lists to compare with, and keeps a later first call from loading
    // over the new catalogue.
    EnsureLoaded(s);
    changes = Install(s, std::move(data));
  }
  PostChanges(changes.first, changes.second);
}

void ResetCatalogue() {
  Store& s = S();
  // Read before locking, so other threads are not held up by the file.
  CatalogueData data = StartingCatalogue();
  std::lock_guard lock(s.m);
  // Filters may still hold these states after the map is cleared, so they must first see their
  // device as gone.
  for (auto& [key, state] : s.states) state->SetPresent(false);
  // Forgets call logs and bind counts; Install then makes new states even for the same names. No
  // message is posted for a reset.
  s.states.clear();
  for (auto& list : s.lists) list.clear();
  Install(s, std::move(data));
  s.loaded = true;
  if (const char* path = CataloguePath()) WatchCatalogueFile(path);
}

void SetEnumeratorFaults(HRESULT creationFailure, HRESULT classEnumeratorFailure) {
  Store& s = S();
  std::lock_guard lock(s.m);
  EnsureLoaded(s);
  s.creationFailure = creationFailure;
  s.classFailure = classEnumeratorFailure;
}

// Still answers after an unplug, until a reset clears the states.
std::vector<std::string> DeviceCalls(Category category, const std::string& displayName) {
  auto state = KnownState(category, displayName);
  return state ? state->Calls() : std::vector<std::string>{};
}

int BindCount(Category category, const std::string& displayName) {
  auto state = KnownState(category, displayName);
  return state ? state->Binds() : 0;
}

void ApplyCatalogueFile(const std::string& path) {
  CatalogueReading reading = ReadCatalogueFile(path);
  for (const auto& p : reading.problems) std::cerr << "device catalogue " << p << std::endl;
  // An unreadable file gives an empty catalogue, so this then unplugs every listed device.
  ReplaceCatalogue(std::move(reading.data));
}

const char* CategoryName(Category category) {
  switch (category) {
    case Category::VideoInput:
      return "video input";
    case Category::AudioInput:
      return "audio input";
    case Category::VideoCompressor:
      return "video compressor";
    case Category::AudioCompressor:
      return "audio compressor";
  }
  return "";
}

// The spellings match the "kind" values that catalogue files use.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Webcam:
      return "webcam";
    case Kind::AnalogCard:
      return "analogCard";
    case Kind::VfwCamera:
      return "vfwCamera";
    case Kind::DvCamcorder:
      return "dvCamcorder";
    case Kind::AudioCapture:
      return "audioCapture";
    case Kind::VideoCompressor:
      return "videoCompressor";
    case Kind::AudioCompressor:
      return "audioCompressor";
  }
  return "";
}

}  // namespace devices

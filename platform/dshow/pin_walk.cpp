// Pin walking helpers.
#include "platform/dshow/pin_walk.h"

#include "platform/dshow/capture_interfaces.h"
#include "platform/dshow/uuids.h"

namespace dshow {
namespace {
// Walks pins, peers, owners and media types through the COM enumerators and returns plain lists or
// smart pointers, so callers have no references to release by hand. Failures show up as an empty
// list, null or false. Both enumeration loops share this limit.
constexpr int kMaxWalk = 1024;  // a bound for enumerators that never end
}

std::vector<com::ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<com::ComPtr<IPin>> pins;
  if (!filter) return pins;
  com::ComPtr<IEnumPins> e;
  if (FAILED(filter->EnumPins(e.ReleaseAndGetAddressOf())) || !e) return pins;
  e->Reset();
  for (int i = 0; i < kMaxWalk; ++i) {
    com::ComPtr<IPin> pin;
    ULONG got = 0;
    // Anything but S_OK ends the walk, including an enumerator out of sync; the pins gathered so
    // far are still returned.
    if (e->Next(1, pin.ReleaseAndGetAddressOf(), &got) != S_OK || got != 1) break;
    pins.push_back(pin);
  }
  return pins;
}

std::vector<com::ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<com::ComPtr<IPin>> pins;
  for (auto& p : PinsOf(filter))
    if (IsDirection(p.Get(), dir)) pins.push_back(p);
  return pins;
}

bool IsDirection(IPin* pin, PIN_DIRECTION dir) {
  PIN_DIRECTION d;
  return pin && SUCCEEDED(pin->QueryDirection(&d)) && d == dir;
}

com::ComPtr<IPin> PeerOf(IPin* pin) {
  com::ComPtr<IPin> peer;
  if (pin && FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) peer.Reset();
  return peer;
}

com::ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info;
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // QueryPinInfo hands over a reference in pFilter. Adopt takes it without adding another, which
  // would leak the filter.
  return com::ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

bool PinCategory(IPin* pin, GUID* category) {
  com::ComPtr<IKsPropertySet> props;
  if (FAILED(com::QueryTo(pin, &props))) return false;
  GUID g;
  DWORD got = 0;
  if (props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &g, sizeof g, &got) != S_OK) return false;
  // A shorter answer would leave part of g unset; category is written only on success.
  if (got < sizeof g) return false;
  *category = g;
  return true;
}

std::vector<std::pair<GUID, GUID>> PinTypes(IPin* pin) {
  std::vector<std::pair<GUID, GUID>> types;
  com::ComPtr<IEnumMediaTypes> e;
  if (!pin || FAILED(pin->EnumMediaTypes(e.ReleaseAndGetAddressOf())) || !e) return types;
  for (int i = 0; i < kMaxWalk; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (e->Next(1, &mt, &got) != S_OK || got != 1 || !mt) break;
    types.emplace_back(mt->majortype, mt->subtype);
    DeleteMediaType(mt);
  }
  return types;
}

// For a connected pin the connection's type alone decides, even if the pin could offer others. The
// enumerated types count only when no connection type is available.
bool PinOffersMajorType(IPin* pin, const GUID& major) {
  AM_MEDIA_TYPE mt;
  if (pin && pin->ConnectionMediaType(&mt) == S_OK) {
    bool same = mt.majortype == major;
    FreeMediaType(mt);
    return same;
  }
  for (const auto& [m, s] : PinTypes(pin))
    if (m == major) return true;
  return false;
}

}  // namespace dshow

// Pin categories through the pin property set.
#include "platform/devices/pin_properties.h"

#include <cstring>

#include "platform/dshow/uuids.h"

namespace devices {

using namespace dshow;

// Answers property requests for a pin's category by checking the arguments in a fixed order: the
// set first, then the property id, then the pointer and the length. PinCategorySet forwards Get
// with its stored category and QuerySupported to the free functions, which hold no state, so a pin
// class can also call them directly.
HRESULT GetPinCategoryProperty(const GUID& category, const GUID& set, DWORD id, void* data, DWORD length,
                               DWORD* returned) {
  if (!(set == AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!data) return E_POINTER;
  // A longer buffer is accepted, but just sizeof(GUID) bytes are written and reported.
  if (length < sizeof(GUID)) return E_UNEXPECTED;
  std::memcpy(data, &category, sizeof(GUID));
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

// Reports read support alone, which agrees with Set refusing the category.
HRESULT QueryPinCategorySupport(const GUID& set, DWORD id, DWORD* support) {
  if (!(set == AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  if (!support) return E_POINTER;
  *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT PinCategorySet::Set(const GUID& set, DWORD id, void*, DWORD, void*, DWORD) {
  if (!(set == AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
  return E_PROP_ID_UNSUPPORTED;  // the category is read only
}

HRESULT PinCategorySet::Get(const GUID& set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) {
  return GetPinCategoryProperty(category_, set, id, data, length, returned);
}

HRESULT PinCategorySet::QuerySupported(const GUID& set, DWORD id, DWORD* support) {
  return QueryPinCategorySupport(set, id, support);
}

}  // namespace devices

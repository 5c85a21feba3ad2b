// Driver property sets of the simulated devices: a pin names its category (AMPROPSETID_Pin,
// read only); a device filter has no property sets of its own.
#pragma once
#include "platform/com/object.h"
#include "platform/dshow/capture_interfaces.h"

namespace devices {

using dshow::DWORD;
using dshow::GUID;
using dshow::HRESULT;

HRESULT GetPinCategoryProperty(const GUID& category, const GUID& set, DWORD id, void* data, DWORD length,
                               DWORD* returned);
HRESULT QueryPinCategorySupport(const GUID& set, DWORD id, DWORD* support);

// IKsPropertySet of a pin that names its category (mixed into pin classes, which set the
// category in their constructor).
class PinCategorySet : public dshow::IKsPropertySet {
 public:
  void SetPinCategory(const GUID& category) { category_ = category; }
  HRESULT Set(const GUID& set, DWORD id, void*, DWORD, void*, DWORD) override;
  HRESULT Get(const GUID& set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(const GUID& set, DWORD id, DWORD* support) override;
  const GUID& Category() const { return category_; }

 private:
  GUID category_;
};

// IKsPropertySet of a device filter, which offers no property set.
class NoPropertySets : public dshow::IKsPropertySet {
 public:
  HRESULT Set(const GUID&, DWORD, void*, DWORD, void*, DWORD) override { return dshow::E_PROP_SET_UNSUPPORTED; }
  HRESULT Get(const GUID&, DWORD, void*, DWORD, void*, DWORD, DWORD*) override { return dshow::E_PROP_SET_UNSUPPORTED; }
  HRESULT QuerySupported(const GUID&, DWORD, DWORD*) override { return dshow::E_PROP_SET_UNSUPPORTED; }
};

}  // namespace devices

// Analog signal pins.
#include "platform/devices/analog_pins.h"

namespace devices {

using namespace dshow;

// The major type alone decides; subtype and format block are ignored, because no samples that
// would need them travel here.
HRESULT AnalogPin::CheckMediaType(const CMediaType& mt) {
  return mt.majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AnalogPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->Clear();
  mt->SetType(major_);
  mt->SetSubtype(MEDIASUBTYPE_None);
  mt->SetFormatType(FORMAT_None);
  return S_OK;
}

AnalogVideoInputPin::AnalogVideoInputPin(CBaseFilter* filter, const wchar_t* name)
    : Extends(filter, name, PINDIR_INPUT, MEDIATYPE_AnalogVideo) {
  SetPinCategory(PIN_CATEGORY_ANALOGVIDEOIN);
}

const GUID& AnalogMajorOf(LONG physicalType) {
  // DirectShow numbers its video connectors below PhysConn_Audio_Tuner and its audio connectors
  // from there upwards, so one comparison separates them.
  return physicalType < PhysConn_Audio_Tuner ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio;
}

}  // namespace devices

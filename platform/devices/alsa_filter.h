// The capture filter of an ALSA capture device: an input pin per input line of the card's
// mixer (IAMAudioInputMixer switches and levels it), and a capture pin that takes the PCM
// formats the device has and reads the card on its own thread. A card pulled out while
// streaming raises EC_DEVICE_LOST once.
#pragma once
#include "platform/devices/alsa_card.h"
#include "platform/dshow/filter_interfaces.h"

namespace devices {

HRESULT CreateAlsaCaptureFilter(const AlsaNode& node, std::shared_ptr<AlsaIo> io, dshow::IBaseFilter** filter);

}  // namespace devices

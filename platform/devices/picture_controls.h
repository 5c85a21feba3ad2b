// The device controls a capture filter offers, over its device state: picture controls
// (IAMVideoProcAmp), the analog video decoder (IAMAnalogVideoDecoder) and the VFW driver
// dialogs (IAMVfwCaptureDialogs). Every change is recorded in the device's call log.
#pragma once
#include <functional>
#include <memory>

#include "platform/devices/device_state.h"

namespace devices {

class ProcAmpControl {
 public:
  explicit ProcAmpControl(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags);
  HRESULT Set(LONG property, LONG value, LONG flags);
  HRESULT Get(LONG property, LONG* value, LONG* flags);

 private:
  std::shared_ptr<DeviceState> state_;
};

class AnalogDecoderControl {
 public:
  explicit AnalogDecoderControl(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}
  HRESULT GetAvailableTVFormats(LONG* standards);
  HRESULT PutTVFormat(LONG standard);
  HRESULT GetTVFormat(LONG* standard);
  HRESULT GetHorizontalLocked(LONG* locked);
  HRESULT PutVCRHorizontalLocking(LONG locking);
  HRESULT GetVCRHorizontalLocking(LONG* locking);
  HRESULT GetNumberOfLines(LONG* lines);
  HRESULT PutOutputEnable(LONG enable);
  HRESULT GetOutputEnable(LONG* enable);

 private:
  template <class F>
  HRESULT WithDecoder(F&& f);
  std::shared_ptr<DeviceState> state_;
};

// What a VFW driver dialog is asked to show, for whoever plays the user.
struct DeviceDialogRequest {
  std::string displayName;
  int dialog = 0;  // VfwCaptureDialogs, or VfwCompressDialogs for a compressor
  win::HWND owner = nullptr;
  std::string title;  // empty: "Video " and the capture dialog's name
};
// The window class of a driver's dialog.
inline constexpr const char* kDriverDialogClass = "VfwDriverDialog";
// Runs while ShowDialog is modal, on the calling thread, in place of a user; none: the
// dialog window waits for the dialog driver (or closes as cancelled without one).
void SetDeviceDialogHandler(std::function<void(const DeviceDialogRequest&)> handler);
// A driver dialog is open: the handler plays the user until it returns.
void RunDeviceDialog(const DeviceDialogRequest& request);

class VfwDialogControl {
 public:
  VfwDialogControl(std::shared_ptr<const Device> device, std::shared_ptr<DeviceState> state)
      : device_(std::move(device)), state_(std::move(state)) {}
  HRESULT HasDialog(int dialog);
  HRESULT ShowDialog(int dialog, win::HWND owner);

 private:
  std::shared_ptr<const Device> device_;
  std::shared_ptr<DeviceState> state_;
};

}  // namespace devices

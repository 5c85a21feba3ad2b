// Picture controls, analog decoder and VFW dialogs over the device state.
#include "platform/devices/picture_controls.h"

#include <cstdio>
#include <mutex>

#include "platform/devices/catalogue_file.h"
#include "platform/win/dialog_controls.h"
#include "platform/win/modal_loop.h"
#include "platform/win/window.h"

namespace devices {
namespace {

using namespace dshow;

// Carries out a capture filter's control calls against the device's shared state and runs the
// modal driver dialogs. Picture and decoder methods check and change the hardware inside
// WithHardware, then record the setting calls in the device log once that has returned. A dialog
// is answered by an installed handler, by the dialog driver or by its own window messages, and all
// of these end the same modal loop through one shared flag.
std::string Hex(LONG v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

// Clearing the lowest set bit leaves zero for a single bit: 4 & 3 is 0, but 6 & 5 is 4. Zero has
// no bit set and is excluded first.
bool OneBit(LONG v) { return v != 0 && (v & (v - 1)) == 0; }

struct DialogHook {
  std::mutex m;
  std::function<void(const DeviceDialogRequest&)> handler;
};
// Allocated once and never deleted, so the hook remains usable while other static objects are
// being destroyed at exit.
DialogHook& Hook() {
  static DialogHook* hook = new DialogHook;
  return *hook;
}

const char* DialogName(int dialog) {
  switch (dialog) {
    case VfwCaptureDialog_Source:
      return "Source";
    case VfwCaptureDialog_Format:
      return "Format";
    case VfwCaptureDialog_Display:
      return "Display";
  }
  return "?";
}

}  // namespace

HRESULT ProcAmpControl::GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags) {
  if (!min || !max || !step || !defaultValue || !capsFlags) return E_POINTER;
  return state_->WithHardware([&](Hardware& hw) {
    auto it = hw.procAmp.find(property);
    if (it == hw.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    *min = it->second.min;
    *max = it->second.max;
    *step = it->second.step;
    *defaultValue = it->second.defaultValue;
    *capsFlags = it->second.capsFlags;
    return S_OK;
  });
}

HRESULT ProcAmpControl::Set(LONG property, LONG value, LONG flags) {
  HRESULT hr = state_->WithHardware([&](Hardware& hw) {
    auto it = hw.procAmp.find(property);
    if (it == hw.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    ProcAmpSetting& p = it->second;
    // The automatic flag wins if both are given, and flags without it count as manual. The mode
    // must be among the property's capabilities.
    bool automatic = flags & VideoProcAmp_Flags_Auto;
    LONG wanted = automatic ? VideoProcAmp_Flags_Auto : VideoProcAmp_Flags_Manual;
    if (!(p.capsFlags & wanted)) return E_INVALIDARG;
    if (automatic) {
      p.flags = VideoProcAmp_Flags_Auto;  // the device keeps its own value
      return S_OK;
    }
    // Steps count from the minimum, not from zero: with a minimum of -10 and a step of 4, -2 is
    // accepted and 0 refused. The 64-bit subtraction cannot overflow, and steps of 1 or less skip
    // the remainder, which also avoids dividing by zero.
    if (value < p.min || value > p.max || (p.step > 1 && (static_cast<int64_t>(value) - p.min) % p.step))
      return E_INVALIDARG;
    p.value = value;
    p.flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  });
  // Refused calls are logged as well, with the value and flags as the caller gave them.
  state_->Record(std::string("ProcAmp Set ") + ProcAmpPropertyText(property) + " " + std::to_string(value) + " " +
                 std::to_string(flags) + (FAILED(hr) ? " refused" : ""));
  return hr;
}

HRESULT ProcAmpControl::Get(LONG property, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  return state_->WithHardware([&](Hardware& hw) {
    auto it = hw.procAmp.find(property);
    if (it == hw.procAmp.end()) return E_PROP_ID_UNSUPPORTED;
    *value = it->second.value;
    *flags = it->second.flags;
    return S_OK;
  });
}

// The shared entry for the decoder methods: a device without a decoder answers E_NOTIMPL and f is
// not run.
template <class F>
HRESULT AnalogDecoderControl::WithDecoder(F&& f) {
  return state_->WithHardware([&](Hardware& hw) -> HRESULT {
    if (!hw.decoder) return E_NOTIMPL;
    return f(*hw.decoder);
  });
}

HRESULT AnalogDecoderControl::GetAvailableTVFormats(LONG* standards) {
  if (!standards) return E_POINTER;
  return WithDecoder([&](AnalogDecoder& d) {
    *standards = d.availableFormats;
    return S_OK;
  });
}

HRESULT AnalogDecoderControl::PutTVFormat(LONG standard) {
  HRESULT hr = WithDecoder([&](AnalogDecoder& d) {
    // A format is one standard, so a mask of several is refused even if the decoder supports them
    // all.
    if (!OneBit(standard) || !(d.availableFormats & standard)) return E_INVALIDARG;
    d.tvFormat = standard;
    return S_OK;
  });
  state_->Record("put_TVFormat " + Hex(standard) + (FAILED(hr) ? " refused" : ""));
  return hr;
}

HRESULT AnalogDecoderControl::GetTVFormat(LONG* standard) {
  if (!standard) return E_POINTER;
  return WithDecoder([&](AnalogDecoder& d) {
    *standard = d.tvFormat;
    return S_OK;
  });
}

HRESULT AnalogDecoderControl::GetHorizontalLocked(LONG* locked) {
  if (!locked) return E_POINTER;
  return WithDecoder([&](AnalogDecoder& d) {
    *locked = d.horizontalLocked;
    return S_OK;
  });
}

HRESULT AnalogDecoderControl::PutVCRHorizontalLocking(LONG locking) {
  HRESULT hr = WithDecoder([&](AnalogDecoder& d) {
    // Any nonzero value is stored as 1, so the getter answers 0 or 1 after a set, while the log
    // keeps the number passed.
    d.vcrLocking = locking ? 1 : 0;
    return S_OK;
  });
  state_->Record("put_VCRHorizontalLocking " + std::to_string(locking));
  return hr;
}

HRESULT AnalogDecoderControl::GetVCRHorizontalLocking(LONG* locking) {
  if (!locking) return E_POINTER;
  return WithDecoder([&](AnalogDecoder& d) {
    *locking = d.vcrLocking;
    return S_OK;
  });
}

HRESULT AnalogDecoderControl::GetNumberOfLines(LONG* lines) {
  if (!lines) return E_POINTER;
  return WithDecoder([&](AnalogDecoder& d) {
    // PAL_M and PAL_60 are 525-line standards despite their names, so the line count cannot be
    // told from the PAL family. Formats outside this mask count as 625.
    const LONG lines525 =
        AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M | AnalogVideo_PAL_60;
    *lines = (d.tvFormat & lines525) ? 525 : 625;
    return S_OK;
  });
}

HRESULT AnalogDecoderControl::PutOutputEnable(LONG enable) {
  HRESULT hr = WithDecoder([&](AnalogDecoder& d) {
    d.outputEnable = enable ? 1 : 0;
    return S_OK;
  });
  state_->Record("put_OutputEnable " + std::to_string(enable));
  return hr;
}

HRESULT AnalogDecoderControl::GetOutputEnable(LONG* enable) {
  if (!enable) return E_POINTER;
  return WithDecoder([&](AnalogDecoder& d) {
    *enable = d.outputEnable;
    return S_OK;
  });
}

// Takes effect from the next dialog; one already running works with the handler it copied at its
// start.
void SetDeviceDialogHandler(std::function<void(const DeviceDialogRequest&)> handler) {
  std::lock_guard lock(Hook().m);
  Hook().handler = std::move(handler);
}

HRESULT VfwDialogControl::HasDialog(int dialog) {
  const VfwDialogs& d = device_->vfwDialogs;
  // An unknown dialog number matches none of the three and is reported as absent.
  bool has = (dialog == VfwCaptureDialog_Format && d.format) || (dialog == VfwCaptureDialog_Source && d.source) ||
             (dialog == VfwCaptureDialog_Display && d.display);
  return has ? S_OK : S_FALSE;
}

HRESULT VfwDialogControl::ShowDialog(int dialog, win::HWND owner) {
  // S_FALSE is a success code, so the result must be compared with S_OK; FAILED would let an
  // absent dialog through.
  if (HasDialog(dialog) != S_OK) return E_INVALIDARG;
  state_->Record(std::string("ShowDialog ") + DialogName(dialog));
  RunDeviceDialog({device_->displayName, dialog, owner, {}});
  return S_OK;
}

// The driver's dialog is a modal window of its own, owned by the caller's window, with OK
// and Cancel; a test's handler stands for what the user does inside it.
void RunDeviceDialog(const DeviceDialogRequest& request) {
  // The handler is copied out and called without the lock. It may then install another handler
  // itself, which would deadlock on this non-recursive mutex if it were still held.
  std::function<void(const DeviceDialogRequest&)> handler;
  {
    std::lock_guard lock(Hook().m);
    handler = Hook().handler;
  }
  // Shared between the window procedure and the modal loop's condition, so the flag lives as long
  // as either still holds it.
  auto closed = std::make_shared<bool>(false);
  win::WindowDesc desc;
  desc.className = kDriverDialogClass;
  desc.caption = request.title.empty() ? std::string("Video ") + DialogName(request.dialog) : request.title;
  desc.style = win::WS_POPUP | win::WS_CAPTION;
  desc.rect = win::RECT{40, 40, 300, 140};
  // An owner window that no longer exists is dropped, and the dialog then runs without one.
  desc.owner = request.owner && win::IsWindow(request.owner) ? request.owner : nullptr;
  desc.proc = [closed](win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
    // Commands 1 and 2 are the OK and Cancel buttons created below. Closing just sets the flag and
    // skips the default handling, leaving the window to be destroyed at the end of this function.
    if (msg == win::WM_CLOSE || msg == win::WM_DESTROY ||
        (msg == win::WM_COMMAND && (win::LOWORD(w) == 1 || win::LOWORD(w) == 2))) {
      *closed = true;
      return 0;
    }
    return win::DefWindowProc(h, msg, w, l);
  };
  win::HWND dialog = win::CreateWindowDesc(desc);
  if (dialog) {
    win::CreateDialogControl(dialog, win::ControlKind::Button, 1, "OK", {100, 60, 175, 83});
    win::CreateDialogControl(dialog, win::ControlKind::Button, 2, "Cancel", {180, 60, 255, 83});
    win::ShowWindow(dialog, win::SW_SHOW);
  }
  // With a handler the dialog counts as closed when the handler returns. Otherwise the flag is
  // also set if there is no window or no driver, because nothing would then end the loop below.
  if (handler) {
    handler(request);
    *closed = true;
  } else if (!dialog || !win::DriveDialog(dialog)) {
    *closed = true;  // nobody to answer: closed as cancelled
  }
  win::RunModalLoop(desc.owner, [closed] { return *closed; });
  if (dialog) {
    // The procedure is detached first, so messages sent during destruction no longer reach the
    // lambda.
    win::SetWindowProc(dialog, {});
    win::DestroyWindow(dialog);
  }
}

}  // namespace devices

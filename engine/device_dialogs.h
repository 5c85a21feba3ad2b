// Device and compressor dialogs: the property pages of the capture filter, its pin's formats,
// crossbars, tuner, TV audio and the audio capture filter, the VFW capture driver's dialogs
// and a compressor's configuration, each with the small graph it needs and the re-reads and
// rebuild afterwards.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/com/unknown.h"

namespace lumicor {

class TLC;

// The kinds of ShowDialog; any other value does nothing.
enum TDialogKind : int32_t {
  dk_VideoDevice = 0,
  dk_VideoCompressor = 1,
  dk_VideoFormat = 2,
  dk_VfwFormat = 3,
  dk_VfwSource = 4,
  dk_VfwDisplay = 5,
  dk_VideoCrossbar = 6,
  dk_AudioCrossbar = 7,
  dk_TVTuner = 8,
  dk_TVAudio = 9,
  dk_AudioDevice = 10,
};

// The dispatcher (also queued operation 22). The state is held for the whole step, so a
// component freed while a dialog is open leaves the step nothing to touch.
void ShowDialogNow(const std::shared_ptr<TLC>& State, int32_t Kind);
// The object's pages in a frame at (30, 30) of the component's window; true when it had pages.
bool ShowPropertyPages(TLC& State, com::IUnknown* Object);
// The same at (0, 0), for the capture pin's stream configuration.
void ShowStreamConfigPages(TLC& State, com::IUnknown* Object);
void ShowCaptureFilterDialog(const std::shared_ptr<TLC>& State, int32_t Kind);
void ShowVideoFormatDialog(const std::shared_ptr<TLC>& State);
void ShowVideoCompressorDialog(const std::shared_ptr<TLC>& State);
void ShowAudioDeviceDialog(const std::shared_ptr<TLC>& State);

}  // namespace lumicor

// Tests list the simulated devices only: a machine's own cameras and sound cards are kept
// out by putting seams without devices where the kernel's and libasound's calls would be.
#pragma once
#include <cerrno>
#include <memory>

#include "platform/devices/alsa_io.h"
#include "platform/devices/v4l2_io.h"

namespace testsupport {

// Implements the V4L2 and ALSA seams so that listings come back empty and device calls fail with
// ENODEV. KeepRealDevicesOut installs one object of each kind, and code that goes through the
// seams then finds no hardware. The two report failure differently, as the real interfaces do:
// V4L2 calls return -1 and set errno, ALSA calls return the negative error code itself.
class NoCameras : public devices::V4l2Io {
 public:
  std::vector<std::string> Nodes() override { return {}; }
  int Open(const char*, int) override { return Fail(); }
  int Close(int) override { return Fail(); }
  int Ioctl(int, unsigned long, void*) override { return Fail(); }
  // mmap signals failure with the pointer value -1, not with null, so this cannot return Fail()
  // like the others.
  void* Mmap(size_t, int, int, int, off_t) override {
    errno = ENODEV;
    return reinterpret_cast<void*>(-1);
  }
  int Munmap(void*, size_t) override { return Fail(); }
  int Poll(pollfd*, nfds_t, int) override { return Fail(); }
  ssize_t Read(int, void*, size_t) override { return Fail(); }

 private:
  static int Fail() {
    errno = ENODEV;
    return -1;
  }
};

class NoSoundCards : public devices::AlsaIo {
 public:
  std::vector<devices::AlsaCard> Cards() override { return {}; }
  std::vector<devices::AlsaPcm> CapturePcms(int) override { return {}; }
  // The handle is cleared as well, so the caller is not left with an old value after the failed
  // open.
  int PcmOpen(const std::string&, Pcm* pcm) override {
    *pcm = nullptr;
    return -ENODEV;
  }
  int PcmSupports(Pcm, const devices::AlsaPcmParams&) override { return -ENODEV; }
  int PcmSetParams(Pcm, devices::AlsaPcmParams*) override { return -ENODEV; }
  int PcmPrepare(Pcm) override { return -ENODEV; }
  int PcmStart(Pcm) override { return -ENODEV; }
  int PcmWait(Pcm, int) override { return -ENODEV; }
  long PcmReadi(Pcm, void*, unsigned long) override { return -ENODEV; }
  int PcmResume(Pcm) override { return -ENODEV; }
  int PcmClose(Pcm) override { return -ENODEV; }
  std::vector<devices::AlsaMixerElement> MixerElements(int) override { return {}; }
  int GetCaptureSwitch(int, const std::string&, bool*) override { return -ENODEV; }
  int SetCaptureSwitch(int, const std::string&, bool) override { return -ENODEV; }
  int GetCaptureVolume(int, const std::string&, long*) override { return -ENODEV; }
  int SetCaptureVolume(int, const std::string&, long) override { return -ENODEV; }
  int GetCaptureItem(int, const std::string&, unsigned*) override { return -ENODEV; }
  int SetCaptureItem(int, const std::string&, unsigned) override { return -ENODEV; }
};

// Also what a test that replaced a seam puts back when it ends.
inline void KeepRealDevicesOut() {
  // Both objects hold no state, so this can be called again at any time to replace whatever seams
  // are installed.
  devices::SetV4l2System(std::make_shared<NoCameras>());
  devices::SetAlsaSystem(std::make_shared<NoSoundCards>());
}

}  // namespace testsupport

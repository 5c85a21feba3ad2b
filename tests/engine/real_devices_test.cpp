// The engine's device lists with real devices plugged in beside the simulated ones: a V4L2
// camera and an ALSA sound card come first, marked as kernel drivers' devices.
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "engine/device_lists.h"
#include "engine_fixture.h"
#include "support/no_real_devices.h"

using enginetest::EngineTest;

namespace {

// One capture node that answers who it is and nothing else.
class OneCamera : public testsupport::NoCameras {
 public:
  std::vector<std::string> Nodes() override { return {"/dev/video0"}; }
  int Open(const char*, int) override { return 3; }
  int Close(int) override { return 0; }
  int Ioctl(int, unsigned long request, void* arg) override {
    if (request != VIDIOC_QUERYCAP) {
      errno = EINVAL;
      return -1;
    }
    auto* cap = static_cast<v4l2_capability*>(arg);
    *cap = {};
    std::strcpy(reinterpret_cast<char*>(cap->card), "HD Webcam");
    std::strcpy(reinterpret_cast<char*>(cap->bus_info), "usb-0000:00:14.0-1");
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return 0;
  }
};

// One card with one capture device.
class OneSoundCard : public testsupport::NoSoundCards {
 public:
  std::vector<devices::AlsaCard> Cards() override { return {{0, "Device", "USB Audio Device"}}; }
  std::vector<devices::AlsaPcm> CapturePcms(int) override { return {{0, "USB Audio"}}; }
};

class RealDeviceListTest : public EngineTest {
 protected:
  void TearDown() override {
    testsupport::KeepRealDevicesOut();
    EngineTest::TearDown();
  }
  static std::vector<std::string> NamesOf(const lumicor::TDevices& list) {
    std::vector<std::string> names;
    for (const auto& item : list.Items) names.push_back(item.Name);
    return names;
  }
};

TEST_F(RealDeviceListTest, RealDevicesAreListedFirstAsKernelDriversDevices) {
  devices::SetV4l2System(std::make_shared<OneCamera>());
  devices::SetAlsaSystem(std::make_shared<OneSoundCard>());
  devices::ReplaceCatalogue(devices::BuiltInCatalogue());
  app.ProcessMessages();
  NewComponent();
  lumicor::DeviceGlobals& g = lumicor::Devices();
  std::vector<std::string> video = NamesOf(*g.VideoDevices);
  ASSERT_EQ(video.size(), 5u);
  EXPECT_EQ(video[0], "HD Webcam (WDM)");
  EXPECT_EQ(video[1], "USB Camera (WDM)");
  EXPECT_EQ(NamesOf(*g.AudioDevices),
            (std::vector<std::string>{"USB Audio Device: USB Audio (WDM)", "USB Audio Device (WDM)"}));
  // Not a VFW camera: its size and format settings reach it.
  EXPECT_TRUE(g.VideoDevices->Items[0].IsWDM);
  EXPECT_TRUE(g.AudioDevices->Items[0].IsWDM);
  EXPECT_NE(g.VideoDevices->Items[0].KeyName, g.VideoDevices->Items[1].KeyName);
}

}  // namespace

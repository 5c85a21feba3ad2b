// Test entry point: every test program runs with the calling thread as the main thread.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win/window.h"
#include "tests/support/no_real_devices.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Tests stay off the user's desktop unless they ask for it.
  setenv("VCAP_DISPLAY", "headless", 0);
  // Nor do they list the machine's own cameras and sound cards, in this process or the
  // programs it starts.
  setenv("VCAP_REAL_DEVICES", "0", 1);
  testsupport::KeepRealDevicesOut();
  win::SetMainThread();
  return RUN_ALL_TESTS();
}

// Test entry point: every test program runs with the calling thread as the main thread.
#include <gtest/gtest.h>

#include "platform/win/window.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  win::SetMainThread();
  return RUN_ALL_TESTS();
}

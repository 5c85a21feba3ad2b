// A platform home of a test's own: a new folder as VCAP_HOME, with nothing of an earlier home
// remembered by the registry or the home's own state, removed again afterwards.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/win/home.h"
#include "platform/win/registry.h"

namespace testsupport {

class PlatformHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vcap-home-XXXXXX").string();
    home_ = mkdtemp(tmpl.data());
    setenv("VCAP_HOME", home_.c_str(), 1);
    win::home::ResetForTests();
    win::testing::ReloadRegistry();
  }
  void TearDown() override {
    win::testing::SetRegistryFaults({});
    win::testing::ReloadRegistry();
    unsetenv("VCAP_HOME");
    win::home::ResetForTests();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  // What a new run of the program sees: nothing of the registry kept in memory.
  static void Restart() { win::testing::ReloadRegistry(); }

  std::string home_;
};

}  // namespace testsupport

// Common set-up of the engine tests: a temporary current folder, an application object,
// a stepped clock and fresh process-wide engine state.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/component_state.h"
#include "engine/lumicor.h"
#include "engine/op_queue.h"
#include "engine/process_log.h"
#include "engine/unit_lifecycle.h"
#include "platform/devices/catalogue.h"
#include "platform/vcl/forms.h"
#include "platform/win/clock.h"
#include "platform/win/home.h"
#include "platform/win/registry.h"
#include "support/temp_dir.h"

namespace enginetest {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::home::ResetForTests();
    win::testing::ReloadRegistry();
    win::clock::UseStepped();
    // No devices unless a test plugs some in; the change messages this makes are drained
    // before any component listens.
    devices::ReplaceCatalogue(devices::CatalogueData{});
    app.ProcessMessages();
    lumicor::testing::ResetProcessLog();
    lumicor::testing::ResetBusyCount();
    lumicor::testing::AllowFinalizationAgain();
    vcl::Screen().ClearHistory();
  }
  void TearDown() override {
    delete form;
    form = nullptr;
    lumicor::FinalizeLumicorUnit();
    win::clock::UseReal();
  }
  // Switches the process log on, as a user does by creating log.txt.
  void EnableLog() { testsupport::WriteFile(dir.File("log.txt"), "old content\r\n"); }
  std::string LogText() const { return testsupport::ReadFile(dir.File("log.txt")); }
  // The log's lines without the seconds prefix.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string text = LogText();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      size_t blank = line.find(' ');
      if (blank != std::string::npos && blank >= 5 && line[blank - 4] == '.' &&
          line.find_first_not_of("0123456789.") == blank)
        line = line.substr(blank + 1);
      if (!line.empty() && line.find_first_not_of(line[0]) != std::string::npos) lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }
  lumicor::TLumicor* NewComponent() { return new lumicor::TLumicor(Form()); }
  vcl::TForm* Form() {
    if (!form) form = new vcl::TForm(&app);
    return form;
  }

  testsupport::TempDir dir;
  vcl::TApplication app;
  vcl::TForm* form = nullptr;
};

}  // namespace enginetest

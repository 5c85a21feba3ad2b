// VCAP_DISPLAY and DISPLAY decide the presenting backend.
#include "platform/display/display_choice.h"

#include <gtest/gtest.h>

namespace {

// Table-driven check that display::ChooseBackend turns the two settings of each row into the
// expected backend, and reports a problem text only where the row asks for one.
struct ChoiceCase {
  const char* name;
  const char* vcapDisplay;
  const char* display;
  display::Backend expected;
  // The backend is still compared when this is true: "wayland" must give both Headless and a
  // non-empty problem, even with ":1" available.
  bool problem;
};

class DisplayChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DisplayChoice, Decides) {
  const ChoiceCase& c = GetParam();
  display::Choice choice = display::ChooseBackend(c.vcapDisplay, c.display);
  EXPECT_EQ(choice.backend, c.expected);
  EXPECT_EQ(!choice.problem.empty(), c.problem) << choice.problem;
}

using display::Backend;
// The lambda names each instance after its row, so row names must be unique and free of spaces and
// punctuation, or gtest refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayChoice,
    ::testing::Values(ChoiceCase{"NothingSet", nullptr, nullptr, Backend::Headless, false},
                      ChoiceCase{"DisplaySet", nullptr, ":1", Backend::X11, false},
                      ChoiceCase{"DisplayEmpty", nullptr, "", Backend::Headless, false},
                      ChoiceCase{"EmptyChoiceFollowsDisplay", "", ":1", Backend::X11, false},
                      ChoiceCase{"HeadlessDespiteDisplay", "headless", ":1", Backend::Headless, false},
                      ChoiceCase{"X11WithoutDisplay", "x11", nullptr, Backend::X11, false},
                      ChoiceCase{"UnknownValue", "wayland", ":1", Backend::Headless, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

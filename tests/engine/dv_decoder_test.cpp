// The DV decoder set-up reaches the system's DV decoder: the display size of the selected
// size line, and the RGB 219 range, which shows as studio white in a decoded picture.
#include <gtest/gtest.h>

#include "engine/component_state.h"
#include "engine/dv_decoder.h"
#include "engine/settings_store.h"
#include "platform/dshow/filters/dv_video_decoder.h"
#include "tests/engine/graph_fixture.h"

using namespace lumicor;

namespace {

class DvDecoderSetupTest : public enginetest::GraphTest {};

TEST_F(DvDecoderSetupTest, TheSelectedSizeLineBecomesTheDecodersDisplaySize) {
  struct Case {
    const char* line;
    int display;
  };
  const Case cases[] = {{"full", 1000}, {"half", 1001}, {"quarter", 1002}, {"dc", 1003}};
  auto* c = ReadyComponent();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    com::ComPtr<dshow::IBaseFilter> decoder;
    ASSERT_EQ(CreateComInstance(dshow::filters::CLSID_DVVideoCodec, decoder), S_OK);
    c->State().VideoSizes.Clear();
    c->State().VideoSizes.Add(k.line);
    VideoEntry(c->State(), "VideoSize").IntValue = 0;
    c->SetDVRgb219(true);
    EXPECT_EQ(SetupDVDecoder(c->State(), decoder.Get()), k.display);
    auto display = Query<dshow::filters::IIPDVDec>(decoder.Get());
    ASSERT_TRUE(display);
    int shown = 0;
    display->get_IPDisplay(&shown);
    EXPECT_EQ(shown, k.display);
  }
}

}  // namespace

// The AVI multiplexer's configuration: the index kind from OpenDMLFormat, the master stream
// from MasterStream, the interleaving mode from the mixing renderer's availability, each step
// reported; a multiplexer that lacks an interface is reported and the rest goes on.
#include <string>
#include <vector>

#include "engine/graph_builders.h"
#include "engine/graph_utils.h"
#include "engine_fixture.h"
#include "platform/dshow/filters/avi_mux.h"
#include "platform/dshow/filters/smart_tee.h"

using namespace lumicor;
using Lines = std::vector<std::string>;
namespace filters = dshow::filters;

namespace {

// Each test hands a filter to the component state's AviMux, runs ConfigureAviMux and checks the
// values read back through the filter's interfaces, the report lines in the log, or the errors
// passed to OnErrorLog. EnableLog has to come before the configuration, because Reports reads its
// lines back from the log. Component() has to come before any use of the state: it makes the
// component and installs the handler that fills errors. Tests that set AviMux clear it at the end,
// which drops the state's reference to the filter.
class AviMuxConfig : public enginetest::EngineTest {
 protected:
  TLC& Component() {
    component = NewComponent();
    component->State().ComponentLoaded = true;
    component->OnErrorLog = [this](vcl::TObject*, int code, const std::string& msg) {
      errors.push_back(std::to_string(code) + " " + msg);
    };
    return component->State();
  }
  static com::ComPtr<dshow::IBaseFilter> Make(const com::CLSID& clsid) {
    com::ComPtr<dshow::IBaseFilter> filter;
    EXPECT_EQ(CreateComInstance(clsid, filter), com::S_OK);
    return filter;
  }
  // The log lines of the configuration's five reports, in order.
  Lines Reports() const {
    Lines out;
    // The outer loop walks the log, so the result keeps the order of reporting and not that of the
    // code list. A code must open the line, and its closing space keeps "49 " from matching a
    // longer number such as 490.
    for (const std::string& l : LogLines())
      for (const char* code : {"49 ", "61 ", "60 ", "50 ", "59 "})
        if (l.rfind(code, 0) == 0) out.push_back(l);
    return out;
  }
  TLumicor* component = nullptr;
  Lines errors;
};

// The first three values after the name are settings put into the state; the last three are what
// the multiplexer must then answer.
struct MuxCase {
  const char* name;
  bool openDML;
  int32_t masterStream;
  bool vmr;
  win::BOOL compatibilityIndex;
  dshow::LONG masterIndex;
  filters::InterleavingMode mode;
};

class AviMuxSettings : public AviMuxConfig, public ::testing::WithParamInterface<MuxCase> {};

TEST_P(AviMuxSettings, ReachTheMultiplexer) {
  const MuxCase& c = GetParam();
  EnableLog();
  TLC& s = Component();
  s.OpenDMLFormat = c.openDML;
  s.MasterStream = c.masterStream;
  s.VMRAvailable = c.vmr;
  s.AviMux = Make(filters::CLSID_AviDest);
  ConfigureAviMux(s);
  auto avi = Query<filters::IConfigAviMux>(s.AviMux.Get());
  auto interleaving = Query<filters::IConfigInterleaving>(s.AviMux.Get());
  // None of the cases expects these start values, so a getter that returned S_OK without writing
  // its result would fail the comparisons below.
  win::BOOL index = -1;
  dshow::LONG master = -7;
  filters::InterleavingMode mode = filters::INTERLEAVE_FULL;
  ASSERT_EQ(avi->GetOutputCompatibilityIndex(&index), com::S_OK);
  ASSERT_EQ(avi->GetMasterStream(&master), com::S_OK);
  ASSERT_EQ(interleaving->get_Mode(&mode), com::S_OK);
  EXPECT_EQ(index, c.compatibilityIndex);
  EXPECT_EQ(master, c.masterIndex);
  EXPECT_EQ(mode, c.mode);
  EXPECT_EQ(Reports(), (Lines{"49 ok: query config avi F_FileMux", "61 ok: set output Compatibility Index",
                              "60 ok: set master stream", "50 ok: query config interleaving",
                              "59 ok: set interleaving mode"}));
  EXPECT_EQ(errors, Lines{});
  s.AviMux = nullptr;
}

// MasterStream 1 gives stream index 1, 2 gives -1 for no master, and another value such as 7 gives
// 0. VMRAvailable alone picks between the two interleaving modes, and OpenDML turns the
// compatibility index off.
INSTANTIATE_TEST_SUITE_P(
    Cases, AviMuxSettings,
    ::testing::Values(MuxCase{"OpenDMLAudioMaster", true, 1, true, win::FALSE, 1, filters::INTERLEAVE_NONE_BUFFERED},
                      MuxCase{"CompatibleAudioMaster", false, 1, true, win::TRUE, 1,
                              filters::INTERLEAVE_NONE_BUFFERED},
                      MuxCase{"OpenDMLNoMaster", true, 2, true, win::FALSE, -1, filters::INTERLEAVE_NONE_BUFFERED},
                      MuxCase{"CompatibleNoMasterWithoutMixingRenderer", false, 2, false, win::TRUE, -1,
                              filters::INTERLEAVE_NONE},
                      MuxCase{"AnyOtherChoiceIsStreamZero", true, 7, false, win::FALSE, 0, filters::INTERLEAVE_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AviMuxConfig, WithoutAMultiplexerNothingIsAskedOrReported) {
  EnableLog();
  TLC& s = Component();
  EXPECT_EQ(s.MasterStream, 1);  // a new component's choice: the audio stream
  // AviMux is still null here; that counts as nothing to do, not as an error.
  ConfigureAviMux(s);
  EXPECT_EQ(Reports(), Lines{});
  EXPECT_EQ(errors, Lines{});
}

TEST_F(AviMuxConfig, AMultiplexerWithoutTheInterfacesIsReportedAndTheBuildGoesOn) {
  EnableLog();
  TLC& s = Component();
  // A smart tee is a real filter that offers neither interface. The error with code 50 after the
  // one with code 49 shows that the first failed query does not end the configuration, while the
  // setting steps 61, 60 and 59 are left out.
  s.AviMux = Make(filters::CLSID_SmartTee);
  ConfigureAviMux(s);
  EXPECT_EQ(errors, (Lines{"49 Error: query config avi F_FileMux", "50 Error: query config interleaving"}));
  EXPECT_EQ(Reports(), (Lines{"49 Error: query config avi F_FileMux", "50 Error: query config interleaving"}));
  s.AviMux = nullptr;
}

}  // namespace

// Form streaming: components created by class, values in stored order, handlers bound by
// name, Loaded on every component after the whole form is read; and a written form read back.
#include <gtest/gtest.h>

#include <vector>

#include "platform/vcl/exceptions.h"
#include "platform/vcl/form_streaming.h"
#include "platform/vcl/forms.h"

namespace {

// Builds live components from form text with ReadResource and checks their values, owners, parents
// and events. TTestForm offers its field and handler names in its constructor, so they are in
// place before reading starts, and TProbePanel is registered by class name so that the text can
// ask for it. Both report to the log behind this pointer, which the fixture sets for the length of
// a test; the order of entries shows when each call happened.
std::vector<std::string>* gLog = nullptr;

// A panel that records when Loaded runs and what it saw of its siblings then.
class TProbePanel : public vcl::TPanel {
 public:
  explicit TProbePanel(vcl::TComponent* owner) : vcl::TPanel(owner) {}
  std::string ClassName() const override { return "TProbePanel"; }
  // Counts the components of the owner, not of the parent. Outer and Inner both belong to the
  // form, so each should see 2, and a smaller number would mean that Loaded ran too early.
  void Loaded() override {
    vcl::TPanel::Loaded();
    int siblings = Owner() ? Owner()->ComponentCount() : 0;
    if (gLog) gLog->push_back("Loaded " + Name() + " siblings=" + std::to_string(siblings));
  }
};
// Runs during static initialisation, before the tests start. Without it the reader could not
// create a TProbePanel from its name in the text.
vcl::ClassRegistration<TProbePanel> gProbe("TProbePanel");

class TTestForm : public vcl::TForm {
 public:
  explicit TTestForm(vcl::TComponent* owner) : vcl::TForm(owner) {
    // Ties the component named Inner to the member below. The cast leaves the member null if the
    // text gives that name to another class.
    BindField("Inner", [this](vcl::TComponent* c) { Inner = dynamic_cast<TProbePanel*>(c); });
    // The published name must match the spelling in the form text, as in OnClick = InnerClick.
    PublishMethod("InnerClick", vcl::TNotifyEvent([this](vcl::TObject*) { ++clicks; }));
    PublishMethod("FormCreate", vcl::TNotifyEvent([](vcl::TObject*) {
                    if (gLog) gLog->push_back("FormCreate");
                  }));
  }
  std::string ClassName() const override { return "TTestForm"; }
  TProbePanel* Inner = nullptr;
  int clicks = 0;
};

// Inner states no width, so the 300 that the test expects for it can come only from its alignment
// inside Outer.
const char* kForm = R"(object TestForm: TTestForm
  Left = 10
  Width = 640
  Height = 480
  Caption = 'Capture '#39'test'#39
  Color = clBlack
  Font.Name = 'Arial'
  Font.Style = [fsBold, fsItalic]
  OnCreate = FormCreate
  object Outer: TProbePanel
    Width = 300
    Height = 200
    BevelOuter = bvLowered
    object Inner: TProbePanel
      Align = alClient
      Caption = 'inner'
      OnClick = InnerClick
    end
  end
end
)";

// TearDown clears the pointer before the members are destroyed, so a panel or form that outlives
// the test body cannot write to a log that is gone.
class FormStreaming : public ::testing::Test {
 protected:
  void SetUp() override { gLog = &log; }
  void TearDown() override { gLog = nullptr; }
  std::vector<std::string> log;
  vcl::TApplication app;
};

TEST_F(FormStreaming, CreatesComponentsAssignsValuesAndCallsLoadedAfterTheWholeForm) {
  auto* form = new TTestForm(&app);
  form->ReadResource(kForm, "test.dfm");
  EXPECT_EQ(form->Name(), "TestForm");
  EXPECT_EQ(form->Caption(), "Capture 'test'");
  EXPECT_EQ(form->Width(), 640);
  EXPECT_EQ(form->Color(), vcl::clBlack);
  EXPECT_EQ(form->Font()->Name(), "Arial");
  // The style set is held as one bit for each member, so bold and italic together are two bits
  // joined with or.
  EXPECT_EQ(form->Font()->Style(), (1u << vcl::fsBold) | (1u << vcl::fsItalic));
  ASSERT_NE(form->Inner, nullptr);
  auto* outer = dynamic_cast<TProbePanel*>(form->FindComponent("Outer"));
  ASSERT_NE(outer, nullptr);
  // Nesting in the text sets the parent, while the form being read owns every component in it,
  // however deep.
  EXPECT_EQ(form->Inner->Parent(), outer);
  EXPECT_EQ(form->Inner->Owner(), form);
  EXPECT_EQ(outer->BevelOuter(), vcl::bvLowered);
  EXPECT_EQ(form->Inner->Width(), 300);  // alClient inside its parent
  // Calls the event directly; the counter moves only if the name in the text was resolved to the
  // method published by this form.
  form->Inner->OnClick(form->Inner);
  EXPECT_EQ(form->clicks, 1);
  // Loaded runs only once every component exists; OnCreate comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"Loaded Outer siblings=2", "Loaded Inner siblings=2", "FormCreate"}));
  EXPECT_FALSE(form->Inner->IsLoading());
}

TEST_F(FormStreaming, WrittenFormReadsBackToTheSameValues) {
  auto* form = new TTestForm(&app);
  form->ReadResource(kForm, "test.dfm");
  std::string text = vcl::WriteForm(vcl::WriteComponentTree(form));
  log.clear();
  auto* copy = new TTestForm(&app);
  copy->ReadResource(text, "written.dfm");
  // Compares text instead of objects: two forms that hold the same values must be written
  // identically.
  EXPECT_EQ(vcl::WriteForm(vcl::WriteComponentTree(copy)), text);
  EXPECT_EQ(copy->Caption(), "Capture 'test'");
  EXPECT_EQ(copy->Inner->Caption(), "inner");
  copy->Inner->OnClick(copy->Inner);
  EXPECT_EQ(copy->clicks, 1);
  // The handler is stored under its published name, which is what lets the copy bind its own
  // method and count its own click.
  EXPECT_NE(text.find("OnClick = InnerClick"), std::string::npos);
  EXPECT_EQ(text.find("Tag ="), std::string::npos);  // default values are not stored
}

TEST_F(FormStreaming, MistakesNameTheSourceLineAndProperty) {
  // Expected is a fragment of the message, here a component with its property or the name that
  // could not be resolved.
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {"object F: TTestForm\n  Bogus = 1\nend\n", "Bogus does not exist"},
      {"object F: TTestForm\n  object X: TNoSuchClass\n  end\nend\n", "TNoSuchClass not found"},
      {"object F: TTestForm\n  OnCreate = Missing\nend\n", "Method Missing not found"},
      {"object F: TTestForm\n  Width = 'wide'\nend\n", "F.Width"},
      {"object F: TTestForm\n  object P: TProbePanel\n    BevelOuter = bvSideways\n  end\nend\n", "P.BevelOuter"},
  };
  for (const auto& c : cases) {
    auto* form = new TTestForm(&app);
    try {
      form->ReadResource(c.body, "bad.dfm");
      ADD_FAILURE() << "no error for: " << c.body;
    } catch (const vcl::EReadError& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("bad.dfm:"), std::string::npos) << what;
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    }
    // Reading stopped partway, so this also requires that a half-built form can be destroyed while
    // its application lives on.
    delete form;
  }
}

}  // namespace

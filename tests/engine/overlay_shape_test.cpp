// The shape the component draws on frames is a control of the form: when it is freed, the
// component forgets it, whether it was freed alone or replaced first.
#include "engine_fixture.h"
#include "platform/vcl/shape.h"

namespace enginetest {
namespace {

class OverlayShape : public EngineTest {};

TEST_F(OverlayShape, AFreedShapeIsNoLongerReferenced) {
  lumicor::TLumicor* component = NewComponent();
  auto* first = new vcl::TShape(Form());
  auto* second = new vcl::TShape(Form());
  component->SetShapeOnFrame(first);
  EXPECT_FALSE(first->Visible()) << "at run time the template is hidden";
  component->SetShapeOnFrame(second);
  delete first;  // no longer the shape: nothing changes
  EXPECT_EQ(component->GetShapeOnFrame(), second);
  delete second;
  EXPECT_EQ(component->GetShapeOnFrame(), nullptr);
}

}  // namespace
}  // namespace enginetest

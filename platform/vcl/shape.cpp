// TShape: pen, brush and shape kind, streamed with the form.
#include "platform/vcl/shape.h"

namespace vcl {

// The pen, brush and canvas live as long as the shape. Pen(), Brush() and Canvas() lend plain
// pointers that callers must not delete.
TShape::TShape(TComponent* owner)
    : TControl(owner),
      pen_(std::make_unique<TPen>()),
      brush_(std::make_unique<TBrush>()),
      canvas_(std::make_unique<TCanvas>()) {
  SetBounds(0, 0, 65, 65);
}

TShape::~TShape() = default;

void TShape::DefineProperties(PropList& list) {
  TControl::DefineProperties(list);
  // An unchecked cast: these accessors may be applied to TShape objects alone.
  auto self = [](TPersistent* o) { return static_cast<TShape*>(o); };
  PropInfo brush;
  brush.name = "Brush";
  brush.kind = PropKind::Object;
  // With a getter and no setter, the brush is reached and changed in place, not replaced.
  brush.getObject = [self](TPersistent* o) -> TPersistent* { return self(o)->Brush(); };
  list.Add(std::move(brush));
  PropInfo pen;
  pen.name = "Pen";
  pen.kind = PropKind::Object;
  pen.getObject = [self](TPersistent* o) -> TPersistent* { return self(o)->Pen(); };
  list.Add(std::move(pen));
  // The names follow the order of TShapeType, so "stCircle", at index 5, matches stCircle = 5.
  list.Add(EnumProp(
      "Shape", {"stRectangle", "stSquare", "stRoundRect", "stRoundSquare", "stEllipse", "stCircle"},
      [self](TPersistent* o) { return self(o)->Shape(); },
      [self](TPersistent* o, int64_t v) { self(o)->SetShape(static_cast<TShapeType>(v)); }, stRectangle));
}

ClassRegistration<TShape> gShapeClass("TShape");

}  // namespace vcl

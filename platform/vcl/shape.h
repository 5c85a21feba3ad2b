// TShape: a control that shows a rectangle, square, rounded ones, an ellipse or a circle
// with its pen and brush. Its canvas can be pointed at any DC to draw the shape there.
#pragma once
#include <memory>

#include "platform/vcl/controls.h"

namespace vcl {

enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

class TShape : public TControl {
 public:
  explicit TShape(TComponent* owner);
  ~TShape() override;
  std::string ClassName() const override { return "TShape"; }
  void DefineProperties(PropList& list) override;

  TPen* Pen() const { return pen_.get(); }
  TBrush* Brush() const { return brush_.get(); }
  TShapeType Shape() const { return shape_; }
  void SetShape(TShapeType s) { shape_ = s; }
  TCanvas* Canvas() const { return canvas_.get(); }

 private:
  std::unique_ptr<TPen> pen_;
  std::unique_ptr<TBrush> brush_;
  std::unique_ptr<TCanvas> canvas_;
  TShapeType shape_ = stRectangle;
};

}  // namespace vcl

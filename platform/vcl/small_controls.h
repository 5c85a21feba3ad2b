// The small controls of dialog forms: labels, memos, bevels, buttons and images. Each is a
// child window that paints itself; a transparent one takes its parent's colour.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/controls.h"
#include "platform/vcl/graphics.h"

namespace vcl {

// What a modal form's ShowModal returns.
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2;

class TLabel : public TWinControl {
 public:
  explicit TLabel(TComponent* owner);
  std::string ClassName() const override { return "TLabel"; }
  void DefineProperties(PropList& list) override;
  void SetCaption(const std::string& caption) override;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }
  // Sizes the label to its caption in its font (AutoSize).
  void AdjustBounds();

 protected:
  void Paint() override;

 private:
  bool autoSize_ = true;
  bool transparent_ = false;
};

class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* owner);
  std::string ClassName() const override { return "TMemo"; }
  void DefineProperties(PropList& list) override;
  // The lines, as the form stores them.
  const std::vector<std::string>& Lines() const { return lines_; }
  void SetLines(std::vector<std::string> lines);
  // CR LF after every line.
  std::string Text() const;
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v) { wordWrap_ = v; }
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle v) { borderStyle_ = v; }

 protected:
  void Paint() override;

 private:
  std::vector<std::string> lines_;
  bool wordWrap_ = true;
  TBorderStyle borderStyle_ = bsSingle;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TWinControl {
 public:
  explicit TBevel(TComponent* owner);
  std::string ClassName() const override { return "TBevel"; }
  void DefineProperties(PropList& list) override;
  TBevelShape Shape() const { return shape_; }
  void SetShape(TBevelShape v) { shape_ = v; }
  TBevelStyle Style() const { return style_; }
  void SetStyle(TBevelStyle v) { style_ = v; }

 protected:
  void Paint() override;

 private:
  TBevelShape shape_ = bsBox;
  TBevelStyle style_ = bsLowered;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* owner);
  std::string ClassName() const override { return "TButton"; }
  void DefineProperties(PropList& list) override;
  // Enter in its form presses the default button, Escape the cancel button.
  bool Default() const { return default_; }
  void SetDefault(bool v) { default_ = v; }
  bool Cancel() const { return cancel_; }
  void SetCancel(bool v) { cancel_ = v; }
  // A non-zero result closes the modal form it is on with that result.
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int v) { modalResult_ = v; }
  // As a user's click: the form takes the modal result, then OnClick.
  void Click();

 protected:
  void Paint() override;

 private:
  bool default_ = false;
  bool cancel_ = false;
  int modalResult_ = mrNone;
};

class TImage : public TWinControl {
 public:
  explicit TImage(TComponent* owner);
  std::string ClassName() const override { return "TImage"; }
  void DefineProperties(PropList& list) override;
  TBitmap* Picture() { return picture_.get(); }
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) { transparent_ = v; }

 protected:
  void Paint() override;

 private:
  std::unique_ptr<TBitmap> picture_;
  bool transparent_ = false;
};

// The colour a control paints its background with: its own, or its parent's when transparent.
TColor BackgroundOf(TControl& control, bool transparent);
// Makes the windows of a control and of every control inside it.
void AllocateHandles(TWinControl& control);
// Paints a control and every control inside it now.
void PaintNow(TWinControl& control);

}  // namespace vcl

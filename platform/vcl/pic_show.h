// The picture show: a control that reveals its picture over a background picture with an
// animated transition, one frame per step, on the caller's thread.
#pragma once
#include <memory>

#include "platform/vcl/controls.h"
#include "platform/vcl/graphics.h"

namespace vcl {

enum TBgMode { bmNone, bmTiled, bmStretched, bmCentered };

class TPicShow : public TWinControl {
 public:
  explicit TPicShow(TComponent* owner);
  std::string ClassName() const override { return "TPicShow"; }
  void DefineProperties(PropList& list) override;

  TBitmap* Picture() { return picture_.get(); }
  TBitmap* BgPicture() { return bgPicture_.get(); }
  TBgMode BgMode() const { return bgMode_; }
  void SetBgMode(TBgMode v) { bgMode_ = v; }
  bool Stretch() const { return stretch_; }
  void SetStretch(bool v) { stretch_ = v; }
  bool StretchFine() const { return stretchFine_; }
  void SetStretchFine(bool v) { stretchFine_ = v; }
  // The transition: 1 wipes from the left, 52 opens a circle from the centre; others wipe.
  int Style() const { return style_; }
  void SetStyle(int v) { style_ = v; }
  // Percent of the picture revealed per frame, and the pause after each frame in ms.
  int Step() const { return step_; }
  void SetStep(int v) { step_ = v; }
  int Delay() const { return delay_; }
  void SetDelay(int v) { delay_ = v; }
  bool Threaded() const { return threaded_; }
  void SetThreaded(bool v) { threaded_ = v; }

  // Runs the transition to its end: each frame is painted and presented, then the thread
  // sleeps Delay ms; no message is dispatched meanwhile.
  void Execute();
  // Frames the last Execute painted.
  int FramesShown() const { return frames_; }

 protected:
  void Paint() override;

 private:
  void Compose(int percent);
  std::unique_ptr<TBitmap> picture_, bgPicture_;
  TBgMode bgMode_ = bmNone;
  bool stretch_ = false, stretchFine_ = false, threaded_ = false;
  int style_ = 1, step_ = 4, delay_ = 40;
  int shown_ = 100;  // percent of the picture shown by Paint
  int frames_ = 0;
};

}  // namespace vcl

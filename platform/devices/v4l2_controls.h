// IAMVideoProcAmp over a V4L2 camera's controls: each picture property is one V4L2 control
// (white balance its colour temperature), and its automatic mode the driver's auto control
// where it has one. Each call opens the node for itself, so it works while streaming.
#pragma once
#include <memory>
#include <string>

#include "platform/devices/catalogue.h"
#include "platform/devices/v4l2_io.h"

namespace devices {

class V4l2ProcAmp {
 public:
  V4l2ProcAmp(std::shared_ptr<V4l2Io> io, std::string path) : io_(std::move(io)), path_(std::move(path)) {}

  // True when the camera has any of the picture controls.
  bool Any();
  HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue, LONG* capsFlags);
  HRESULT Set(LONG property, LONG value, LONG flags);
  HRESULT Get(LONG property, LONG* value, LONG* flags);

 private:
  std::shared_ptr<V4l2Io> io_;
  std::string path_;
};

}  // namespace devices

// IAMAnalogVideoDecoder over a V4L2 capture card's analog standards (ENUMSTD, G_STD, S_STD)
// and the lock status of its current input. Each call opens the node for itself.
#pragma once
#include <memory>
#include <string>

#include "platform/devices/catalogue.h"
#include "platform/devices/v4l2_io.h"

namespace devices {

class V4l2Standards {
 public:
  V4l2Standards(std::shared_ptr<V4l2Io> io, std::string path) : io_(std::move(io)), path_(std::move(path)) {}

  // True when the device enumerates any analog standard.
  bool Any();
  HRESULT GetAvailableTVFormats(LONG* standards);
  HRESULT PutTVFormat(LONG standard);
  HRESULT GetTVFormat(LONG* standard);
  HRESULT GetHorizontalLocked(LONG* locked);
  HRESULT GetNumberOfLines(LONG* lines);

 private:
  std::shared_ptr<V4l2Io> io_;
  std::string path_;
};

}  // namespace devices

// A V4L2 capture device through the system-call seam: what probing finds (capture devices
// only, their card name, bus info and the formats, sizes and frame rates they enumerate) and
// a capture session that streams through memory-mapped buffers with bounded waits.
#pragma once
#include <linux/videodev2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/catalogue.h"
#include "platform/devices/moniker_binding.h"
#include "platform/devices/v4l2_io.h"

namespace devices {

struct V4l2Node {
  std::string path;
  Device device;  // a webcam: friendly name from the card, display name from the bus info
};

// Null when the node is not a video capture device or cannot be opened.
std::optional<V4l2Node> ProbeV4l2Node(V4l2Io& io, const std::string& path);
// Every capture device among the seam's nodes.
std::vector<V4l2Node> ProbeV4l2Nodes(V4l2Io& io);
// The pixel format a subtype is captured in; 0 for one the code does not capture.
uint32_t V4l2PixelFormatOf(const GUID& subtype);

// Copies a driver's picture (rows `stride` apart, top-down) into a bitmap (rows `pitch`
// apart, bottom-up when asked): `row` bytes of each of `height` rows.
void CopyV4l2Rows(const uint8_t* src, size_t stride, uint8_t* dst, size_t pitch, size_t row, size_t height,
                  bool bottomUp);

class V4l2Capture {
 public:
  enum class Wait { Frame, Timeout, Lost };
  struct Frame {
    uint32_t index = 0;
    uint32_t sequence = 0;
    const uint8_t* data = nullptr;
    size_t bytes = 0;
  };

  explicit V4l2Capture(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}
  ~V4l2Capture() { Stop(); }
  V4l2Capture(const V4l2Capture&) = delete;
  V4l2Capture& operator=(const V4l2Capture&) = delete;

  // Opens the node, sets the format and rate, maps the buffers and starts streaming. A
  // device another program holds fails with kDeviceBusy; one that will not take the size
  // with VFW_E_TYPE_NOT_ACCEPTED.
  HRESULT Start(const std::string& path, uint32_t width, uint32_t height, uint32_t pixelFormat,
                REFERENCE_TIME interval);
  // Waits at most timeoutMs for a filled buffer; a signal or an empty queue is a timeout.
  Wait Next(int timeoutMs, Frame* frame);
  // Hands the buffer back to the driver.
  void Requeue(const Frame& frame);
  void Stop();
  // Bytes from one row to the next in the driver's buffers (rows may be padded).
  uint32_t Stride() const { return stride_; }

 private:
  struct Mapping {
    void* addr = nullptr;
    size_t length = 0;
  };
  HRESULT MapBuffers();

  std::shared_ptr<V4l2Io> io_;
  int fd_ = -1;
  bool streaming_ = false;
  uint32_t stride_ = 0;
  std::vector<Mapping> buffers_;
};

}  // namespace devices

// Probing V4L2 nodes into device descriptions, and mmap streaming sessions.
#include "platform/devices/v4l2_camera.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/devices/video_formats.h"
#include "platform/dshow/device_enumerator.h"

namespace devices {
namespace {

using namespace dshow;

// Describes cameras by opening each node briefly, and streams from one by lending out frames that
// stay in driver-filled memory. Start opens the node again, fixes the format, maps and queues the
// buffers and turns streaming on. Next then takes out a filled buffer, and Requeue must give it
// back or the driver runs out of buffers. Stop undoes all of this and also cleans up after a Start
// that failed halfway. The descriptor, the mapped buffers and the streaming flag are the state
// these methods share.
constexpr uint32_t kBufferCount = 4;

// The length is bounded by the array, so a field filled to its last byte without a terminator is
// still read correctly.
template <size_t N>
std::string Text(const __u8 (&field)[N]) {
  const char* s = reinterpret_cast<const char*>(field);
  return std::string(s, strnlen(s, N));
}

bool IsCapture(const v4l2_capability& cap) {
  // A device with several nodes reports the abilities of all of them in capabilities, and those of
  // the opened node in device_caps. Preferring the latter keeps out nodes that do not capture
  // video themselves.
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// GUID_NULL marks a pixel format that is not offered. The pairs must match those in
// V4l2PixelFormatOf, or a listed format could not be started.
GUID SubtypeOf(uint32_t pixelFormat) {
  if (pixelFormat == V4L2_PIX_FMT_YUYV) return MEDIASUBTYPE_YUY2;
  if (pixelFormat == V4L2_PIX_FMT_BGR24) return MEDIASUBTYPE_RGB24;
  if (pixelFormat == V4L2_PIX_FMT_MJPEG) return MEDIASUBTYPE_MJPG;
  return GUID_NULL;
}

// The rates a size streams at, fastest first; zero or broken intervals are left out.
std::vector<double> RatesOf(V4l2Io& io, int fd, uint32_t pixelFormat, uint32_t w, uint32_t h) {
  std::vector<double> rates;
  v4l2_frmivalenum e{};
  e.pixel_format = pixelFormat;
  e.width = w;
  e.height = h;
  for (e.index = 0; e.index < 64 && RetryIoctl(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) == 0; ++e.index) {
    // For a range of intervals the shortest one is taken, which is the fastest rate. An interval
    // of 1/30 second becomes 30.0.
    const v4l2_fract& f = e.type == V4L2_FRMIVAL_TYPE_DISCRETE ? e.discrete : e.stepwise.min;
    if (f.numerator && f.denominator) rates.push_back(static_cast<double>(f.denominator) / f.numerator);
    // A range is described by a single entry, so there is nothing further to ask for.
    if (e.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
  }
  std::sort(rates.begin(), rates.end(), std::greater<>());
  return rates;
}

// Bounds the sizes a driver reports before they are converted to the signed LONG.
bool UsableSize(uint32_t w, uint32_t h) { return w >= 2 && h >= 2 && w <= 16384 && h <= 16384; }

// One capability per listed size (each with its own rates), or one over a stepwise range.
void AddCapabilities(V4l2Io& io, int fd, uint32_t pixelFormat, std::vector<VideoCapability>& out) {
  VideoCapability base;
  base.subtype = SubtypeOf(pixelFormat);
  v4l2_frmsizeenum s{};
  s.pixel_format = pixelFormat;
  for (s.index = 0; s.index < 64 && RetryIoctl(io, fd, VIDIOC_ENUM_FRAMESIZES, &s) == 0; ++s.index) {
    if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      // One unusable size is passed over without giving up the rest of the list.
      if (!UsableSize(s.discrete.width, s.discrete.height)) continue;
      VideoCapability c = base;
      c.sizes = {{static_cast<LONG>(s.discrete.width), static_cast<LONG>(s.discrete.height)}};
      c.frameRates = RatesOf(io, fd, pixelFormat, s.discrete.width, s.discrete.height);
      out.push_back(std::move(c));
      continue;
    }
    const v4l2_frmsize_stepwise& r = s.stepwise;
    if (!UsableSize(r.min_width, r.min_height) || !UsableSize(r.max_width, r.max_height)) break;
    VideoCapability c = base;
    c.minSize = {static_cast<LONG>(r.min_width), static_cast<LONG>(r.min_height)};
    // A range has no single size of its own, so the largest one stands in for it.
    c.maxSize = c.ownSize = {static_cast<LONG>(r.max_width), static_cast<LONG>(r.max_height)};
    // A continuous range leaves the steps at their defaults, as the driver limits the sizes by
    // their ends alone.
    if (s.type == V4L2_FRMSIZE_TYPE_STEPWISE) {
      c.stepX = static_cast<LONG>(r.step_width);
      c.stepY = static_cast<LONG>(r.step_height);
    }
    // Intervals can be asked for one size at a time, so the whole range carries the rates of its
    // largest size.
    c.frameRates = RatesOf(io, fd, pixelFormat, r.max_width, r.max_height);
    out.push_back(std::move(c));
    break;
  }
}

std::vector<VideoCapability> Capabilities(V4l2Io& io, int fd) {
  std::vector<VideoCapability> out;
  v4l2_fmtdesc d{};
  d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The driver ends the list by failing the call; the limit of 64 stops the loop if it never does.
  for (d.index = 0; d.index < 64 && RetryIoctl(io, fd, VIDIOC_ENUM_FMT, &d) == 0; ++d.index)
    if (SubtypeOf(d.pixelformat) != GUID_NULL) AddCapabilities(io, fd, d.pixelformat, out);
  return out;
}

// Closes the descriptor on every return path unless Release has handed it on. A negative
// descriptor from a failed open is left alone.
class Descriptor {
 public:
  Descriptor(V4l2Io& io, int fd) : io_(io), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) io_.Close(fd_);
  }
  int fd() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  V4l2Io& io_;
  int fd_;
};

}  // namespace

uint32_t V4l2PixelFormatOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_YUY2) return V4L2_PIX_FMT_YUYV;
  if (subtype == MEDIASUBTYPE_RGB24) return V4L2_PIX_FMT_BGR24;
  if (subtype == MEDIASUBTYPE_MJPG) return V4L2_PIX_FMT_MJPEG;
  return 0;
}

// Copies an image between two row layouts, moving row bytes per line and leaving any padding in
// the destination untouched.
void CopyV4l2Rows(const uint8_t* src, size_t stride, uint8_t* dst, size_t pitch, size_t row, size_t height,
                  bool bottomUp) {
  // One block copy is possible just when neither side pads its rows and the order stays the same.
  if (!bottomUp && stride == row && pitch == row) {
    std::memcpy(dst, src, row * height);
    return;
  }
  // Bottom-up output mirrors the row number: with a height of 480, source row 0 lands in row 479.
  for (size_t y = 0; y < height; ++y) std::memcpy(dst + pitch * (bottomUp ? height - 1 - y : y), src + stride * y, row);
}

// Returns nothing for a node that cannot be opened or does not stream captured video. The
// descriptor is closed again in every case, so probing does not keep the camera busy.
std::optional<V4l2Node> ProbeV4l2Node(V4l2Io& io, const std::string& path) {
  Descriptor fd(io, io.Open(path.c_str(), O_RDWR | O_NONBLOCK));
  if (fd.fd() < 0) return std::nullopt;
  v4l2_capability cap{};
  if (RetryIoctl(io, fd.fd(), VIDIOC_QUERYCAP, &cap) != 0 || !IsCapture(cap)) return std::nullopt;
  V4l2Node node;
  node.path = path;
  node.device.kind = Kind::Webcam;
  // A kernel driver's device, as the kernel-streaming proxy's are: not a VFW one.
  node.device.clsid = com::StringFromGUID(CLSID_Proxy);
  node.device.friendlyName = Text(cap.card);
  if (node.device.friendlyName.empty()) node.device.friendlyName = path;
  // The bus a camera sits on stays its own across runs; the node number may not.
  std::string bus = Text(cap.bus_info);
  node.device.displayName = "@device:v4l2:" + (bus.empty() ? path : bus);
  node.device.formats = Capabilities(io, fd.fd());
  return node;
}

std::vector<V4l2Node> ProbeV4l2Nodes(V4l2Io& io) {
  std::vector<V4l2Node> out;
  for (const auto& path : io.Nodes())
    if (auto node = ProbeV4l2Node(io, path)) {
      // A second capture node on the same bus keeps a name of its own.
      for (const auto& n : out)
        if (n.device.displayName == node->device.displayName) node->device.displayName += ":" + path;
      out.push_back(std::move(*node));
    }
  return out;
}

HRESULT V4l2Capture::Start(const std::string& path, uint32_t width, uint32_t height, uint32_t pixelFormat,
                           REFERENCE_TIME interval) {
  // Ends an earlier session first, so Start can be called again to change the format.
  Stop();
  Descriptor fd(*io_, io_->Open(path.c_str(), O_RDWR | O_NONBLOCK));
  if (fd.fd() < 0) return errno == EBUSY ? kDeviceBusy : E_FAIL;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.width = width;
  fmt.fmt.pix.height = height;
  fmt.fmt.pix.pixelformat = pixelFormat;
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (RetryIoctl(*io_, fd.fd(), VIDIOC_S_FMT, &fmt) != 0) return errno == EBUSY ? kDeviceBusy : E_FAIL;
  // A driver may adjust the request and still report success, so the result is compared with what
  // was asked. A silently changed size would not fit the media type agreed on.
  if (fmt.fmt.pix.width != width || fmt.fmt.pix.height != height || fmt.fmt.pix.pixelformat != pixelFormat)
    return VFW_E_TYPE_NOT_ACCEPTED;
  // Taken from the driver, because its rows may be longer than the visible pixels.
  stride_ = fmt.fmt.pix.bytesperline;
  if (interval > 0) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is passed as a fraction of a second in 100 ns units: 333333 asks for about 30
    // frames a second.
    parm.parm.capture.timeperframe = {static_cast<uint32_t>(interval), static_cast<uint32_t>(kUnitsPerSecond)};
    RetryIoctl(*io_, fd.fd(), VIDIOC_S_PARM, &parm);  // a driver without rates streams at its own
  }
  // Ownership moves to the member here. Earlier returns close the descriptor through its guard;
  // from this point Stop has to do it.
  fd_ = fd.Release();
  HRESULT hr = MapBuffers();
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Streaming starts after the buffers are queued, so the driver has somewhere to put the first
  // frames.
  if (SUCCEEDED(hr) && RetryIoctl(*io_, fd_, VIDIOC_STREAMON, &type) != 0) hr = E_FAIL;
  if (FAILED(hr)) {
    Stop();
    return hr;
  }
  streaming_ = true;
  return S_OK;
}

HRESULT V4l2Capture::MapBuffers() {
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a different count than requested, so the loop uses the returned one. With
  // fewer than two, no buffer would be left to fill while a frame is held.
  if (RetryIoctl(*io_, fd_, VIDIOC_REQBUFS, &req) != 0 || req.count < 2) return E_FAIL;
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (RetryIoctl(*io_, fd_, VIDIOC_QUERYBUF, &b) != 0) return E_FAIL;
    void* addr = io_->Mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
    if (addr == MAP_FAILED) return E_OUTOFMEMORY;
    // Recorded before queuing, so Stop unmaps it even if the next call fails. The position in
    // buffers_ equals the driver's buffer index, which Next relies on.
    buffers_.push_back({addr, b.length});
    if (RetryIoctl(*io_, fd_, VIDIOC_QBUF, &b) != 0) return E_FAIL;
  }
  return S_OK;
}

// Waits for a frame and separates a wait worth repeating from a lost device. On success the frame
// points into mapped memory, which is valid until it is requeued or the session stops.
V4l2Capture::Wait V4l2Capture::Next(int timeoutMs, Frame* frame) {
  if (fd_ < 0 || !streaming_) return Wait::Lost;
  pollfd p{fd_, POLLIN, 0};
  int r = io_->Poll(&p, 1, timeoutMs);
  // An interrupting signal says nothing about the device, so it counts as a timeout.
  if (r < 0) return errno == EINTR ? Wait::Timeout : Wait::Lost;
  if (r == 0) return Wait::Timeout;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::Lost;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  // The node is opened non-blocking, so a buffer that is not ready after all gives EAGAIN instead
  // of a hang.
  if (RetryIoctl(*io_, fd_, VIDIOC_DQBUF, &b) != 0) return errno == EAGAIN ? Wait::Timeout : Wait::Lost;
  if (b.index >= buffers_.size()) return Wait::Lost;
  frame->index = b.index;
  frame->sequence = b.sequence;
  frame->data = static_cast<const uint8_t*>(buffers_[b.index].addr);
  // The reported byte count is capped at the mapped length, so a reader cannot run past the
  // buffer.
  frame->bytes = std::min<size_t>(b.bytesused, buffers_[b.index].length);
  return Wait::Frame;
}

void V4l2Capture::Requeue(const Frame& frame) {
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = frame.index;
  RetryIoctl(*io_, fd_, VIDIOC_QBUF, &b);  // a device gone reports itself at the next wait
}

// Does nothing without an open descriptor, so repeated calls are harmless. The order matters:
// streaming ends before the memory the driver writes to is unmapped, and the buffers are unmapped
// before the driver is told to free them.
void V4l2Capture::Stop() {
  if (fd_ < 0) return;
  if (streaming_) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    RetryIoctl(*io_, fd_, VIDIOC_STREAMOFF, &type);
    streaming_ = false;
  }
  for (auto& m : buffers_) io_->Munmap(m.addr, m.length);
  buffers_.clear();
  // The count stays zero, which asks the driver to release its buffers.
  v4l2_requestbuffers req{};
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  RetryIoctl(*io_, fd_, VIDIOC_REQBUFS, &req);
  // The member becomes -1 as the descriptor is closed, so a later Next reports the device as lost.
  io_->Close(std::exchange(fd_, -1));
}

}  // namespace devices

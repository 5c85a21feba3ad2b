// The fake V4L2 kernel of the device tests.
#include "tests/platform/devices_v4l2_fake.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/devices/video_frames.h"
#include "platform/dshow/filters/mjpeg_encoder.h"
#include "platform/dshow/uuids.h"

namespace devices::testing {
namespace {

// Plays the part of the kernel for capture code by answering its system calls from memory. Each
// camera is a node kept under its path, and a descriptor is only a number that leads to that path,
// so two opens of one camera share format, buffers and stream. Ioctl finds the node and passes the
// request to Dispatch, where order matters: S_FMT fixes the frame size, REQBUFS allocates by it,
// QBUF queues the buffers and STREAMON starts the pacing that Poll and DQBUF follow. One mutex
// guards all of this, and Poll gives it up while it waits.
template <size_t N>
void Put(__u8 (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Any format but BGR24 counts as two bytes, so a row of 320 pixels takes 960 bytes in BGR24 and
// 640 in YUYV. MJPEG has no rows and is handled apart before this is asked.
uint32_t BytesPerPixel(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_BGR24 ? 3 : 2; }

// With no discrete sizes the range decides, bounds included; the step plays no part in the answer.
bool SizeListed(const FakeFormat& f, uint32_t w, uint32_t h) {
  if (f.sizes.empty())
    return w >= f.range.min_width && w <= f.range.max_width && h >= f.range.min_height && h <= f.range.max_height;
  return std::find(f.sizes.begin(), f.sizes.end(), std::pair{w, h}) != f.sizes.end();
}

}  // namespace

// The type is integer even for an on/off control, which is given as the range 0 to 1 with step 1.
FakeControl MakeControl(uint32_t id, int32_t min, int32_t max, int32_t step, int32_t def) {
  FakeControl c;
  c.query.id = id;
  c.query.type = V4L2_CTRL_TYPE_INTEGER;
  c.query.minimum = min;
  c.query.maximum = max;
  c.query.step = step;
  c.query.default_value = def;
  c.value = def;
  return c;
}

// The path must be one the constructor was given, here and in the other queries by path, because
// operator[] adds a node for a path it does not know.
int32_t FakeV4l2::Control(const std::string& path, uint32_t id) {
  std::lock_guard lock(lock_);
  auto& controls = nodes_[path].camera.controls;
  auto c = controls.find(id);
  return c == controls.end() ? -1 : c->second.value;
}

int FakeV4l2::Input(const std::string& path) {
  std::lock_guard lock(lock_);
  return nodes_[path].input;
}

v4l2_std_id FakeV4l2::Standard(const std::string& path) {
  std::lock_guard lock(lock_);
  return nodes_[path].standard;
}

// The path is copied and the first standard read before the camera is moved into its node, since
// the move may empty both. A camera without analog standards gets 0.
FakeV4l2::FakeV4l2(std::vector<FakeCamera> cameras) {
  for (auto& c : cameras) {
    std::string path = c.path;
    Node& n = nodes_[path];
    n.standard = c.standards.empty() ? 0 : c.standards.front();
    n.camera = std::move(c);
  }
}

// The node stays in the map, so descriptors already open still lead to it and can be closed, while
// their ioctls fail with ENODEV. The notification wakes a waiting Poll, which then reports POLLERR
// at once instead of at its timeout.
void FakeV4l2::Unplug(const std::string& path) {
  std::lock_guard lock(lock_);
  nodes_[path].plugged = false;
  changed_.notify_all();
}

// Replaces whatever is left of an earlier count. The count is shared by all cameras.
void FakeV4l2::InjectEintr(int n) {
  std::lock_guard lock(lock_);
  eintr_ = n;
}

void FakeV4l2::InjectEagain(int n) {
  std::lock_guard lock(lock_);
  eagain_ = n;
}

int FakeV4l2::OpenDescriptors() {
  std::lock_guard lock(lock_);
  return static_cast<int>(fds_.size());
}

int FakeV4l2::Mappings() {
  std::lock_guard lock(lock_);
  return static_cast<int>(mapped_.size());
}

bool FakeV4l2::Streaming(const std::string& path) {
  std::lock_guard lock(lock_);
  return nodes_[path].streaming;
}

v4l2_pix_format FakeV4l2::LastFormat(const std::string& path) {
  std::lock_guard lock(lock_);
  return nodes_[path].format;
}

v4l2_fract FakeV4l2::LastTimePerFrame(const std::string& path) {
  std::lock_guard lock(lock_);
  return nodes_[path].timePerFrame;
}

// The map is ordered by path, so /dev/video0 comes before /dev/video2 whatever the order the
// cameras were given in.
std::vector<std::string> FakeV4l2::Nodes() {
  std::lock_guard lock(lock_);
  std::vector<std::string> out;
  for (auto& [path, n] : nodes_)
    if (n.plugged) out.push_back(path);
  return out;
}

// Reports an error as a system call does, so callers can return its result directly.
int FakeV4l2::Fail(int error) {
  errno = error;
  return -1;
}

// The caller holds the lock. The pointer outlives later insertions, because a std::map does not
// move its elements.
FakeV4l2::Node* FakeV4l2::NodeOf(int fd) {
  auto f = fds_.find(fd);
  if (f == fds_.end()) return nullptr;
  return &nodes_[f->second];
}

// Numbers only count up and are not reused, so a descriptor used after its close gets EBADF rather
// than reaching another camera.
int FakeV4l2::Open(const char* path, int) {
  std::lock_guard lock(lock_);
  auto n = nodes_.find(path);
  if (n == nodes_.end() || !n->second.plugged) return Fail(ENOENT);
  fds_[nextFd_] = path;
  return nextFd_++;
}

// Only the descriptor goes; the format, the buffers and the streaming flag belong to the node and
// stay as they were.
int FakeV4l2::Close(int fd) {
  std::lock_guard lock(lock_);
  return fds_.erase(fd) ? 0 : Fail(EBADF);
}

// A bad descriptor is refused before an injected EINTR is spent. The EINTR comes before Dispatch,
// so an interrupted request has changed nothing and can be repeated as it is.
int FakeV4l2::Ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(lock_);
  Node* n = NodeOf(fd);
  if (!n) return Fail(EBADF);
  if (eintr_ > 0) {
    --eintr_;
    return Fail(EINTR);
  }
  if (!n->plugged) return Fail(ENODEV);
  return Dispatch(*n, request, arg);
}

// Runs with the lock held. Enumerations answer EINVAL for an index past the end, which is how a
// caller learns the list is over, and requests without a case here end in ENOTTY.
int FakeV4l2::Dispatch(Node& n, unsigned long request, void* arg) {
  FakeCamera& cam = n.camera;
  switch (request) {
    case VIDIOC_ENUMSTD: {
      auto* st = static_cast<v4l2_standard*>(arg);
      if (st->index >= cam.standards.size()) return Fail(EINVAL);
      st->id = cam.standards[st->index];
      return 0;
    }
    case VIDIOC_G_STD:
      if (cam.standards.empty()) return Fail(ENODATA);
      *static_cast<v4l2_std_id*>(arg) = n.standard;
      return 0;
    case VIDIOC_S_STD: {
      v4l2_std_id id = *static_cast<v4l2_std_id*>(arg);
      // One shared bit is enough: a card that lists PAL_B and PAL_G as one entry accepts PAL_G
      // alone. What is stored is the id asked for, so G_STD then answers PAL_G and not the pair.
      auto match = std::find_if(cam.standards.begin(), cam.standards.end(), [&](v4l2_std_id s) { return s & id; });
      if (match == cam.standards.end()) return Fail(EINVAL);
      n.standard = id;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(arg) = n.input;
      return 0;
    case VIDIOC_S_INPUT: {
      int index = *static_cast<int*>(arg);
      if (index < 0 || static_cast<size_t>(index) >= cam.inputs.size()) return Fail(EINVAL);
      if (n.streaming) return Fail(EBUSY);
      n.input = index;
      return 0;
    }
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      if (in->index >= cam.inputs.size()) return Fail(EINVAL);
      Put(in->name, cam.inputs[in->index].name);
      in->type = cam.inputs[in->index].type;
      // The camera has one status, which applies to the selected input; the others report 0.
      in->status = static_cast<int>(in->index) == n.input ? cam.inputStatus : 0;
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      auto c = cam.controls.find(q->id);
      if (c == cam.controls.end()) return Fail(EINVAL);
      *q = c->second.query;
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto* ctl = static_cast<v4l2_control*>(arg);
      auto c = cam.controls.find(ctl->id);
      if (c == cam.controls.end()) return Fail(EINVAL);
      ctl->value = c->second.value;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* ctl = static_cast<v4l2_control*>(arg);
      auto c = cam.controls.find(ctl->id);
      if (c == cam.controls.end()) return Fail(EINVAL);
      const v4l2_queryctrl& q = c->second.query;
      // The step is not checked, so a value off the step would be taken here and has to be refused
      // by the code above.
      if (ctl->value < q.minimum || ctl->value > q.maximum) return Fail(ERANGE);
      // A manual value is refused while its automatic mode is on.
      auto automatic = cam.controls.find(ctl->id == V4L2_CID_WHITE_BALANCE_TEMPERATURE ? V4L2_CID_AUTO_WHITE_BALANCE : 0);
      // Other controls look up id 0, which the test cameras do not define, and so skip this test.
      // With automatic white balance at 1, a temperature of 5000 gets EBUSY until the automatic
      // control is set to 0.
      if (automatic != cam.controls.end() && automatic->second.value) return Fail(EBUSY);
      c->second.value = ctl->value;
      return 0;
    }
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = {};
      Put(cap->driver, "fake");
      Put(cap->card, cam.card);
      Put(cap->bus_info, cam.bus);
      // The added flag tells the caller that device_caps is filled in.
      cap->capabilities = cam.caps | V4L2_CAP_DEVICE_CAPS;
      cap->device_caps = cam.caps;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->index >= cam.formats.size()) return Fail(EINVAL);
      d->pixelformat = cam.formats[d->index].fourcc;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      for (const auto& f : cam.formats) {
        if (f.fourcc != s->pixel_format) continue;
        if (f.sizes.empty()) {
          // A stepwise range is a single entry, so index 1 already ends the list.
          if (s->index > 0) return Fail(EINVAL);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = f.range;
          return 0;
        }
        if (s->index >= f.sizes.size()) return Fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {f.sizes[s->index].first, f.sizes[s->index].second};
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* e = static_cast<v4l2_frmivalenum*>(arg);
      for (const auto& f : cam.formats) {
        // The search goes on past an entry whose sizes do not match, so one pixel format can be
        // listed twice with different sizes and intervals.
        if (f.fourcc != e->pixel_format || !SizeListed(f, e->width, e->height)) continue;
        if (e->index >= f.intervals.size()) return Fail(EINVAL);
        e->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        e->discrete = f.intervals[e->index];
        return 0;
      }
      return Fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
      // The busy flag acts here alone, so a busy camera can still be listed, opened and queried.
      if (cam.busy) return Fail(EBUSY);
      if (n.streaming) return Fail(EBUSY);
      auto* fmt = static_cast<v4l2_format*>(arg);
      v4l2_pix_format& p = fmt->fmt.pix;
      bool known = std::any_of(cam.formats.begin(), cam.formats.end(),
                               [&](const FakeFormat& f) { return f.fourcc == p.pixelformat; });
      // An unknown pixel format is replaced by the first listed one instead of refused, and the
      // caller sees the change in its own structure. The camera needs at least one format.
      if (!known) p.pixelformat = cam.formats.front().fourcc;
      if (p.pixelformat == V4L2_PIX_FMT_MJPEG) {  // compressed: no rows, room for a frame
        p.bytesperline = 0;
        p.sizeimage = p.width * p.height * 2;
      } else {
        // YUYV at 320x240 with 64 bytes of padding gives rows of 640 + 64 = 704 bytes and an image
        // of 168960.
        p.bytesperline = p.width * BytesPerPixel(p.pixelformat) + cam.rowPadding;
        p.sizeimage = p.bytesperline * p.height;
      }
      n.format = p;
      return 0;
    }
    case VIDIOC_S_PARM:
      n.timePerFrame = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
      return 0;
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (n.streaming) return Fail(EBUSY);
      // The size comes from the last S_FMT, so that must run first. Mmap hands out the memory of
      // these vectors, so earlier mappings must be finished with before this replaces them; a
      // count of 0 frees the buffers.
      n.buffers.assign(r->count, std::vector<uint8_t>(n.format.sizeimage));
      n.queued.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= n.buffers.size()) return Fail(EINVAL);
      b->length = static_cast<uint32_t>(n.buffers[b->index].size());
      // The offset only encodes the index for Mmap to divide back: buffer 2 gets 0x200000, which
      // gives 2 again.
      b->m.offset = b->index * 0x100000u;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= n.buffers.size()) return Fail(EINVAL);
      // A buffer that is already queued cannot be queued a second time.
      if (std::find(n.queued.begin(), n.queued.end(), b->index) != n.queued.end()) return Fail(EINVAL);
      n.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF:
      return Dequeue(n, static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
      n.streaming = true;
      n.sequence = 0;
      // The first frame is due one period after the start, not at once.
      n.due = Clock::now() + std::chrono::milliseconds(cam.frameMs);
      return 0;
    case VIDIOC_STREAMOFF:
      n.streaming = false;
      // Queued buffers go back to the caller and must be queued again before another start
      // delivers anything.
      n.queued.clear();
      return 0;
  }
  return Fail(ENOTTY);
}

// Does not wait: with no frame due it answers EAGAIN. An injected EAGAIN is spent first, so it can
// follow a Poll that reported the camera ready.
int FakeV4l2::Dequeue(Node& n, v4l2_buffer* b) {
  if (eagain_ > 0) {
    --eagain_;
    return Fail(EAGAIN);
  }
  if (!n.streaming || n.queued.empty() || Clock::now() < n.due) return Fail(EAGAIN);
  uint32_t index = n.queued.front();
  n.queued.pop_front();
  // With skipEvery at 3, numbers 0 and 1 pass; at 2 the test (2 + 1) % 3 == 0 moves on to 3, then
  // 4 passes and 5 becomes 6.
  if (n.camera.skipEvery > 0 && (n.sequence + 1) % n.camera.skipEvery == 0) ++n.sequence;
  uint32_t sequence = n.sequence++;
  uint32_t used = Draw(n, n.buffers[index], sequence);
  // Counted from the last due time and not from now, so a late reader finds the missed frames
  // ready and the average rate holds.
  n.due += std::chrono::milliseconds(n.camera.frameMs);
  b->index = index;
  b->sequence = sequence;
  b->bytesused = used;
  b->flags = V4L2_BUF_FLAG_DONE;
  return 0;
}

// The pattern of the simulated cameras, in the driver's top-down row order, or as a JPEG;
// the bytes the frame takes.
uint32_t FakeV4l2::Draw(Node& n, std::vector<uint8_t>& buffer, uint32_t sequence) {
  const bool rgb = n.format.pixelformat == V4L2_PIX_FMT_BGR24;
  // MJPEG frames are drawn as YUY2 and compressed from that.
  const GUID subtype = rgb ? dshow::MEDIASUBTYPE_RGB24 : dshow::MEDIASUBTYPE_YUY2;
  const LONG w = static_cast<LONG>(n.format.width), h = static_cast<LONG>(n.format.height);
  FrameDrawer drawer;
  if (com::FAILED(drawer.Configure(w, h, subtype))) return 0;
  std::vector<uint8_t> picture(drawer.ImageSize());
  drawer.Draw(picture.data(), sequence);
  if (n.format.pixelformat == V4L2_PIX_FMT_MJPEG) {
    dshow::filters::MjpegEncoder jpeg;
    LONG written = 0;
    if (com::FAILED(jpeg.Open(w, h, subtype, 90)) ||
        jpeg.Encode(picture.data(), static_cast<LONG>(picture.size()), buffer.data(), static_cast<LONG>(buffer.size()),
                    &written) != com::S_OK)
      return 0;
    return static_cast<uint32_t>(written);
  }
  // Into the buffer's rows, top-down (the drawer's RGB rows run bottom-up).
  const size_t row = static_cast<size_t>(n.format.width) * BytesPerPixel(n.format.pixelformat);
  // The drawer's rows may be longer than the pixels in them, so the pitch comes from the image
  // size, and only the pixel bytes are copied. For RGB at height 240, target row 0 takes source
  // row 239.
  const size_t pitch = picture.size() / n.format.height;
  for (size_t y = 0; y < n.format.height; ++y) {
    size_t from = pitch * (rgb ? n.format.height - 1 - y : y);
    std::memcpy(buffer.data() + y * n.format.bytesperline, picture.data() + from, row);
  }
  return n.format.sizeimage;
}

// Returns the buffer's own memory, so a frame drawn by Dequeue shows up in the mapping without a
// copy.
void* FakeV4l2::Mmap(size_t length, int, int, int fd, off_t offset) {
  std::lock_guard lock(lock_);
  Node* n = NodeOf(fd);
  size_t index = static_cast<size_t>(offset) / 0x100000u;
  if (!n || index >= n->buffers.size() || length > n->buffers[index].size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  void* addr = n->buffers[index].data();
  mapped_[addr] = length;
  return addr;
}

// The address must be the one Mmap returned; the length is not compared.
int FakeV4l2::Munmap(void* addr, size_t) {
  std::lock_guard lock(lock_);
  return mapped_.erase(addr) ? 0 : Fail(EINVAL);
}

// Returns how many descriptors have something to report, or 0 at the timeout. A closed one shows
// POLLNVAL and an unplugged one POLLERR, and both count as ready.
int FakeV4l2::Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  std::unique_lock lock(lock_);
  if (eintr_ > 0) {
    --eintr_;
    return Fail(EINTR);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int ready = 0;
    Clock::time_point next = deadline;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      Node* n = NodeOf(fds[i].fd);
      if (!n) {
        fds[i].revents = POLLNVAL;
      } else if (!n->plugged) {
        fds[i].revents = POLLERR;
      } else if (n->streaming && !n->queued.empty()) {
        if (Clock::now() >= n->due)
          fds[i].revents = POLLIN;
        else
          next = std::min(next, n->due);
      }
      if (fds[i].revents) ++ready;
    }
    if (ready || Clock::now() >= deadline) return ready;
    // Sleeps until the earliest due frame or the deadline with the lock released, so other threads
    // can queue, stop or unplug meanwhile. Unplug is what wakes it early, and every pass checks
    // all descriptors afresh.
    changed_.wait_until(lock, next);
  }
}

// Frames are handed out through mapped buffers alone.
ssize_t FakeV4l2::Read(int, void*, size_t) { return Fail(EINVAL); }

}  // namespace devices::testing

// A fake V4L2 kernel behind the system-call seam: cameras with formats, frame sizes and
// intervals, a buffer queue whose frames carry the test pattern numbered by sequence, paced
// on the wall clock, and the faults a real driver shows (unplugging, busy, signals, empty
// queues, skipped sequence numbers).
#pragma once
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/devices/v4l2_io.h"

namespace devices::testing {

struct FakeFormat {
  uint32_t fourcc = V4L2_PIX_FMT_YUYV;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;  // discrete; empty: the stepwise range below
  v4l2_frmsize_stepwise range{};
  std::vector<v4l2_fract> intervals{{1, 30}, {1, 15}};
};

struct FakeControl {
  v4l2_queryctrl query{};
  int32_t value = 0;
};

// A control of the camera's: its range, step and default, starting at the default.
FakeControl MakeControl(uint32_t id, int32_t min, int32_t max, int32_t step, int32_t def);

struct FakeInput {
  std::string name = "Camera 1";
  uint32_t type = V4L2_INPUT_TYPE_CAMERA;
};

struct FakeCamera {
  std::string path = "/dev/video0";
  std::string card = "Fake Camera";
  std::string bus = "usb-0000:00:14.0-1";
  uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeFormat> formats{{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}}};
  int frameMs = 4;       // wall-clock time between frames
  int skipEvery = 0;     // every n-th sequence number is skipped (a frame the driver dropped)
  bool busy = false;     // S_FMT answers EBUSY
  uint32_t rowPadding = 0;  // bytes after each row of a buffer
  std::map<uint32_t, FakeControl> controls;
  std::vector<v4l2_std_id> standards;  // as ENUMSTD lists them; the first is current
  uint32_t inputStatus = 0;            // of the current input (V4L2_IN_ST_*)
  std::vector<FakeInput> inputs{FakeInput{}};
};

class FakeV4l2 : public V4l2Io {
 public:
  explicit FakeV4l2(std::vector<FakeCamera> cameras = {});

  void Unplug(const std::string& path);
  // The next n calls of Ioctl and Poll fail with EINTR; the next n DQBUFs with EAGAIN.
  void InjectEintr(int n);
  void InjectEagain(int n);

  int OpenDescriptors();
  int Mappings();
  bool Streaming(const std::string& path);
  // The last format S_FMT set and the time per frame S_PARM asked for.
  v4l2_pix_format LastFormat(const std::string& path);
  v4l2_fract LastTimePerFrame(const std::string& path);
  // A control's value now; -1 when the camera has none of that id.
  int32_t Control(const std::string& path, uint32_t id);
  v4l2_std_id Standard(const std::string& path);
  int Input(const std::string& path);

  std::vector<std::string> Nodes() override;
  int Open(const char* path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override;
  int Munmap(void* addr, size_t length) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
  ssize_t Read(int fd, void* buffer, size_t size) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Node {
    FakeCamera camera;
    bool plugged = true;
    v4l2_pix_format format{};
    v4l2_fract timePerFrame{};
    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> queued;
    bool streaming = false;
    uint32_t sequence = 0;
    Clock::time_point due;
    v4l2_std_id standard = 0;
    int input = 0;
  };

  Node* NodeOf(int fd);
  int Fail(int error);
  int Dispatch(Node& n, unsigned long request, void* arg);
  int Dequeue(Node& n, v4l2_buffer* b);
  uint32_t Draw(Node& n, std::vector<uint8_t>& buffer, uint32_t sequence);

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Node> nodes_;
  std::map<int, std::string> fds_;
  std::map<void*, size_t> mapped_;
  int nextFd_ = 100;
  int eintr_ = 0;
  int eagain_ = 0;
};

}  // namespace devices::testing

// The kernel's V4L2 system calls and the switch that puts a fake in their place.
#include "platform/devices/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace devices {
namespace {

// Passes each call straight to the operating system, while one process-wide slot, guarded by a
// mutex, decides which implementation callers get. V4l2System() hands out a shared pointer copied
// under that lock, so an operation already running keeps its implementation alive when
// SetV4l2System() swaps it. V4l2OpenNode borrows that object by reference, so the caller must hold
// the pointer for as long as the node exists.
class Kernel : public V4l2Io {
 public:
  std::vector<std::string> Nodes() override {
    std::vector<std::string> out;
    if (!RealDevicesWanted()) return out;
    DIR* dir = opendir("/dev");
    if (!dir) return out;
    while (dirent* e = readdir(dir))
      if (std::strncmp(e->d_name, "video", 5) == 0) out.push_back(std::string("/dev/") + e->d_name);
    closedir(dir);
    // readdir gives no order, so the paths are sorted as text: /dev/video10 comes before
    // /dev/video2.
    std::sort(out.begin(), out.end());
    return out;
  }
  int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, prot, flags, fd, offset);
  }
  int Munmap(void* addr, size_t length) override { return ::munmap(addr, length); }
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
  ssize_t Read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
};

struct Current {
  std::mutex lock;
  std::shared_ptr<V4l2Io> io;
};

Current& Slot() {
  static Current current;
  return current;
}

}  // namespace

std::shared_ptr<V4l2Io> KernelV4l2Io() {
  static const std::shared_ptr<V4l2Io> kernel = std::make_shared<Kernel>();
  return kernel;
}

std::shared_ptr<V4l2Io> V4l2System() {
  Current& c = Slot();
  std::lock_guard lock(c.lock);
  return c.io ? c.io : KernelV4l2Io();
}

void SetV4l2System(std::shared_ptr<V4l2Io> io) {
  Current& c = Slot();
  std::lock_guard lock(c.lock);
  c.io = std::move(io);
}

int RetryIoctl(V4l2Io& io, int fd, unsigned long request, void* arg) {
  int r;
  // errno is read only after a negative result; a failure other than EINTR goes back to the caller
  // with errno untouched.
  do r = io.Ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// A failed open leaves fd_ negative, which Open() reports and the destructor skips.
V4l2OpenNode::V4l2OpenNode(V4l2Io& io, const std::string& path)
    : io_(io), fd_(io.Open(path.c_str(), O_RDWR | O_NONBLOCK)) {}

V4l2OpenNode::~V4l2OpenNode() {
  if (fd_ >= 0) io_.Close(fd_);
}

bool RealDevicesWanted() {
  const char* wanted = std::getenv("VCAP_REAL_DEVICES");
  // Only the exact text "0" turns real devices off; an unset variable or "00" leaves them on.
  return !wanted || std::strcmp(wanted, "0") != 0;
}

}  // namespace devices

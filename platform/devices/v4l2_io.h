// The system calls the V4L2 device code makes, behind one interface: the kernel's in use, a
// fake camera in tests. Every V4L2 call of the platform goes through V4l2System().
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace devices {

class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // The device nodes to probe (paths of /dev/video*), in name order.
  virtual std::vector<std::string> Nodes() = 0;
  // As the calls of the same name: -1 with errno set on failure.
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* addr, size_t length) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
  virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
};

// False when VCAP_REAL_DEVICES is "0": the kernel's and libasound's seams then find no
// device (programs run by tests on a machine that has some).
bool RealDevicesWanted();

// The kernel's calls.
std::shared_ptr<V4l2Io> KernelV4l2Io();
// What the V4L2 code uses now: the kernel unless replaced.
std::shared_ptr<V4l2Io> V4l2System();
// Replaces it (tests); null puts the kernel back.
void SetV4l2System(std::shared_ptr<V4l2Io> io);

// An ioctl retried while a signal interrupts it.
int RetryIoctl(V4l2Io& io, int fd, unsigned long request, void* arg);

// A device node open for the calls of one operation, closed when it ends.
class V4l2OpenNode {
 public:
  V4l2OpenNode(V4l2Io& io, const std::string& path);
  ~V4l2OpenNode();
  V4l2OpenNode(const V4l2OpenNode&) = delete;
  V4l2OpenNode& operator=(const V4l2OpenNode&) = delete;
  bool Open() const { return fd_ >= 0; }
  // An ioctl retried while a signal interrupts it.
  int Call(unsigned long request, void* arg) { return RetryIoctl(io_, fd_, request, arg); }

 private:
  V4l2Io& io_;
  int fd_;
};

}  // namespace devices

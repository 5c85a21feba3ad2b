// Modules over dlopen, and loading a carried image through a sealed memfd (or a private
// folder where memfd is refused).
#include "platform/win/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include "platform/win/files.h"

namespace win {
namespace {

// Set by testing::RefuseMemfd; LoadLibraryFromImage reads it on each load and then goes straight
// to the private folder.
std::atomic<bool> gRefuseMemfd{false};

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable, since two owners would close the same number twice, the second time perhaps
  // hitting a descriptor opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A write may store only part of the data, so the loop goes on from what is done. An interrupted
// call is repeated; a write that stores nothing counts as failure, which keeps the loop from
// spinning.
bool WriteAll(int fd, const BYTE* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The descriptor holds exactly the given bytes.
bool SameBytes(int fd, const BYTE* data, size_t size) {
  struct stat st;
  // The size must match first, so extra bytes after a correct beginning are refused as well.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != size) return false;
  std::vector<BYTE> chunk(64 * 1024);
  size_t at = 0;
  while (at < size) {
    // pread takes its own offset, so the comparison starts at byte 0 although writing left the
    // memfd's position at the end. With 64 KiB chunks, a 150000-byte image is read in at most
    // 65536 bytes at a time, and a short read merely moves the next offset less.
    ssize_t n = ::pread(fd, chunk.data(), std::min(chunk.size(), size - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(chunk.data(), data + at, static_cast<size_t>(n)) != 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Loading through /proc/self/fd: the loader reads the very descriptor that was checked.
ImageLoad LoadFromDescriptor(int fd) {
  ImageLoad result;
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    result.error = ImageLoadError::kLoadFailed;
    result.detail = why ? why : "dlopen failed";
    return result;
  }
  result.module = reinterpret_cast<HMODULE>(h);
  return result;
}

ImageLoad Fail(ImageLoadError e, const std::string& detail) {
  ImageLoad r;
  r.error = e;
  r.detail = detail;
  return r;
}

// Takes ownership of raw: the descriptor is closed on every way out, after a successful load too.
ImageLoad LoadThroughMemfd(int raw, const BYTE* image, size_t size) {
  Fd fd(raw);
  if (!WriteAll(fd.get(), image, size)) return Fail(ImageLoadError::kWriteFailed, std::strerror(errno));
  // The seals come before the comparison, so what SameBytes approves cannot change before dlopen
  // maps it. They also need MFD_ALLOW_SEALING from the creation of the memfd, or this call fails.
  if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return Fail(ImageLoadError::kWriteFailed, std::string("seal: ") + std::strerror(errno));
  if (!SameBytes(fd.get(), image, size)) return Fail(ImageLoadError::kVerifyFailed, "image differs");
  return LoadFromDescriptor(fd.get());
}

// Removes the private folder and its file however the load ends.
class PrivateFolder {
 public:
  ~PrivateFolder() {
    // The file goes first, since rmdir removes only an empty folder. Each name is set only once
    // its object has been created, so nothing that was there before gets deleted.
    if (!file.empty()) ::unlink(file.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
  std::string folder;
  std::string file;
};

ImageLoad LoadThroughPrivateFile(const BYTE* image, size_t size, const char* name) {
  char temp[1024];
  DWORD n = GetTempPathA(sizeof temp, temp);
  // A result as large as the buffer means the path did not fit, so temp holds nothing usable.
  if (n == 0 || n >= sizeof temp) return Fail(ImageLoadError::kNoTempPath, "no temporary folder");
  PrivateFolder place;
  // Joined without a separator, so the temporary path must end in "/": "/tmp/" gives
  // "/tmp/tlcXXXXXX".
  std::string pattern = std::string(temp) + "tlcXXXXXX";
  // mkdtemp overwrites the X characters in place and so needs a writable buffer with its NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return Fail(ImageLoadError::kNoTempFile, std::strerror(errno));
  place.folder = buf.data();
  std::string file = place.folder + "/" + name;
  {
    // O_EXCL refuses a name that already exists, and the inner scope closes the writing descriptor
    // before the file is opened again for reading.
    Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (out.get() < 0) return Fail(ImageLoadError::kNoTempFile, std::strerror(errno));
    place.file = file;
    if (!WriteAll(out.get(), image, size) || fsync(out.get()) != 0)
      return Fail(ImageLoadError::kWriteFailed, std::strerror(errno));
  }
  Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  // The reopened file must belong to the effective user and must not be writable by group or
  // others (the 022 bits). The checks use the descriptor, not the path, and the same descriptor is
  // loaded afterwards.
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 022))
    return Fail(ImageLoadError::kVerifyFailed, "module file not ours");
  if (!SameBytes(in.get(), image, size)) return Fail(ImageLoadError::kVerifyFailed, "image differs");
  return LoadFromDescriptor(in.get());
}

}  // namespace

HMODULE LoadLibraryA(const char* path) {
  // dlopen would take a null path as the main program and return a handle for it, which a caller
  // would mistake for a loaded module.
  if (!path || !*path) return nullptr;
  return reinterpret_cast<HMODULE>(dlopen(path, RTLD_NOW | RTLD_LOCAL));
}

HMODULE SafeLoadLibrary(const std::string& path, UINT) { return LoadLibraryA(path.c_str()); }

FARPROC GetProcAddress(HMODULE module, const char* name) {
  // dlsym takes a null handle as the default search over the global symbols, so a failed load has
  // to be stopped here.
  if (!module || !name) return nullptr;
  return dlsym(reinterpret_cast<void*>(module), name);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module) return FALSE;
  return dlclose(reinterpret_cast<void*>(module)) == 0 ? TRUE : FALSE;
}

// Gives an empty string when the hash context cannot be allocated. A size of 0 skips the loop and
// gives the digest of no data.
std::string Sha256Hex(const void* data, size_t size) {
  struct AVSHA* sha = av_sha_alloc();
  if (!sha) return {};
  uint8_t digest[32];
  av_sha_init(sha, 256);
  // av_sha_update takes at most an unsigned int's worth at a time.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Parts of 1 GiB fit an unsigned int: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    size_t part = std::min<size_t>(size, 1u << 30);
    av_sha_update(sha, p, static_cast<unsigned int>(part));
    p += part;
    size -= part;
  }
  av_sha_final(sha, digest);
  av_free(sha);
  std::string hex;
  char two[3];
  for (uint8_t b : digest) {
    // The zero padding keeps two digits per byte (10 becomes "0a"), so 32 bytes always make 64
    // digits.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

ImageLoad LoadLibraryFromImage(const BYTE* image, size_t size, const char* name) {
  // A "/" in the name would lead out of the private folder, where the name becomes the file name.
  if (!image || size == 0 || !name || !*name || std::strchr(name, '/'))
    return Fail(ImageLoadError::kWriteFailed, "nothing to load");
  // Any failure of memfd_create leads to the private folder. Once a descriptor exists the choice
  // is final: a failed write, seal or check is returned and not tried again the other way.
  int fd = gRefuseMemfd.load() ? -1 : memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd >= 0) return LoadThroughMemfd(fd, image, size);
  return LoadThroughPrivateFile(image, size, name);
}

namespace testing {
void RefuseMemfd(bool refuse) { gRefuseMemfd.store(refuse); }
}  // namespace testing

}  // namespace win

// File Writer: positioned writes into a file opened without following links, created only
// when absent and never truncated; free-space reserve and the one-time abort event.
#include "platform/dshow/filters/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/com/class_registry.h"
#include "platform/com/task_memory.h"
#include "platform/com/wide_text.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_pin.h"
#include "platform/dshow/control_interfaces.h"

namespace dshow::filters {
namespace {

// Bytes arrive through the input pin's IFileChannel methods, which forward to the filter that owns
// the pin, the descriptor and the bookkeeping. Pausing from Stopped opens the file, ReserveData
// asks whether more data fits, WriteAt puts bytes at an offset, and Stop and Commit between them
// decide when the descriptor closes. The mutex m_ guards the name, descriptor, lengths and flags.
// Pause takes the filter lock first and m_ second, so keep that order. Methods ending in Locked
// expect m_ to be held by the caller.
class FileWriter;

class FileWriterInput : public com::Extends<CBasePin, IFileChannel> {
 public:
  FileWriterInput(FileWriter* filter);
  HRESULT CheckMediaType(const CMediaType& mt) override {
    return mt.majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT EndOfStream() override;
  HRESULT ReserveData(ULONGLONG bytes) override;
  HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size) override;
  HRESULT GetLength(ULONGLONG* length) override;
  HRESULT Commit() override;

 private:
  FileWriter* writer_;
};

class FileWriter : public com::Extends<CBaseFilter, IFileSinkFilter, IFileWriterControl> {
 public:
  FileWriter() : Extends("FileWriter", CLSID_FileWriter), pin_(this) {}
  ~FileWriter() override { Close(); }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

  HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file || !*file) return E_POINTER;
    std::lock_guard lock(m_);
    // An open descriptor pins the name, also after Stop while a commit is still awaited.
    if (fd_ >= 0) return VFW_E_WRONG_STATE;
    name_ = file;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* pmt) override {
    if (!file) return E_POINTER;
    std::lock_guard lock(m_);
    *file = nullptr;
    if (pmt) {
      *pmt = AM_MEDIA_TYPE{};
      pmt->majortype = MEDIATYPE_Stream;
      pmt->subtype = MEDIASUBTYPE_Avi;
    }
    if (name_.empty()) return E_FAIL;
    *file = com::TaskMemStrDup(name_);
    return *file ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT SimulateFreeSpace(LONGLONG bytes) override {
    std::lock_guard lock(m_);
    simulatedFree_ = bytes;
    return S_OK;
  }
  BOOL IsFileOpen() override {
    std::lock_guard lock(m_);
    return fd_ >= 0;
  }

  HRESULT Pause() override {
    std::lock_guard lock(FilterLock());
    // Going from Running back to Paused must not reopen the file, as Open resets the counters and
    // flags. If Open fails, the base class is not called and the filter stays stopped.
    if (IsStopped()) {
      HRESULT hr = Open();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }

  // The file stays open while a multiplexer still has to write its index.
  HRESULT Stop() override {
    // The base class stops without m_ held, so channel calls can still take the mutex meanwhile.
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard lock(m_);
    stopRequested_ = true;
    // With nothing written, no commit is expected and the file closes here. After a write,
    // whichever of Stop and Commit comes second closes it.
    if (!session_ || committed_) CloseLocked();
    return hr;
  }

  HRESULT EndOfStream() {
    return State() == State_Stopped ? VFW_E_WRONG_STATE : NotifyEvent(EC_COMPLETE, S_OK, 0);
  }

  HRESULT ReserveData(ULONGLONG bytes) {
    std::lock_guard lock(m_);
    if (fd_ < 0) return E_UNEXPECTED;
    if (aborted_) return STG_E_MEDIUMFULL;
    // This only checks; the request is not recorded, and free space drops once WriteAt has run. A
    // request for 1,000,000 bytes needs 17,777,216 free, as the margin is 16,777,216.
    if (FreeBytes() < bytes + kDiskFullMargin) {
      AbortLocked();
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size) {
    if (!data && size) return E_POINTER;
    // aborted_ is deliberately not tested below: after ReserveData starts refusing data, the
    // closing index and headers can still go into the margin.
    std::lock_guard lock(m_);
    if (fd_ < 0) return E_UNEXPECTED;
    session_ = true;
    auto p = static_cast<const char*>(data);
    ULONGLONG at = offset;
    size_t left = size;
    // pwrite may take fewer bytes than asked, so pointer, offset and remainder advance by what was
    // written. An interrupted call is repeated unchanged.
    while (left > 0) {
      ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A return of 0 sets no errno; counting it as a full drive also keeps the loop from
        // spinning.
        int e = n < 0 ? errno : ENOSPC;
        if (e == ENOSPC || e == EDQUOT) {
          AbortLocked();
          return STG_E_MEDIUMFULL;
        }
        std::fprintf(stderr, "vcap: file writer: %s: %s\n", com::Narrow(name_).c_str(), std::strerror(e));
        return E_FAIL;
      }
      p += n;
      at += static_cast<ULONGLONG>(n);
      left -= static_cast<size_t>(n);
    }
    // Only growth past the end counts. With length_ at 1000, 200 bytes written at 900 end at 1100,
    // so added_ rises by 100; rewriting a header at offset 0 changes neither value.
    if (at > length_) {
      added_ += at - length_;
      length_ = at;
    }
    return S_OK;
  }

  HRESULT GetLength(ULONGLONG* length) {
    if (!length) return E_POINTER;
    std::lock_guard lock(m_);
    *length = length_;
    // After closing, the last known length is still stored, but the result is E_UNEXPECTED.
    return fd_ >= 0 ? S_OK : E_UNEXPECTED;
  }

  HRESULT Commit() {
    std::lock_guard lock(m_);
    committed_ = true;
    if (stopRequested_) CloseLocked();
    return S_OK;
  }

 private:
  HRESULT Open() {
    std::lock_guard lock(m_);
    // A session that was stopped but never committed still holds its descriptor, which would leak
    // if overwritten.
    if (fd_ >= 0) CloseLocked();
    if (name_.empty()) return E_INVALIDARG;
    std::string path = com::Narrow(name_);
    // A new name is created exclusively; an existing file is written in place, never cut.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // The check uses the descriptor, not the path, so it covers the very file that was opened.
    // errno is set by hand because a successful fstat on a non-regular file leaves no error to
    // report.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(fd);
      fd = -1;
      errno = EINVAL;
    }
    if (fd < 0) {
      // Saved first, since the logging calls may change errno.
      int e = errno;
      std::fprintf(stderr, "vcap: file writer: cannot open %s: %s\n", path.c_str(), std::strerror(e));
      return e == EACCES || e == EPERM ? E_ACCESSDENIED : E_FAIL;
    }
    fd_ = fd;
    // An existing file starts at its full size, so writes inside a pre-allocated area leave added_
    // at 0.
    length_ = static_cast<ULONGLONG>(st.st_size);
    added_ = 0;
    aborted_ = session_ = committed_ = stopRequested_ = false;
    return S_OK;
  }

  void CloseLocked() {
    // Makes a repeated close harmless, as when the destructor runs after Stop has already closed
    // the file.
    if (fd_ < 0) return;
    ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
  }
  void Close() {
    std::lock_guard lock(m_);
    CloseLocked();
  }

  ULONGLONG FreeBytes() {
    if (simulatedFree_ >= 0) {
      ULONGLONG total = static_cast<ULONGLONG>(simulatedFree_);
      // The values are unsigned, so the comparison prevents a wrap below zero. With 20,000,000
      // simulated and 5,000,000 added, 15,000,000 remain, which is under the margin, and
      // ReserveData refuses.
      return added_ >= total ? 0 : total - added_;
    }
    struct statvfs vfs {};
    if (::fstatvfs(fd_, &vfs) != 0) return ~0ull;  // cannot ask: trust the writes' own errors
    return static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  }

  void AbortLocked() {
    // The flag holds for one session; Open clears it, so a later run can raise the event again.
    if (aborted_) return;
    aborted_ = true;
    std::fprintf(stderr, "vcap: file writer: %s: the drive is full\n", com::Narrow(name_).c_str());
    NotifyEvent(EC_ERRORABORT, STG_E_MEDIUMFULL, 0);
  }

  FileWriterInput pin_;
  std::mutex m_;
  std::wstring name_;
  int fd_ = -1;
  ULONGLONG length_ = 0;
  ULONGLONG added_ = 0;
  LONGLONG simulatedFree_ = -1;
  bool aborted_ = false;
  bool session_ = false;  // the multiplexer wrote: wait for its commit
  bool committed_ = false;
  bool stopRequested_ = false;
};

FileWriterInput::FileWriterInput(FileWriter* filter) : Extends("FileWriterInput", filter, L"in", PINDIR_INPUT), writer_(filter) {}
HRESULT FileWriterInput::EndOfStream() { return writer_->EndOfStream(); }
HRESULT FileWriterInput::ReserveData(ULONGLONG bytes) { return writer_->ReserveData(bytes); }
HRESULT FileWriterInput::WriteAt(ULONGLONG offset, const void* data, ULONG size) {
  return writer_->WriteAt(offset, data, size);
}
HRESULT FileWriterInput::GetLength(ULONGLONG* length) { return writer_->GetLength(length); }
HRESULT FileWriterInput::Commit() { return writer_->Commit(); }

const com::BuiltInClass kFileWriterClass(CLSID_FileWriter, "File writer", [](REFIID riid, void** ppv) {
  return com::CreateInstanceOf<FileWriter>(riid, ppv);
});

}  // namespace

HRESULT CreateFileWriter(IBaseFilter** filter) {
  return com::CreateInstanceOf<FileWriter>(IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace dshow::filters

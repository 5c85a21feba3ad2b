// The memory stream behind CreateStreamOnHGlobal: a byte vector and a position. Used by one
// thread at a time, like the global-memory stream it stands in for.
#include "platform/com/stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/object.h"

namespace com {
namespace {

// Keeps a stream's bytes in a vector, with one position that Read and Write share and advance.
// Seek only moves that position, so it may lie past the end; Read then finds nothing, while Write
// first grows the vector up to its own end. Growing and shrinking go through Resize, which turns
// an excessive size or a failed allocation into STG_E_MEDIUMFULL. CreateStreamOnHGlobal hands its
// reference over to the caller.
class MemoryStream final : public Object<IStream> {
 public:
  MemoryStream() : Object("MemoryStream") {}

  HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // A seek or a shrinking SetSize can leave the position past the end, where the unsigned
    // subtraction would wrap to a huge count.
    ULONGLONG left = position_ < data_.size() ? data_.size() - position_ : 0;
    ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(cb, left));
    if (n) std::memcpy(pv, data_.data() + position_, n);
    position_ += n;
    if (read) *read = n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
    if (written) *written = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    if (!cb) return S_OK;
    // With 10 bytes held and the position at 14, writing 3 resizes to 17 and leaves bytes 10 to 13
    // zero. If the resize fails, data and position stay as they were.
    ULONGLONG end = position_ + cb;
    if (end > data_.size()) {
      HRESULT hr = Resize(end);
      if (FAILED(hr)) return hr;
    }
    std::memcpy(data_.data() + position_, pv, cb);
    position_ = end;
    if (written) *written = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(data_.size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    // Both sizes stay far below the LONGLONG range, so only the move itself can overflow.
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override { return Resize(newSize.QuadPart); }

 private:
  // Shrinking drops the bytes beyond size but leaves position_ alone.
  HRESULT Resize(ULONGLONG size) {
    if (size > kMaxMemoryStreamSize) return STG_E_MEDIUMFULL;
    try {
      data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  std::vector<BYTE> data_;
  ULONGLONG position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (hGlobal) return E_INVALIDARG;
  ComPtr<MemoryStream> s = Make<MemoryStream>();
  if (!s) return E_OUTOFMEMORY;
  *stream = s.Detach();
  return S_OK;
}

}  // namespace com

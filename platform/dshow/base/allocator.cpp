// Sample allocators: fixed buffer sets, commit/decommit, blocking GetBuffer.
#include "platform/dshow/base/allocator.h"

#include <chrono>
#include <cstdint>
#include <new>

namespace dshow {
namespace {
// Hands out a fixed set of media samples and takes them back for reuse. SetProperties fixes count
// and size, Commit builds the set through Alloc, and GetBuffer and ReleaseBuffer move samples out
// of and into the free list until Decommit stops the flow. One list owns the samples and the free
// list only points into it, so equal sizes mean that none is outstanding. One mutex guards this
// state, and a condition variable wakes threads waiting for a buffer. CMemAllocator supplies the
// memory as a single block.
bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }
}  // namespace

CBaseAllocator::CBaseAllocator(const char* className, com::IUnknown* refOwner) : Object(className, refOwner) {}

// The derived part is already destroyed here, so a call to Free() would not reach CMemAllocator's;
// the lists are cleared directly instead.
CBaseAllocator::~CBaseAllocator() {
  // Every sample holds a reference to us, so all of them are back by now.
  samples_.clear();
  free_.clear();
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard lock(m_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
  ALLOCATOR_PROPERTIES p = *request;
  if (p.cbAlign == 0) p.cbAlign = 1;
  if (!IsPowerOfTwo(p.cbAlign)) return VFW_E_BADALIGN;
  if (p.cBuffers < 0 || p.cbBuffer < 0 || p.cbPrefix < 0) return E_INVALIDARG;
  // The prefix plus the buffer fill whole alignment units.
  int64_t unit = p.cbAlign;
  // Computed in 64 bits so that large requests cannot overflow before the range check. With prefix
  // 4, buffer 1000 and alignment 16 the total becomes 1008, and the buffer grows to 1004, which
  // the caller learns from `actual`.
  int64_t total = (static_cast<int64_t>(p.cbPrefix) + p.cbBuffer + unit - 1) / unit * unit;
  if (total > INT32_MAX) return E_INVALIDARG;
  p.cbBuffer = static_cast<LONG>(total - p.cbPrefix);
  props_ = p;
  propsSet_ = true;
  changed_ = true;
  *actual = p;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(m_);
  *props = props_;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  std::lock_guard lock(m_);
  if (committed_) return S_OK;
  if (!propsSet_ || props_.cBuffers < 1 || props_.cbBuffer < 1) return VFW_E_SIZENOTSET;
  // A Decommit with samples still out keeps the set, so a Commit that comes before the last one
  // returns takes it up again without allocating.
  if (changed_ || samples_.empty()) {
    if (free_.size() != samples_.size()) return VFW_E_BUFFERS_OUTSTANDING;
    FreeAllLocked();
    HRESULT hr = Alloc();
    if (FAILED(hr)) {
      FreeAllLocked();
      return hr;
    }
    changed_ = false;
  }
  committed_ = true;
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  {
    std::lock_guard lock(m_);
    if (!committed_) return S_OK;
    committed_ = false;
    if (free_.size() == samples_.size()) FreeAllLocked();
  }
  // Threads blocked in GetBuffer wake, see the cleared flag and return VFW_E_NOT_COMMITTED.
  cv_.notify_all();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock lock(m_);
    // Set once, before the loop, so that wakeups which bring no buffer do not lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs_);
    for (;;) {
      if (!committed_) return VFW_E_NOT_COMMITTED;
      if (!free_.empty()) break;
      if ((flags & AM_GBF_NOWAIT) || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        // The lock was given up during the wait, so a decommit or a returned sample may have
        // coincided with the timeout; both are checked again before giving up.
        if (!committed_) return VFW_E_NOT_COMMITTED;
        if (free_.empty()) return VFW_E_TIMEOUT;
        break;
      }
    }
    sample = free_.back();
    free_.pop_back();
    sample->PrepareForUse();
  }
  AddRef();  // an outstanding sample keeps its allocator
  *out = sample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* s) {
  if (!s) return E_POINTER;
  {
    std::lock_guard lock(m_);
    free_.push_back(static_cast<CMediaSample*>(s));
    // The last sample to return after a Decommit frees the set. That deletes `s` too, so the
    // caller must not touch it afterwards.
    if (!committed_ && free_.size() == samples_.size()) FreeAllLocked();
  }
  cv_.notify_one();
  // Pairs with the AddRef in GetBuffer. It may drop the last reference and destroy this object, so
  // it comes after the lock and the notification, and no member is used after it.
  Release();
  return S_OK;
}

int CBaseAllocator::OutstandingCount() {
  std::lock_guard lock(m_);
  return static_cast<int>(samples_.size() - free_.size());
}

// Takes no lock: Alloc calls it while Commit already holds the mutex.
void CBaseAllocator::AddSample(std::unique_ptr<CMediaSample> sample) {
  free_.push_back(sample.get());
  samples_.push_back(std::move(sample));
}

void CBaseAllocator::FreeAll() {
  std::lock_guard lock(m_);
  committed_ = false;
  FreeAllLocked();
}

// The samples go before the memory they point into. Setting the changed flag makes the next Commit
// build a new set.
void CBaseAllocator::FreeAllLocked() {
  if (samples_.empty()) return;
  free_.clear();
  samples_.clear();
  Free();
  changed_ = true;
}

HRESULT CMemAllocator::Alloc() {
  const ALLOCATOR_PROPERTIES& p = Properties();
  size_t stride = static_cast<size_t>(p.cbPrefix) + static_cast<size_t>(p.cbBuffer);
  // The extra alignment unit leaves room to move the first buffer up to a boundary.
  size_t bytes = stride * static_cast<size_t>(p.cBuffers) + static_cast<size_t>(p.cbAlign);
  block_.reset(new (std::nothrow) BYTE[bytes]);
  if (!block_) return E_OUTOFMEMORY;
  auto base = reinterpret_cast<uintptr_t>(block_.get()) + static_cast<uintptr_t>(p.cbPrefix);
  uintptr_t align = static_cast<uintptr_t>(p.cbAlign);
  // The data is aligned, not the prefix before it. With a block at 0x1000, prefix 4 and alignment
  // 16, the data starts at 0x1010 and its prefix at 0x100C. The stride is a multiple of the
  // alignment, as SetProperties rounded it, so later buffers are aligned too.
  base = (base + align - 1) / align * align;
  try {
    for (LONG i = 0; i < p.cBuffers; ++i) {
      BYTE* data = reinterpret_cast<BYTE*>(base + static_cast<uintptr_t>(i) * stride);
      AddSample(std::make_unique<CMediaSample>("MediaSample", this, data, p.cbBuffer));
    }
  } catch (const std::bad_alloc&) {
    // The exception stops here and becomes a result code; Commit then drops the samples already
    // added.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void CMemAllocator::Free() { block_.reset(); }

}  // namespace dshow

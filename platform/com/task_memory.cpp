// Task memory and BSTR allocation with live counts.
#include "platform/com/task_memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace com {
namespace {
// Serves two kinds of block from malloc, each with its own counter that rises on allocation and
// falls on free. A BSTR pointer lies kBstrHeader bytes inside its block, so it must go back
// through SysFreeString, and a task block through CoTaskMemFree. The counters are relaxed atomics:
// they tally blocks and order no other memory.
std::atomic<long> gTaskBlocks{0};
std::atomic<long> gBstrs{0};

// BSTR block: [uint32 byte length][padding to wchar_t][characters][NUL].
constexpr size_t kBstrHeader = sizeof(uint64_t);
}  // namespace

void* CoTaskMemAlloc(size_t bytes) {
  // malloc(0) may return null, which a caller would take for a failure; asking for one byte avoids
  // that.
  void* p = std::malloc(bytes ? bytes : 1);
  if (p) gTaskBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void CoTaskMemFree(void* block) {
  if (!block) return;
  gTaskBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

long TaskMemoryLiveBlocks() { return gTaskBlocks.load(std::memory_order_relaxed); }

LPWSTR TaskMemStrDup(const std::wstring& text) {
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!p) return nullptr;
  std::wmemcpy(p, text.c_str(), text.size() + 1);
  return p;
}

BSTR SysAllocStringLen(const wchar_t* text, UINT length) {
  // Widening length before adding 1 for the NUL keeps the sum from wrapping at the largest UINT.
  auto* block = static_cast<char*>(std::malloc(kBstrHeader + (static_cast<size_t>(length) + 1) * sizeof(wchar_t)));
  if (!block) return nullptr;
  uint32_t bytes = static_cast<uint32_t>(length * sizeof(wchar_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<wchar_t*>(block + kBstrHeader);
  if (text)
    std::wmemcpy(chars, text, length);
  else
    std::wmemset(chars, L'\0', length);
  chars[length] = L'\0';
  gBstrs.fetch_add(1, std::memory_order_relaxed);
  return chars;
}

BSTR SysAllocString(const wchar_t* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR s) {
  if (!s) return;
  gBstrs.fetch_sub(1, std::memory_order_relaxed);
  std::free(reinterpret_cast<char*>(s) - kBstrHeader);
}

UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t bytes = 0;
  // The header counts bytes without the NUL: with a 4-byte wchar_t, two characters store 8 and
  // give 2 here.
  std::memcpy(&bytes, reinterpret_cast<char*>(s) - kBstrHeader, sizeof bytes);
  return bytes / sizeof(wchar_t);
}

long BstrLiveCount() { return gBstrs.load(std::memory_order_relaxed); }

}  // namespace com

// Task memory (blocks handed across interfaces: media types, names, format blocks) and BSTRs.
// Both keep a live count so tests can see leaks. Wide characters are wchar_t, as in every
// wide string this layer hands out.
#pragma once
#include <cstddef>
#include <string>

#include "platform/com/hresult.h"

namespace com {

void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* block);
long TaskMemoryLiveBlocks();
// A task-memory copy of a wide string (what QueryId and display names hand out).
LPWSTR TaskMemStrDup(const std::wstring& text);

// A BSTR points at its characters; the length is kept in front of them and a NUL follows.
using BSTR = wchar_t*;
BSTR SysAllocString(const wchar_t* text);
BSTR SysAllocStringLen(const wchar_t* text, UINT length);
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
long BstrLiveCount();

}  // namespace com

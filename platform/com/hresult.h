// COM result codes: HRESULT is a signed 32-bit value, success is "not negative".
// The numbers are the platform's own, since logs and callers compare against them.
#pragma once
#include <cstdint>

#include "platform/win/types.h"

namespace com {

using win::BOOL;
using win::BYTE;
using win::DWORD;
using win::FALSE;
using win::LONG;
using win::TRUE;
using win::UINT;
using win::WORD;
using HRESULT = int32_t;
using ULONG = uint32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG_PTR = intptr_t;
using WCHAR = wchar_t;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using OLECHAR = wchar_t;
using LPOLESTR = wchar_t*;
using LPCOLESTR = const wchar_t*;

// Turns COM result codes into typed constants and gives the two tests that callers apply to them.
// A code is a plain signed 32-bit number whose top bit makes it negative, so the sign alone
// separates failure from success. Success is therefore a range and not one value: S_FALSE and the
// VFW_S_ codes pass SUCCEEDED while still telling the caller something. Code that needs one exact
// outcome has to compare with that constant.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Literals such as 0x80004005 have the top bit set and do not fit in int32_t. The cast keeps the
// 32 bits and changes only how they are read: 0x80004005 becomes -2147467259, which FAILED then
// sees as negative.
constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
// A success that means "no" or "fewer than asked", as IsEqual and Next use it in the monikers.
// SUCCEEDED(S_FALSE) is true, so a yes/no answer must be tested with == S_OK.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_POINTER = MakeHr(0x80004003);
constexpr HRESULT E_ABORT = MakeHr(0x80004004);
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
// The 0x8007 codes wrap a Win32 error number in the low 16 bits: here 5, and in E_INVALIDARG 0x57,
// which is 87.
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106);
// The codes from here to CO_E_CLASSSTRING share the 0x8004 upper half with the VFW_E_ codes; their
// low halves stay below 0x200, so the two groups cannot collide.
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = MakeHr(0x800401F3);
// Property sets (IKsPropertySet): HRESULT_FROM_WIN32(ERROR_NOT_FOUND / ERROR_SET_NOT_FOUND).
constexpr HRESULT E_PROP_ID_UNSUPPORTED = MakeHr(0x80070490);
// Differs from E_PROP_ID_UNSUPPORTED so that a caller can tell an unknown set from an unknown id
// within a known set.
constexpr HRESULT E_PROP_SET_UNSUPPORTED = MakeHr(0x80070492);

// DirectShow (facility ITF, 0x200 and up).
constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHr(0x00040103);
// Differs from VFW_E_DUPLICATE_NAME only in the top bit (0x0004022D against 0x8004022D), so mixing
// them up turns a success into a failure.
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHr(0x0004022D);
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHr(0x00040237);
constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHr(0x00040242);
constexpr HRESULT VFW_S_CANT_CUE = MakeHr(0x00040268);
constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHr(0x00040270);
constexpr HRESULT VFW_S_NOPREVIEWPIN = MakeHr(0x0004027E);
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHr(0x80040200);
constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHr(0x80040201);
constexpr HRESULT VFW_E_NEED_OWNER = MakeHr(0x80040202);
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHr(0x80040203);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHr(0x80040204);
constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHr(0x80040205);
constexpr HRESULT VFW_E_NO_TYPES = MakeHr(0x80040206);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHr(0x80040207);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHr(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHr(0x80040209);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHr(0x8004020A);
constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHr(0x8004020B);
constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHr(0x8004020C);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHr(0x8004020D);
constexpr HRESULT VFW_E_BADALIGN = MakeHr(0x8004020E);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHr(0x8004020F);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHr(0x80040210);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHr(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = MakeHr(0x80040212);
constexpr HRESULT VFW_E_NO_CLOCK = MakeHr(0x80040213);
constexpr HRESULT VFW_E_NO_SINK = MakeHr(0x80040214);
constexpr HRESULT VFW_E_NO_INTERFACE = MakeHr(0x80040215);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHr(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHr(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHr(0x80040218);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHr(0x80040224);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHr(0x80040227);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHr(0x8004022A);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHr(0x8004022B);
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHr(0x8004022D);
constexpr HRESULT VFW_E_TIMEOUT = MakeHr(0x8004022E);
constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHr(0x80040231);
// A separate code from VFW_E_INVALIDMEDIATYPE (0x80040200) despite the near-identical name; a
// comparison with one does not match the other.
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHr(0x80040248);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHr(0x80040249);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHr(0x80040251);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHr(0x8004025F);

}  // namespace com

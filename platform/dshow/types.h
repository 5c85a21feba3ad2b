// Plain DirectShow records and enumerations shared by the interfaces: reference time,
// filter state, pin direction, pin and filter information, allocator properties.
#pragma once
#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/win/types.h"

namespace dshow {

using namespace com;  // the COM types and result codes are this layer's vocabulary
using win::RECT;

// 100-nanosecond units.
using REFERENCE_TIME = int64_t;
constexpr REFERENCE_TIME kMaxReferenceTime = INT64_MAX;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr REFERENCE_TIME kUnitsPerMs = 10000;

enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = LONG;
using OAHWND = LONG_PTR;

enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

class IBaseFilter;
class IFilterGraph;

// pFilter and pGraph carry a reference the caller releases.
struct PIN_INFO {
  IBaseFilter* pFilter = nullptr;
  PIN_DIRECTION dir = PINDIR_INPUT;
  WCHAR achName[MAX_PIN_NAME] = {};
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME] = {};
  IFilterGraph* pGraph = nullptr;
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers = 0;
  LONG cbBuffer = 0;
  LONG cbAlign = 0;
  LONG cbPrefix = 0;
};

constexpr DWORD INFINITE = 0xFFFFFFFF;

}  // namespace dshow

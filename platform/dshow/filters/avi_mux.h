// AVI Mux (CLSID_AviDest): one input per stream (a new unconnected input appears once every
// input is connected), output "AVI Out" to a File Writer. Writes RIFF/OpenDML through the
// writer's channel in arrival order, brings the headers up to date every second of stream
// time, and finishes the file when it stops. IAMStreamControl on each input.
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/stream_control.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_AviDest = MakeGuid("E2510970-F137-11CE-8B67-00AA00A3F1A6");
inline constexpr IID IID_IConfigAviMux = MakeGuid("5ACD6AA0-F482-11CE-8B67-00AA00A3F1A6");
inline constexpr IID IID_IConfigInterleaving = MakeGuid("BEE3D220-157B-11D0-BD23-00A0C911CE86");
inline constexpr IID IID_IAviMuxControl = MakeGuid("6F1C2B7E-0D44-4C1A-9E2B-51A7C3D8E901");

class IConfigAviMux : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IConfigAviMux;
  // A stream number (input order) whose duration sets the others' rates; -1: none.
  virtual HRESULT SetMasterStream(LONG stream) = 0;
  virtual HRESULT GetMasterStream(LONG* stream) = 0;
  // TRUE: an old-style idx1 index besides the OpenDML ones.
  virtual HRESULT SetOutputCompatibilityIndex(BOOL on) = 0;
  virtual HRESULT GetOutputCompatibilityIndex(BOOL* on) = 0;
};

enum InterleavingMode : int32_t {
  INTERLEAVE_NONE = 0,
  INTERLEAVE_CAPTURE = 1,
  INTERLEAVE_FULL = 2,
  INTERLEAVE_NONE_BUFFERED = 3,
};

class IConfigInterleaving : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IConfigInterleaving;
  // Chunks go to the file in arrival order; INTERLEAVE_FULL (reordering by time) is refused.
  virtual HRESULT put_Mode(InterleavingMode mode) = 0;
  virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
  virtual HRESULT put_Interleaving(const REFERENCE_TIME* leave, const REFERENCE_TIME* preroll) = 0;
  virtual HRESULT get_Interleaving(REFERENCE_TIME* leave, REFERENCE_TIME* preroll) = 0;
};

// Settings and counts beyond the two configuration interfaces.
class IAviMuxControl : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAviMuxControl;
  // Largest RIFF segment in bytes (default 1 GiB); while stopped.
  virtual HRESULT SetSegmentSize(ULONGLONG bytes) = 0;
  // Chunks and payload bytes written to a stream since the filter last started.
  virtual HRESULT GetStreamCounts(LONG stream, ULONGLONG* chunks, ULONGLONG* bytes) = 0;
  // Samples a stream control gate let through and held back.
  virtual HRESULT GetGateCounts(LONG stream, ULONGLONG* passed, ULONGLONG* blocked) = 0;
};

HRESULT CreateAviMux(IBaseFilter** filter);

}  // namespace dshow::filters

// Interfaces of capture graphs: the capture graph builder, a file sink, and the interfaces
// capture pins and filters offer (stream configuration, dropped frames, property sets).
// Device interfaces (crossbar, tuner, picture controls, ...) join this area with the devices.
#pragma once
#include "platform/dshow/filter_interfaces.h"
#include "platform/dshow/media_type.h"

namespace dshow {

inline constexpr IID IID_ICaptureGraphBuilder2 = MakeGuid("93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D");
inline constexpr IID IID_IFileSinkFilter = MakeGuid("A2104830-7C70-11CF-8BCE-00AA00A3F1A6");
inline constexpr IID IID_IAMStreamConfig = MakeGuid("C6E13340-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IAMDroppedFrames = MakeGuid("C6E13344-30AC-11D0-A18C-00A0C9118956");
inline constexpr IID IID_IKsPropertySet = MakeGuid("31EFAC30-515C-11D0-A9AA-00AA0061BE93");

class IFileSinkFilter : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IFileSinkFilter;
  virtual HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* pmt) = 0;
};

class ICaptureGraphBuilder2 : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_ICaptureGraphBuilder2;
  virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
  // Creates a graph when none was set.
  virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
  virtual HRESULT SetOutputFileName(const GUID* type, LPCOLESTR file, IBaseFilter** mux, IFileSinkFilter** sink) = 0;
  // category: null (the filter, its pins, upstream, downstream), LOOK_UPSTREAM_ONLY,
  // LOOK_DOWNSTREAM_ONLY, or a pin category (the filter, that output pin, downstream of it).
  virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                                void** ppv) = 0;
  virtual HRESULT RenderStream(const GUID* category, const GUID* type, com::IUnknown* source, IBaseFilter* intermediate,
                               IBaseFilter* sink) = 0;
  virtual HRESULT AllocCapFile(LPCOLESTR file, ULONGLONG size) = 0;
  // The index-th pin of source (a filter, or a pin tested itself) with that direction,
  // category and major type (null: any), unconnected ones only when asked.
  virtual HRESULT FindPin(com::IUnknown* source, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                          BOOL unconnected, int index, IPin** pin) = 0;
};

struct SIZE {
  LONG cx = 0;
  LONG cy = 0;
};

struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard = 0;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX = 0;
  int CropGranularityY = 0;
  int CropAlignX = 0;
  int CropAlignY = 0;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX = 0;
  int OutputGranularityY = 0;
  int StretchTapsX = 0;
  int StretchTapsY = 0;
  int ShrinkTapsX = 0;
  int ShrinkTapsY = 0;
  LONGLONG MinFrameInterval = 0;
  LONGLONG MaxFrameInterval = 0;
  LONG MinBitsPerSecond = 0;
  LONG MaxBitsPerSecond = 0;
};

struct AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels = 0;
  ULONG MaximumChannels = 0;
  ULONG ChannelsGranularity = 0;
  ULONG MinimumBitsPerSample = 0;
  ULONG MaximumBitsPerSample = 0;
  ULONG BitsPerSampleGranularity = 0;
  ULONG MinimumSampleFrequency = 0;
  ULONG MaximumSampleFrequency = 0;
  ULONG SampleFrequencyGranularity = 0;
};

class IAMStreamConfig : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMStreamConfig;
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** pmt) = 0;
  // size: bytes of the caps record GetStreamCaps fills (VIDEO_ or AUDIO_STREAM_CONFIG_CAPS).
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  // S_FALSE past the last index.
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) = 0;
};

class IAMDroppedFrames : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IAMDroppedFrames;
  virtual HRESULT GetNumDropped(LONG* dropped) = 0;
  virtual HRESULT GetNumNotDropped(LONG* notDropped) = 0;
  virtual HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) = 0;
  virtual HRESULT GetAverageFrameSize(LONG* averageSize) = 0;
};

constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

// Driver property sets; pins answer AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY with a GUID.
class IKsPropertySet : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IKsPropertySet;
  virtual HRESULT Set(REFGUID set, DWORD id, void* instanceData, DWORD instanceLength, void* propertyData,
                      DWORD dataLength) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, void* instanceData, DWORD instanceLength, void* propertyData,
                      DWORD dataLength, DWORD* bytesReturned) = 0;
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) = 0;
};

}  // namespace dshow

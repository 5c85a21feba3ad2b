// Interfaces of filters and of the graph that holds them: IReferenceClock, IMediaFilter,
// IBaseFilter, IEnumFilters, IFilterGraph, IGraphBuilder, IMediaEventSink.
#pragma once
#include "platform/com/persist.h"
#include "platform/dshow/pin_interfaces.h"

namespace dshow {

inline constexpr IID IID_IReferenceClock = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaFilter = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IBaseFilter = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IEnumFilters = MakeGuid("56A86893-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IFilterGraph = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IGraphBuilder = MakeGuid("56A868A9-0AD4-11CE-B03A-0020AF0BA770");
inline constexpr IID IID_IMediaEventSink = MakeGuid("56A868A2-0AD4-11CE-B03A-0020AF0BA770");

// The clock a graph runs by. Time in 100 ns units; never runs backwards; any thread.
// Streams pace themselves against GetTime, so the advise calls are not part of it.
class IReferenceClock : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IReferenceClock;
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

class IMediaFilter : public com::IPersist {
 public:
  using BaseInterface = com::IPersist;
  static constexpr const IID& kIid = IID_IMediaFilter;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // start: the reference time that stream time 0 corresponds to.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

class IEnumPins;

class IBaseFilter : public IMediaFilter {
 public:
  using BaseInterface = IMediaFilter;
  static constexpr const IID& kIid = IID_IBaseFilter;
  virtual HRESULT EnumPins(IEnumPins** e) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph calls this on AddFilter (graph, name) and RemoveFilter (null, null). The
  // graph pointer is not counted: the graph outlives its members.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

class IEnumFilters : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IEnumFilters;
  // VFW_E_ENUM_OUT_OF_SYNC once filters were added or removed, until Reset.
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** e) = 0;
};

class IFilterGraph : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IFilterGraph;
  // Names are unique per graph: a clash gives VFW_S_DUPLICATE_NAME and a name with a
  // number appended; null gets a generated name.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  // Disconnects both ends of every connection of the filter first.
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** e) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;  // VFW_E_NOT_FOUND
  // Exactly these two pins, no intermediate filters; pmt may be null or partial.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

class IGraphBuilder : public IFilterGraph {
 public:
  using BaseInterface = IFilterGraph;
  static constexpr const IID& kIid = IID_IGraphBuilder;
  // Intelligent connect: direct first, then through registered intermediate filters.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Connects the output pin onward until the stream ends in a renderer.
  virtual HRESULT Render(IPin* out) = 0;
  // Adds the platform's own source filter for the file and renders each of its outputs
  // (VFW_S_PARTIAL_RENDER when only some end in a renderer); playList must be null.
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  // Adds the platform's own source filter for the file (a null name: the file name).
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
};

// How filters raise graph events (any thread).
class IMediaEventSink : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IMediaEventSink;
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

}  // namespace dshow

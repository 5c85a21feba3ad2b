// A video renderer that counts what it receives: frames, the last sample's times and size,
// the media type, and (when asked) a copy of the last frame. Reads are thread-safe.
// Accepts video in a VIDEOINFOHEADER format, of any subtype or of the ones it is given.
#pragma once
#include <mutex>
#include <vector>

#include "platform/dshow/base/renderer.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_CountingRenderer = MakeGuid("A1DCD20F-28FE-4626-8C92-4A10A8EF44EF");
inline constexpr IID IID_ICountingRenderer = MakeGuid("7AFBDB5C-10A5-47F7-A82F-B84501BB3C13");

class ICountingRenderer : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_ICountingRenderer;
  // While unconnected; an empty list accepts every subtype.
  virtual HRESULT SetAcceptedSubtypes(const GUID* subtypes, int count) = 0;
  virtual HRESULT SetKeepLastFrame(BOOL keep) = 0;
  virtual LONG FrameCount() = 0;
  // S_FALSE before the first sample; times are 0 when the sample had none.
  virtual HRESULT GetLastSample(REFERENCE_TIME* start, REFERENCE_TIME* stop, LONG* size) = 0;
  // The type of the connection (or the last type change); VFW_E_NOT_CONNECTED before.
  virtual HRESULT GetLastMediaType(AM_MEDIA_TYPE* mt) = 0;
  // Copies up to size bytes of the last frame kept.
  virtual HRESULT CopyLastFrame(BYTE* buffer, LONG size, LONG* copied) = 0;
};

class CountingRenderer : public com::Extends<CBaseRenderer, ICountingRenderer> {
 public:
  CountingRenderer();

  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT SetMediaType(const CMediaType& mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;

  HRESULT SetAcceptedSubtypes(const GUID* subtypes, int count) override;
  HRESULT SetKeepLastFrame(BOOL keep) override;
  LONG FrameCount() override;
  HRESULT GetLastSample(REFERENCE_TIME* start, REFERENCE_TIME* stop, LONG* size) override;
  HRESULT GetLastMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT CopyLastFrame(BYTE* buffer, LONG size, LONG* copied) override;

 private:
  std::mutex statsLock_;
  std::vector<GUID> accepted_;
  bool keepLastFrame_ = false;
  LONG frames_ = 0;
  REFERENCE_TIME lastStart_ = 0;
  REFERENCE_TIME lastStop_ = 0;
  LONG lastSize_ = 0;
  CMediaType lastType_;
  std::vector<BYTE> lastFrame_;  // sized with the connection, reused for every frame
};

}  // namespace dshow::filters

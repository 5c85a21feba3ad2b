// CBasePin: connection and media-type negotiation. An output pin proposes its own types,
// then the receiving pin's, until one passes both pins' CheckMediaType; the input side
// checks and stores the type in ReceiveConnection. Pins count their references on the
// owning filter, which owns them.
#pragma once
#include <atomic>
#include <string>

#include "platform/com/object.h"
#include "platform/dshow/base/cmedia_type.h"
#include "platform/dshow/pin_interfaces.h"

namespace dshow {

class CBaseFilter;

class CBasePin : public com::Object<IPin> {
 public:
  CBasePin(const char* className, CBaseFilter* filter, const wchar_t* name, PIN_DIRECTION dir);

  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
  // E_NOTIMPL: every input feeds every output.
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // S_OK accepts; anything else refuses.
  virtual HRESULT CheckMediaType(const CMediaType& mt) = 0;
  // The pin's preferred types from position 0; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int position, CMediaType* mt);
  virtual HRESULT SetMediaType(const CMediaType& mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT CompleteConnect(IPin* receivePin) { return S_OK; }
  virtual HRESULT BreakConnect() { return S_OK; }
  // Filter state changes, for connected pins.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME start) { return S_OK; }

  bool IsConnected() const { return connected_ != nullptr; }
  IPin* GetConnected() const { return connected_.Get(); }
  const CMediaType& CurrentMediaType() const { return mt_; }
  const std::wstring& Name() const { return name_; }
  PIN_DIRECTION Direction() const { return dir_; }
  CBaseFilter* Filter() const { return filter_; }
  bool IsStopped() const;
  // Media type enumerators go out of sync after this.
  void IncrementTypeVersion() { ++typeVersion_; }

 protected:
  HRESULT AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* pmt);
  HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
  HRESULT AttemptConnection(IPin* receivePin, const CMediaType& mt);
  void ClearConnection();

 private:
  CBaseFilter* filter_;
  std::wstring name_;
  PIN_DIRECTION dir_;
  com::ComPtr<IPin> connected_;
  CMediaType mt_;
  std::atomic<long> typeVersion_{0};
};

}  // namespace dshow

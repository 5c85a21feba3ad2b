// CBasePin: connecting, negotiating the media type, disconnecting.
#include "platform/dshow/base/base_pin.h"

#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/enumerators.h"

namespace dshow {
namespace {
// Connects two pins and settles the media type between them. Connect on the output pin runs
// AgreeMediaType, which passes a complete type, or the candidates TryMediaTypes finds, to
// AttemptConnection; that stores the peer and type, calls the receiver's ReceiveConnection and
// ends with CompleteConnect. A failed attempt clears what it stored and calls BreakConnect before
// the next candidate. Connecting and disconnecting take the filter's lock and are refused unless
// the filter is stopped.
constexpr int kMaxTypesListed = 256;
}

// filter must not be null, as it is dereferenced here. filter_ is a plain pointer: a counted one
// would be a reference the filter holds on itself through its own pin.
CBasePin::CBasePin(const char* className, CBaseFilter* filter, const wchar_t* name, PIN_DIRECTION dir)
    : Object(className, filter->Identity()), filter_(filter), name_(name ? name : L""), dir_(dir) {}

bool CBasePin::IsStopped() const { return filter_->IsStopped(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  if (!receivePin) return E_POINTER;
  std::lock_guard lock(filter_->FilterLock());
  if (dir_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(receivePin, pmt);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* pmt) {
  if (pmt) {
    CMediaType wanted;
    if (FAILED(wanted.Set(*pmt))) return E_OUTOFMEMORY;
    // A complete type gets this one attempt with no fallback. A type with just its subtype left
    // null, for example, goes on to narrow the search below.
    if (!wanted.IsPartiallySpecified()) return AttemptConnection(receivePin, wanted);
  }
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // Our own types first, so a source's chosen format wins; then the receiver's.
  for (IPin* pin : {static_cast<IPin*>(this), receivePin}) {
    com::ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.ReleaseAndGetAddressOf())) || !types) continue;
    HRESULT hr = TryMediaTypes(receivePin, pmt, types.Get());
    if (SUCCEEDED(hr)) return S_OK;
    // Keeps the more telling error: if our types end in VFW_E_TYPE_NOT_ACCEPTED and the receiver
    // lists none, the caller gets VFW_E_TYPE_NOT_ACCEPTED.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
  }
  return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  types->Reset();
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // The cap ends the search even when an enumerator never reports its end.
  for (int n = 0; n < kMaxTypesListed; ++n) {
    AM_MEDIA_TYPE* raw = nullptr;
    ULONG got = 0;
    if (types->Next(1, &raw, &got) != S_OK || got != 1) break;
    CMediaType mt;
    HRESULT copied = mt.Set(*raw);
    // The enumerator's copy belongs to us; mt has its own format block by now, so raw can go
    // before the attempt.
    DeleteMediaType(raw);
    if (FAILED(copied)) return E_OUTOFMEMORY;
    if (partial && !mt.MatchesPartial(*partial)) continue;
    HRESULT hr = AttemptConnection(receivePin, mt);
    if (SUCCEEDED(hr)) return S_OK;
    failure = hr;
  }
  return failure;
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType& mt) {
  HRESULT hr = CheckConnect(receivePin);
  if (FAILED(hr)) {
    // BreakConnect also runs when nothing was set up yet, so an override must cope with a
    // connection that never completed.
    BreakConnect();
    return hr;
  }
  if (CheckMediaType(mt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Set before the calls below so that SetMediaType and CompleteConnect overrides can reach the
  // peer through GetConnected.
  connected_ = receivePin;
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) {
    hr = receivePin->ReceiveConnection(this, &mt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(receivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The receiver has already accepted at this point and would stay connected alone. When
      // ReceiveConnection itself fails, cleaning up is the receiver's own task, as in the method
      // below.
      receivePin->Disconnect();
    }
  }
  ClearConnection();
  BreakConnect();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) {
  if (!connector || !pmt) return E_POINTER;
  std::lock_guard lock(filter_->FilterLock());
  if (dir_ != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt;
  if (FAILED(mt.Set(*pmt))) return E_OUTOFMEMORY;
  if (CheckMediaType(mt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  connected_ = connector;
  hr = SetMediaType(mt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  ClearConnection();
  BreakConnect();
  return hr;
}

HRESULT CBasePin::CheckConnect(IPin* pin) {
  PIN_DIRECTION other;
  HRESULT hr = pin->QueryDirection(&other);
  if (FAILED(hr)) return hr;
  return other == dir_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::Disconnect() {
  std::lock_guard lock(filter_->FilterLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!IsConnected()) return S_FALSE;
  // Here BreakConnect still sees the peer and type, whereas after a failed attempt they are
  // already cleared. An error from it does not keep the connection: both are dropped and the error
  // is returned.
  HRESULT hr = BreakConnect();
  ClearConnection();
  return FAILED(hr) ? hr : S_OK;
}

void CBasePin::ClearConnection() {
  connected_.Reset();
  mt_.Clear();
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  std::lock_guard lock(filter_->FilterLock());
  connected_.CopyTo(pin);
  return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  std::lock_guard lock(filter_->FilterLock());
  // The result is emptied, so a caller that frees it regardless finds no format block.
  if (!IsConnected()) {
    *pmt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &mt_);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_->AsBaseFilter();
  info->pFilter->AddRef();
  info->dir = dir_;
  std::wcsncpy(info->achName, name_.c_str(), MAX_PIN_NAME - 1);
  info->achName[MAX_PIN_NAME - 1] = L'\0';
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* dir) {
  if (!dir) return E_POINTER;
  *dir = dir_;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = com::TaskMemStrDup(name_);
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CMediaType mt;
  if (FAILED(mt.Set(*pmt))) return E_OUTOFMEMORY;
  // Every answer other than S_OK becomes S_FALSE, including error codes from CheckMediaType.
  return CheckMediaType(mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** e) {
  if (!e) return E_POINTER;
  com::ComPtr<CBasePin> self(this);  // holds the filter
  auto load = [self]() {
    std::lock_guard lock(self->filter_->FilterLock());
    std::vector<CMediaType> types;
    for (int i = 0; i < kMaxTypesListed; ++i) {
      CMediaType mt;
      // The first answer other than S_OK ends the list: if positions 0 and 1 succeed and 2 fails,
      // two types are listed and position 3 is not asked for.
      if (self->GetMediaType(i, &mt) != S_OK) break;
      types.push_back(std::move(mt));
    }
    return types;
  };
  auto version = [self]() { return self->typeVersion_.load(); };
  auto en = com::Make<SnapshotEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaType>>("EnumMediaTypes", load, version);
  if (!en) return E_OUTOFMEMORY;
  *e = en.Detach();
  return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// By default a pin offers no types of its own, so an untyped Connect goes on to the receiver's
// list.
HRESULT CBasePin::GetMediaType(int position, CMediaType*) { return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS; }

// mt_ is private, so an override has to call this one for CurrentMediaType to show the new type.
HRESULT CBasePin::SetMediaType(const CMediaType& mt) { return mt_.Set(mt); }

}  // namespace dshow

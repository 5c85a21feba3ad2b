// The filters of the compressor entries: one input and one output pin with the types the
// compressor takes and makes, and its private state through IPersistStream (and, for a
// VFW-style codec, IAMVfwCompressDialogs with the same state behind ICM_GETSTATE/SETSTATE).
// Their pins describe the compressor but take no samples: the encoders that compress come
// with the capture filters of the layer, so connecting a capture pin to them is refused.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/devices/device_filters.h"
#include "platform/devices/device_state.h"
#include "platform/devices/picture_controls.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/base_pin.h"

namespace devices {
namespace {

using namespace dshow;

constexpr ULONG kMaxStateBytes = 65536;

class CompressorPin : public CBasePin {
 public:
  CompressorPin(CBaseFilter* filter, const wchar_t* name, PIN_DIRECTION dir, const GUID& major, const GUID& subtype)
      : CBasePin("CompressorPin", filter, name, dir), major_(major), subtype_(subtype) {}

  // The input takes any uncompressed type of its major type; the output makes the codec's.
  HRESULT CheckMediaType(const CMediaType& mt) override {
    if (!(mt.majortype == major_)) return VFW_E_TYPE_NOT_ACCEPTED;
    return Direction() == PINDIR_INPUT || mt.subtype == subtype_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || Direction() == PINDIR_INPUT) return VFW_S_NO_MORE_ITEMS;
    mt->Clear();
    mt->SetType(major_);
    mt->SetSubtype(subtype_);
    mt->SetFormatType(FORMAT_None);
    return S_OK;
  }

 private:
  GUID major_;
  GUID subtype_;
};

class CompressorFilter : public com::Extends<CBaseFilter, com::IPersistStream, IAMVfwCompressDialogs> {
 public:
  explicit CompressorFilter(const ListedDevice& device)
      : Extends("CompressorFilter", device.device->compressor->filterClsid),
        device_(device.device),
        state_(device.state),
        bytes_(device.device->compressor->state) {
    const GUID& major = device_->kind == Kind::AudioCompressor ? MEDIATYPE_Audio : MEDIATYPE_Video;
    const GUID& output = device_->compressor->outputSubtype;
    input_ = std::make_unique<CompressorPin>(this, L"Input", PINDIR_INPUT, major, GUID_NULL);
    output_ = std::make_unique<CompressorPin>(this, L"Output", PINDIR_OUTPUT, major, output);
    IncrementPinVersion();
  }

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override { return n == 0 ? input_.get() : n == 1 ? output_.get() : nullptr; }

  HRESULT GetClassID(CLSID* clsid) override { return CBaseFilter::GetClassID(clsid); }

  // IPersistStream: a 32-bit byte count, then the state bytes.
  HRESULT IsDirty() override {
    std::lock_guard lock(m_);
    return dirty_ ? S_OK : S_FALSE;
  }
  HRESULT Load(com::IStream* stream) override {
    if (!stream) return E_POINTER;
    uint32_t count = 0;
    ULONG got = 0;
    if (FAILED(stream->Read(&count, sizeof count, &got)) || got != sizeof count || count > kMaxStateBytes) {
      state_->Record("Load refused");
      return E_FAIL;
    }
    std::vector<BYTE> bytes(count);
    if (count && (FAILED(stream->Read(bytes.data(), count, &got)) || got != count)) {
      state_->Record("Load refused");
      return E_FAIL;
    }
    state_->Record("Load " + std::to_string(count) + " bytes");
    std::lock_guard lock(m_);
    bytes_ = std::move(bytes);
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(com::IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    std::vector<BYTE> bytes;
    {
      std::lock_guard lock(m_);
      bytes = bytes_;
    }
    uint32_t count = static_cast<uint32_t>(bytes.size());
    ULONG written = 0;
    HRESULT hr = stream->Write(&count, sizeof count, &written);
    if (SUCCEEDED(hr) && count) hr = stream->Write(bytes.data(), count, &written);
    if (FAILED(hr)) return hr;
    state_->Record("Save " + std::to_string(count) + " bytes");
    std::lock_guard lock(m_);
    if (clearDirty) dirty_ = false;
    return S_OK;
  }
  HRESULT GetSizeMax(com::ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    std::lock_guard lock(m_);
    size->QuadPart = sizeof(uint32_t) + bytes_.size();
    return S_OK;
  }

  // IAMVfwCompressDialogs
  HRESULT ShowDialog(int dialog, win::HWND owner) override {
    if (dialog == VfwCompressDialog_QueryConfig || dialog == VfwCompressDialog_QueryAbout) return S_OK;
    if (dialog != VfwCompressDialog_Config && dialog != VfwCompressDialog_About) return E_INVALIDARG;
    state_->Record(dialog == VfwCompressDialog_Config ? "ShowDialog Config" : "ShowDialog About");
    RunDeviceDialog({device_->displayName, dialog, owner});
    return S_OK;
  }
  HRESULT GetState(void* state, int* size) override {
    if (!size) return E_POINTER;
    std::lock_guard lock(m_);
    if (!state) {
      *size = static_cast<int>(bytes_.size());
      return S_OK;
    }
    if (*size < static_cast<int>(bytes_.size())) return E_INVALIDARG;
    std::memcpy(state, bytes_.data(), bytes_.size());
    *size = static_cast<int>(bytes_.size());
    return S_OK;
  }
  HRESULT SetState(void* state, int size) override {
    if (size < 0 || static_cast<ULONG>(size) > kMaxStateBytes || (size > 0 && !state)) return E_INVALIDARG;
    std::lock_guard lock(m_);
    const BYTE* p = static_cast<const BYTE*>(state);
    bytes_.assign(p, p + size);
    dirty_ = true;
    return S_OK;
  }
  // ICM_GETSTATE: null buffer gives the size, else the bytes copied; ICM_SETSTATE: the
  // bytes taken. Other driver messages are not understood (E_NOTIMPL).
  HRESULT SendDriverMessage(int message, LONG_PTR param1, LONG_PTR param2) override {
    char text[48];
    std::snprintf(text, sizeof text, "SendDriverMessage 0x%X", static_cast<unsigned>(message));
    state_->Record(text);
    if (message == ICM_GETSTATE) {
      std::lock_guard lock(m_);
      if (!param1) return static_cast<HRESULT>(bytes_.size());
      size_t n = std::min(bytes_.size(), static_cast<size_t>(std::max<LONG_PTR>(param2, 0)));
      std::memcpy(reinterpret_cast<void*>(param1), bytes_.data(), n);
      return static_cast<HRESULT>(n);
    }
    if (message == ICM_SETSTATE) {
      if (FAILED(SetState(reinterpret_cast<void*>(param1), static_cast<int>(param2)))) return E_INVALIDARG;
      return static_cast<HRESULT>(param2);
    }
    return E_NOTIMPL;
  }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMVfwCompressDialogs && !device_->compressor->vfwDialogs) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Extends::NonDelegatingQueryInterface(riid, ppv);
  }

 private:
  std::shared_ptr<const Device> device_;
  std::shared_ptr<DeviceState> state_;
  std::unique_ptr<CompressorPin> input_;
  std::unique_ptr<CompressorPin> output_;
  std::mutex m_;
  std::vector<BYTE> bytes_;
  bool dirty_ = false;
};

}  // namespace

HRESULT CreateCompressorFilter(const ListedDevice& device, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (!device.device->compressor) return E_UNEXPECTED;
  return com::CreateInstanceOf<CompressorFilter>(IID_IBaseFilter, reinterpret_cast<void**>(filter), device);
}

}  // namespace devices

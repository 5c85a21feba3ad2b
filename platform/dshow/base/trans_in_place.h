// CTransInPlaceFilter: a transform that works on the very sample it receives and passes
// it on with the same type. The output offers downstream the allocator the upstream
// writes into, so no byte is copied; only when downstream insists on its own allocator,
// or the sample is read-only and the filter modifies data, is each sample copied first.
#pragma once
#include "platform/dshow/base/transform.h"

namespace dshow {

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
 public:
  CTransInPlaceInputPin(const char* className, CTransInPlaceFilter* filter, const wchar_t* name);

  // With the output connected, the downstream pin's allocator, so upstream writes there.
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  // With the output connected, the downstream pin's types; else this pin's own.
  HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;

 protected:
  CTransInPlaceFilter* InPlaceFilter() const { return filter_; }

 private:
  CTransInPlaceFilter* filter_;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
 public:
  CTransInPlaceOutputPin(const char* className, CTransInPlaceFilter* filter, const wchar_t* name);

  // The input's connection type, and only that.
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // The input's allocator first; downstream's (or our own) when refused.
  HRESULT DecideAllocator(IMemInputPin* pin, com::ComPtr<IMemAllocator>* allocator) override;

 private:
  CTransInPlaceFilter* filter_;
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  CTransInPlaceFilter(const char* className, REFCLSID clsid, bool modifiesData);

  // In place: the output type is the input type.
  HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // Sized like the input's allocator, for the copy path.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  using CTransformFilter::Transform;
  // Works on the sample itself. S_FALSE drops it quietly.
  virtual HRESULT Transform(IMediaSample* sample) = 0;

  HRESULT Receive(IMediaSample* sample) override;

  bool ModifiesData() const { return modifiesData_; }
  // True when samples must be copied into the output's buffers before delivery.
  bool UsingDifferentAllocators();
  // A buffer of the output allocator holding a copy of source (bytes and properties);
  // null when none is had.
  com::ComPtr<IMediaSample> Copy(IMediaSample* source);

 protected:
  std::unique_ptr<CTransformInputPin> MakeInputPin() override;
  std::unique_ptr<CTransformOutputPin> MakeOutputPin() override;

 private:
  bool modifiesData_;
};

}  // namespace dshow

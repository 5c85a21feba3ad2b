// CTransformFilter: one input and one output pin; each sample received is transformed into
// a buffer of the output pin's allocator and delivered. The input connects first; the
// output offers the types the filter derives from the input's. A receive lock serialises
// samples and end of stream; Stop returns only after a receive already running is done.
#pragma once
#include <memory>
#include <mutex>

#include "platform/dshow/base/base_filter.h"
#include "platform/dshow/base/input_pin.h"
#include "platform/dshow/base/output_pin.h"

namespace dshow {

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(const char* className, CTransformFilter* filter, const wchar_t* name);

  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT SetMediaType(const CMediaType& mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  // Under the receive lock: the base checks, then the filter's Receive.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  CTransformFilter* TransformFilter() const { return filter_; }

 private:
  CTransformFilter* filter_;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(const char* className, CTransformFilter* filter, const wchar_t* name);

  // Refused until the input is connected; then the filter's CheckTransform decides.
  HRESULT CheckMediaType(const CMediaType& mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType& mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* receivePin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 protected:
  CTransformFilter* TransformFilter() const { return filter_; }

 private:
  CTransformFilter* filter_;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const char* className, REFCLSID clsid);
  ~CTransformFilter() override;

  // The pins are made on first request (MakeInputPin, MakeOutputPin), unless a derived
  // constructor has set its own input pin.
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // The types and buffers of a transform.
  virtual HRESULT CheckInputType(const CMediaType& mt) = 0;
  virtual HRESULT CheckTransform(const CMediaType& in, const CMediaType& out) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // Fills out from in. S_FALSE drops the sample quietly.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);

  // Hooks around connections and streaming; the defaults do nothing.
  virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType& mt) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receivePin) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return S_OK; }
  // Leaving the stopped state, and entering it (after the last receive has finished).
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }

  // Called by the input pin with the receive lock held.
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  CTransformInputPin* InputPin();
  CTransformOutputPin* OutputPin();
  std::mutex& ReceiveLock() { return receiveLock_; }

 protected:
  virtual std::unique_ptr<CTransformInputPin> MakeInputPin();
  virtual std::unique_ptr<CTransformOutputPin> MakeOutputPin();
  // For a derived constructor that builds its own input pin.
  void SetInputPin(std::unique_ptr<CTransformInputPin> pin);
  // A new output buffer with the input sample's times, flags, type change and stream.
  HRESULT InitializeOutputSample(IMediaSample* in, com::ComPtr<IMediaSample>* out);

 private:
  void MakePins();

  std::mutex receiveLock_;
  std::unique_ptr<CTransformInputPin> input_;
  std::unique_ptr<CTransformOutputPin> output_;
  bool streaming_ = false;  // under the filter lock
};

// Copies what a sample says about itself (not its bytes) onto another: times, media
// times, flags, a type change, the stream id and the actual length (clipped to dst's size).
HRESULT CopySampleProperties(IMediaSample* src, IMediaSample* dst);

}  // namespace dshow

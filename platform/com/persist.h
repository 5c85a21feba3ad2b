// IPersist: an object names its class id (filters answer with the CLSID they were made from).
// IPersistStream: an object writes its private state into a stream and reads it back.
#pragma once
#include "platform/com/stream.h"
#include "platform/com/unknown.h"

namespace com {

inline constexpr IID IID_IPersist = MakeGuid("0000010C-0000-0000-C000-000000000046");
inline constexpr IID IID_IPersistStream = MakeGuid("00000109-0000-0000-C000-000000000046");

class IPersist : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

class IPersistStream : public IPersist {
 public:
  using BaseInterface = IPersist;
  static constexpr const IID& kIid = IID_IPersistStream;
  // S_OK when the state changed since the last save, S_FALSE otherwise.
  virtual HRESULT IsDirty() = 0;
  // Reads the state from the stream's current position.
  virtual HRESULT Load(IStream* stream) = 0;
  // Writes the state at the stream's current position; clearDirty resets the dirty flag.
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

}  // namespace com

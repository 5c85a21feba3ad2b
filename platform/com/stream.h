// Streams: ISequentialStream and IStream with the calls a filter's persistence uses (read,
// write, seek, size), and the memory stream that CreateStreamOnHGlobal makes. Locking,
// Stat, CopyTo and Clone are not part of this layer.
#pragma once
#include "platform/com/unknown.h"

namespace com {

struct LARGE_INTEGER {
  LONGLONG QuadPart = 0;
};
struct ULARGE_INTEGER {
  ULONGLONG QuadPart = 0;
};

// Global memory handles do not exist in this layer; only a null one is accepted.
using HGLOBAL = void*;

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHr(0x80030001);
constexpr HRESULT STG_E_INVALIDPOINTER = MakeHr(0x80030009);
constexpr HRESULT STG_E_MEDIUMFULL = MakeHr(0x80030070);

inline constexpr IID IID_ISequentialStream = MakeGuid("0C733A30-2A1C-11CE-ADE5-00AA0044773D");
inline constexpr IID IID_IStream = MakeGuid("0000000C-0000-0000-C000-000000000046");

class ISequentialStream : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_ISequentialStream;
  // S_OK also when fewer than cb bytes were left; *read (optional) tells how many.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* read) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* written) = 0;
};

class IStream : public ISequentialStream {
 public:
  using BaseInterface = ISequentialStream;
  static constexpr const IID& kIid = IID_IStream;
  // origin: STREAM_SEEK_SET, _CUR or _END. A position past the end is allowed (a later write
  // fills the gap with zeros); a negative one gives STG_E_INVALIDFUNCTION.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
};

// The largest memory stream, so that a seek far past the end cannot make a write claim
// the machine's memory; writes beyond it give STG_E_MEDIUMFULL.
constexpr ULONGLONG kMaxMemoryStreamSize = 1ull << 31;

// A growable stream in memory, freed with its last reference. hGlobal must be null;
// deleteOnRelease is accepted either way (the stream always owns its memory).
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL deleteOnRelease, IStream** stream);

}  // namespace com

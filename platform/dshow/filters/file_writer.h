// File Writer (CLSID_FileWriter): IFileSinkFilter, and an input pin that offers the
// upstream multiplexer a positioned-write channel into the file. The file opens when the
// filter leaves Stopped and closes once both its own Stop and the multiplexer's commit
// came, so a stopped graph leaves the file final. A full drive raises EC_ERRORABORT once.
#pragma once
#include "platform/dshow/capture_interfaces.h"

namespace dshow::filters {

inline constexpr CLSID CLSID_FileWriter = MakeGuid("8596E5F0-0DA5-11D0-BD21-00A0C911CE86");
inline constexpr IID IID_IFileChannel = MakeGuid("3C1D5E0A-6B1F-4E55-9C7A-2F1B7D8E4A11");
inline constexpr IID IID_IFileWriterControl = MakeGuid("0B6E94C2-52D3-4A0F-8B61-7E35C9D1F2A4");

// Free space the writer keeps for the closing index and headers; below it, data is refused.
// It lies under the 25,000,000 bytes at which a capture drive counts as full.
constexpr ULONGLONG kDiskFullMargin = 16ull * 1024 * 1024;

// What the multiplexer writes through (offered by the writer's input pin).
class IFileChannel : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IFileChannel;
  // S_OK when `bytes` more of data may go into the file; STG_E_MEDIUMFULL once the drive is
  // (nearly) full: EC_ERRORABORT is raised the first time and data is refused from then on.
  virtual HRESULT ReserveData(ULONGLONG bytes) = 0;
  // A positioned write; STG_E_MEDIUMFULL on a full drive, E_FAIL on another error.
  virtual HRESULT WriteAt(ULONGLONG offset, const void* data, ULONG size) = 0;
  // The file's length now (a longer, pre-allocated file keeps its length).
  virtual HRESULT GetLength(ULONGLONG* length) = 0;
  // The multiplexer is done with the file: it may close.
  virtual HRESULT Commit() = 0;
};

// Test seam: a drive with this many free bytes less what the writer added (-1: the real one).
class IFileWriterControl : public com::IUnknown {
 public:
  using BaseInterface = com::IUnknown;
  static constexpr const IID& kIid = IID_IFileWriterControl;
  virtual HRESULT SimulateFreeSpace(LONGLONG bytes) = 0;
  virtual BOOL IsFileOpen() = 0;
};

HRESULT CreateFileWriter(IBaseFilter** filter);

}  // namespace dshow::filters

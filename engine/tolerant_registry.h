// TRegistry2: the registry class with readers that never raise. Each reads one value of the
// open key and returns true only when it exists with an accepted type (and size); otherwise
// its output is left as it was.
#pragma once
#include <cstdint>
#include <string>

#include "platform/vcl/registry.h"

namespace lumicor {

class TRegistry2 : public vcl::TRegistry {
 public:
  using vcl::TRegistry::TRegistry;
  std::string ClassName() const override { return "TRegistry2"; }

  // REG_SZ or REG_EXPAND_SZ (not expanded), cut at the first NUL.
  bool TryReadString(const std::string& Name, std::string& Value);
  // REG_DWORD of 4 bytes.
  bool TryReadInteger(const std::string& Name, int32_t& Value);
  // Through TryReadInteger: any value other than 0 is true.
  bool TryReadBool(const std::string& Name, bool& Value);
  // REG_BINARY of exactly 8 bytes, the IEEE 754 double in little-endian order.
  bool TryReadFloat(const std::string& Name, double& Value);
  // Any type but REG_SZ, REG_EXPAND_SZ and REG_DWORD whose size equals ExpectedSize, copied
  // into Buffer. Size receives the stored size, 0 when the value is missing.
  bool TryReadBinary(const std::string& Name, void* Buffer, int32_t& Size, int32_t ExpectedSize);
  // One query of the open key. Buffer may be null to ask for the size only.
  bool QueryValue(const std::string& Name, void* Buffer, int32_t& DataSize,
                  vcl::TRegDataType& DataType, int32_t BufferSize);

  static vcl::TRegDataType RegTypeToDataType(win::DWORD RegType);
};

}  // namespace lumicor

// Property bags: named values read through IPropertyBag into a VARIANT (a small tagged value
// that holds an integer or a BSTR), and an in-memory bag of text values, which is what a
// device moniker's storage gives ("FriendlyName", "CLSID").
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/com/task_memory.h"
#include "platform/com/unknown.h"

namespace com {

inline constexpr IID IID_IPropertyBag = MakeGuid("55272A00-42CB-11CE-8135-00AA004BB851");
inline constexpr IID IID_IErrorLog = MakeGuid("3127CA40-446E-11CE-8135-00AA004BB851");

using VARTYPE = uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;

// A value the bag does not hold, and one that cannot be given in the asked type.
constexpr HRESULT E_PROPERTY_NOT_FOUND = MakeHr(0x80070002);  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHr(0x80020008);

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    LONG lVal;
    BSTR bstrVal;
  };
  VARIANT() : lVal(0) {}
};

void VariantInit(VARIANT* v);
// Frees what the variant owns (a BSTR) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);

// Where a bag may report problems while it reads; bags of this layer never call it.
class IErrorLog : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IErrorLog;
};

class IPropertyBag : public IUnknown {
 public:
  using BaseInterface = IUnknown;
  static constexpr const IID& kIid = IID_IPropertyBag;
  // var arrives empty (VT_EMPTY) or naming the wanted type (VT_BSTR, VT_I4); on success it
  // holds a value the caller frees with VariantClear. E_PROPERTY_NOT_FOUND for a name the
  // bag lacks, DISP_E_TYPEMISMATCH when the value cannot be given as the wanted type.
  virtual HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog* errorLog) = 0;
  // Stores a copy (VT_BSTR or VT_I4); DISP_E_BADVARTYPE for other types.
  virtual HRESULT Write(LPCOLESTR name, VARIANT* var) = 0;
};

// A bag of text values, in the given order; names compare exactly.
HRESULT CreatePropertyBag(std::vector<std::pair<std::wstring, std::wstring>> values, IPropertyBag** bag);

}  // namespace com

// In-memory property bag and the VARIANT helpers.
#include "platform/com/property_bag.h"

#include <cerrno>
#include <cwchar>
#include <mutex>

#include "platform/com/object.h"

namespace com {

// Stores named values as text and converts them at the VARIANT boundary. Write turns an integer
// into decimal text, and Read parses it back when asked for VT_I4 or hands out a fresh BSTR
// otherwise. A mutex guards the list, and conversion in Read works on a copy taken under it.
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  // Only a BSTR is owned memory; the reset that follows keeps a second clear from freeing it
  // again.
  if (v->vt == VT_BSTR && v->bstrVal) SysFreeString(v->bstrVal);
  VariantInit(v);
  return S_OK;
}

namespace {

// Decimal text to a LONG; false for anything but an optional sign and digits in range.
bool ParseLong(const std::wstring& text, LONG* out) {
  // Without this test empty text would pass as 0, because wcstoll consumes nothing and end equals
  // the end of the text.
  if (text.empty()) return false;
  wchar_t* end = nullptr;
  // wcstoll sets errno on overflow but does not clear it on success, so an old error would reject
  // a good number.
  errno = 0;
  long long v = std::wcstoll(text.c_str(), &end, 10);
  // For "12a" end stops after two of three characters, so the text is refused.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<LONG>(v);
  return true;
}

class MemoryPropertyBag : public Object<IPropertyBag> {
 public:
  explicit MemoryPropertyBag(std::vector<std::pair<std::wstring, std::wstring>> values)
      : Object("PropertyBag"), values_(std::move(values)) {}

  HRESULT Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
    if (!name || !var) return E_POINTER;
    std::wstring value;
    {
      std::lock_guard lock(m_);
      const auto* found = Find(name);
      if (!found) return E_PROPERTY_NOT_FOUND;
      value = *found;
    }
    // The type in var on entry is the request. A failed parse returns before var is changed.
    if (var->vt == VT_I4) {
      LONG n = 0;
      if (!ParseLong(value, &n)) return DISP_E_TYPEMISMATCH;
      var->lVal = n;
      return S_OK;
    }
    if (var->vt != VT_EMPTY && var->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    BSTR text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    if (!text) return E_OUTOFMEMORY;
    var->vt = VT_BSTR;
    var->bstrVal = text;
    return S_OK;
  }

  HRESULT Write(LPCOLESTR name, VARIANT* var) override {
    if (!name || !var) return E_POINTER;
    std::wstring value;
    // The length comes from the BSTR itself, so embedded nulls survive; a null BSTR is stored as
    // empty text.
    if (var->vt == VT_BSTR)
      value.assign(var->bstrVal ? var->bstrVal : L"", var->bstrVal ? SysStringLen(var->bstrVal) : 0);
    else if (var->vt == VT_I4)
      value = std::to_wstring(var->lVal);
    else
      return DISP_E_BADVARTYPE;
    std::lock_guard lock(m_);
    if (auto* found = Find(name))
      *found = std::move(value);
    else
      values_.emplace_back(name, std::move(value));
    return S_OK;
  }

 private:
  // Returns a pointer into values_, valid only while the caller holds m_, since an added entry may
  // move the storage.
  std::wstring* Find(LPCOLESTR name) {
    for (auto& [key, value] : values_)
      if (key == name) return &value;
    return nullptr;
  }

  std::mutex m_;
  std::vector<std::pair<std::wstring, std::wstring>> values_;
};

}  // namespace

HRESULT CreatePropertyBag(std::vector<std::pair<std::wstring, std::wstring>> values, IPropertyBag** bag) {
  return CreateInstanceOf<MemoryPropertyBag>(IID_IPropertyBag, reinterpret_cast<void**>(bag), std::move(values));
}

}  // namespace com

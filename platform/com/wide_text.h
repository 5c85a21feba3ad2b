// UTF-8 text to and from the wide strings COM hands around (wchar_t holds a code point).
#pragma once
#include <string>

namespace com {

// Malformed bytes become U+FFFD.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace com

// UTF-8 <-> the Windows API's wide strings.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace hm::platform {

inline std::wstring Wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  // wchar_t is 16 bits on Windows, so the UTF-16 units carry over one for one and surrogate pairs
  // stay intact.
  return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view s) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

}  // namespace hm::platform

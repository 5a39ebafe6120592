/*
 * Turns a typed channel name into the form that is stored, so that " Stable " becomes "" and
 * "Beta-2" becomes "beta-2".
 */
#include "manifest/channel.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/unicode.h"

namespace hm::manifest {

Error ValidChannel(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return Errorf("bad channel name %q (use letters, digits, '-')", name);
  }
  return Error();
}

std::string NormaliseChannel(std::string_view name) {
  std::string out = ToLowerUnicode(TrimSpace(name));
  if (out == "stable") return "";
  return out;
}

Result<std::string> ReadChannel(std::string_view typed) {
  std::string name = NormaliseChannel(typed);
  // Checked after normalising: the other way round, "Beta" would be refused for its capital
  // letter.
  TRY(ValidChannel(name));
  return name;
}

}  // namespace hm::manifest

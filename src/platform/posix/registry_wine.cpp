// The registry as a Wine prefix stores it: text files of sections
// "[Key\\Path] time" followed by lines "\"Name\"=\"value\"" (or "@=" for the
// default value), with C-like escapes and \xNNNN for UTF-16 code units.
#include <cctype>

#include "base/files.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace hm::platform {
namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char16_t EscapeChar(char c) {
  switch (c) {
    case 'a':
      return u'\a';
    case 'b':
      return u'\b';
    case 'e':
      return 0x1b;
    case 'f':
      return u'\f';
    case 'n':
      return u'\n';
    case 'r':
      return u'\r';
    case 't':
      return u'\t';
    case 'v':
      return u'\v';
    default:
      return static_cast<unsigned char>(c);
  }
}

// Decodes an escaped string that starts at s[0] and ends before the unescaped
// `delim`. Returns the text and the position just after the delimiter, or npos
// when the delimiter never comes.
std::pair<std::string, size_t> Unescape(std::string_view s, char delim) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size() && s[i] != delim) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      auto [r, width] = DecodeRune(s.substr(i));
      std::string one;
      AppendRune(one, r);
      out += Utf8ToUtf16(one);
      i += width;
      continue;
    }
    char c = s[++i];
    if (c == 'x') {
      unsigned v = 0;
      size_t n = 0;
      for (++i; n < 4 && i < s.size() && HexVal(s[i]) >= 0; ++n, ++i) v = v * 16 + HexVal(s[i]);
      out += static_cast<char16_t>(v);
    } else if (c >= '0' && c <= '7') {
      unsigned v = 0;
      for (size_t n = 0; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n, ++i)
        v = v * 8 + (s[i] - '0');
      out += static_cast<char16_t>(v);
    } else {
      out += EscapeChar(c);
      ++i;
    }
  }
  if (i >= s.size()) return {"", std::string_view::npos};
  return {Utf16ToUtf8(out), i + 1};
}

std::string PrefixDir() {
  std::string prefix = Getenv("WINEPREFIX");
  if (!prefix.empty()) return prefix;
  return Getenv("HOME") + "/.wine";
}

// The string value `name` from the lines of the section that follows `at`.
Result<std::string> FindValue(std::string_view text, size_t at, std::string_view name) {
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (HasPrefix(line, "[")) break;
    std::string valueName;
    size_t pos = 0;
    if (HasPrefix(line, "@=")) {
      pos = 2;
    } else if (HasPrefix(line, "\"")) {
      auto [n, after] = Unescape(line.substr(1), '"');
      if (after == std::string_view::npos || line.substr(1 + after, 1) != "=") continue;
      valueName = std::move(n);
      pos = after + 2;
    } else {
      continue;
    }
    if (!EqualFold(valueName, name)) continue;
    std::string_view value = line.substr(pos);
    if (HasPrefix(value, "str(2):")) value.remove_prefix(7);
    if (!HasPrefix(value, "\"")) return ErrNotExist;  // not a string value
    auto [v, after] = Unescape(value.substr(1), '"');
    if (after == std::string_view::npos) return ErrNotExist;
    return v;
  }
  return ErrNotExist;
}

// Far above a real prefix's registry (a few megabytes).
constexpr size_t kMaxRegistryFile = 256 << 20;

}  // namespace

Result<std::string> RegistryString(RegistryRoot root, std::string_view key, std::string_view name) {
  const char* file = root == RegistryRoot::LocalMachine ? "/system.reg" : "/user.reg";
  // A regular file only: a FIFO there would stop game detection.
  auto text = ReadFile(PathFromUtf8(PrefixDir() + file), kMaxRegistryFile);
  if (!text) return ErrNotExist;
  std::string_view t = *text;
  size_t at = 0;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    size_t next = end == std::string_view::npos ? t.size() : end + 1;
    if (t[at] == '[') {
      auto [section, after] = Unescape(t.substr(at + 1, next - at - 1), ']');
      if (after != std::string_view::npos && EqualFold(section, key))
        return FindValue(t, next, name);
    }
    at = next;
  }
  return ErrNotExist;
}

}  // namespace hm::platform

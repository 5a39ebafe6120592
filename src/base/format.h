// A printf-style formatter with Go's verbs, so message formats can be written as
// they stand: %s %d %v %q %x %w and %%, with the flags "-" and "0" and a width.
// The output is Go's fmt's, byte for byte (the oracle suite proves it):
//   %s, %v  the value's text (an error's message; a string list as [a b])
//   %d      a decimal integer
//   %q      a double-quoted string with Go's backslash escapes; a list as
//           ["a" "b"]; an integer as a single-quoted character
//   %x      lower-case hexadecimal of an integer or of a string's bytes
//   %w      an error's message; Errorf also keeps the error as the cause
// A verb that does not fit its argument prints as Go prints it, e.g.
// %!d(string=abc); a missing argument as %!d(MISSING), unused ones as
// %!(EXTRA type=value, ...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace hm {

class FmtArg {
 public:
  enum class Kind { Str, Int, Uint, Float, Bool, Err, List };

  FmtArg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const char* s) : kind_(Kind::Str), str_(s ? s : "") {}
  FmtArg(const std::filesystem::path& p);
  FmtArg(bool b) : kind_(Kind::Bool), int_(b) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool> &&
           !std::is_same_v<T, char>) FmtArg(T v)
      : kind_(Kind::Int), type_(IntTypeName<T>()), int_(v) {}
  template <class T>
  requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) FmtArg(T v)
      : kind_(Kind::Uint), type_(IntTypeName<T>()), uint_(v) {}
  template <class T>
  requires std::is_enum_v<T> FmtArg(T v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  FmtArg(double v) : kind_(Kind::Float), float_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Err), err_(&e) {}
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::List), list_(&l) {}
  // Built in place only: a path argument points into its own storage.
  FmtArg(const FmtArg&) = delete;
  FmtArg& operator=(const FmtArg&) = delete;

  Kind kind() const { return kind_; }
  // Go's name of the argument's type, as a mismatched verb prints it.
  const char* typeName() const;
  std::string_view str() const { return str_; }
  int64_t i() const { return int_; }
  uint64_t u() const { return uint_; }
  double f() const { return float_; }
  const Error& err() const { return *err_; }
  const std::vector<std::string>& list() const { return *list_; }

 private:
  // Go's integer type of the same width; C++'s int and unsigned read as Go's.
  template <class T>
  static constexpr const char* IntTypeName() {
    if constexpr (std::is_same_v<T, int>) return "int";
    if constexpr (std::is_same_v<T, unsigned>) return "uint";
    constexpr bool s = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return s ? "int8" : "uint8";
    if constexpr (sizeof(T) == 2) return s ? "int16" : "uint16";
    if constexpr (sizeof(T) == 4) return s ? "int32" : "uint32";
    return s ? "int64" : "uint64";
  }

  Kind kind_;
  const char* type_ = "int";
  std::string_view str_;
  std::string own_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const Error* err_ = nullptr;
  const std::vector<std::string>* list_ = nullptr;
};

namespace detail {
std::string FormatArgs(std::string_view format, const FmtArg* args, size_t n);
// The first argument used with %w, or the absent error.
Error FirstWrapped(std::string_view format, const FmtArg* args, size_t n);
}  // namespace detail

// Go's strconv.Quote: a double-quoted string with backslash escapes for quotes,
// backslashes, control characters, non-printable runes and invalid UTF-8 bytes.
std::string Quote(std::string_view s);

// Byte counts as the page shows them, in binary multiples: "512 B", "34 KB",
// "1.5 MB", "2.3 GB" (one decimal from a megabyte on, halves rounded up).
std::string ByteSize(int64_t n);
// done and total in the total's unit (MB, or GB from a gigabyte on):
// "0.5 / 1.2 GB".
std::string ByteSizePair(int64_t done, int64_t total);
// A rate in megabytes a second: "3.2 MB/s".
std::string ByteRate(double bytesPerSecond);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return detail::FormatArgs(format, nullptr, 0);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return detail::FormatArgs(format, list, sizeof...(A));
  }
}

// Like Sprintf, but with no arguments the format is the text itself (a percent
// sign is not interpreted). Progress messages follow this rule.
template <class... A>
std::string TextOrSprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return std::string(format);
  } else {
    return Sprintf(format, args...);
  }
}

// A new error with the formatted text; a %w argument becomes the wrapped cause.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return NewError(detail::FormatArgs(format, nullptr, 0));
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    std::string text = detail::FormatArgs(format, list, sizeof...(A));
    Error cause = detail::FirstWrapped(format, list, sizeof...(A));
    if (cause) return WrapError(std::move(text), std::move(cause));
    return NewError(std::move(text));
  }
}

}  // namespace hm

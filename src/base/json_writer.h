// A streaming JSON writer with the bytes of Go's encoding/json: keys in the
// order written, two-space indentation or compact output, optional HTML-safe
// escaping (\u003c \u003e \u0026). Records serialise themselves through an ADL function
// `void EncodeJSON(json::Writer&, const T&)`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace hm::json {

struct WriteOptions {
  bool indent = false;      // two spaces per level, Go's MarshalIndent(v, "", "  ")
  bool escapeHTML = false;  // escape <, > and & (U+2028 and U+2029 always are)
};

class Writer;

template <class T>
concept Encodable = requires(Writer& w, const T& v) {
  EncodeJSON(w, v);
};

class Writer {
 public:
  explicit Writer(WriteOptions options = {}) : opt_(options) {}

  Writer& BeginObject() { return Open('{'); }
  Writer& EndObject() { return Close('}'); }
  Writer& BeginArray() { return Open('['); }
  Writer& EndArray() { return Close(']'); }
  Writer& Key(std::string_view key);

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  // An already-encoded JSON value, written as it is (compact text only).
  Writer& Raw(std::string_view encoded);

  Writer& Value(std::string_view s) { return String(s); }
  Writer& Value(const std::string& s) { return String(s); }
  Writer& Value(const char* s) { return String(s); }
  Writer& Value(bool v) { return Bool(v); }
  Writer& Value(double v) { return Double(v); }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Writer& Value(T v) {
    if constexpr (std::is_signed_v<T>)
      return Int(v);
    else
      return Uint(v);
  }
  template <class T>
  Writer& Value(const std::vector<T>& list) {
    BeginArray();
    for (const auto& v : list) Value(v);
    return EndArray();
  }
  // Map keys come out sorted bytewise, as std::map orders them.
  template <class T>
  Writer& Value(const std::map<std::string, T>& map) {
    BeginObject();
    for (const auto& [k, v] : map) Key(k).Value(v);
    return EndObject();
  }
  template <class T>
  Writer& Value(const std::unordered_map<std::string, T>& map);
  template <class T>
  Writer& Value(const std::optional<T>& v) {
    return v ? Value(*v) : Null();
  }
  template <Encodable T>
  Writer& Value(const T& v) {
    EncodeJSON(*this, v);
    return *this;
  }

  template <class T>
  Writer& Field(std::string_view key, const T& v) {
    return Key(key).Value(v);
  }
  // Writes the field only when the value is not empty, zero or false.
  template <class T>
  Writer& FieldOmitEmpty(std::string_view key, const T& v) {
    if (!IsEmpty(v)) Field(key, v);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

  template <class T>
  static bool IsEmpty(const T& v) {
    if constexpr (requires { v.empty(); })
      return v.empty();
    else if constexpr (std::is_arithmetic_v<T>)
      return v == T{};
    else if constexpr (requires { v.has_value(); })
      return !v.has_value();
    else
      return false;
  }

 private:
  Writer& Open(char c);
  Writer& Close(char c);
  void BeforeValue();
  void Newline();

  WriteOptions opt_;
  std::string out_;
  int depth_ = 0;
  bool empty_ = true;  // nothing written yet in the current container
  bool afterKey_ = false;
};

template <class T>
Writer& Writer::Value(const std::unordered_map<std::string, T>& map) {
  std::vector<const std::pair<const std::string, T>*> sorted;
  sorted.reserve(map.size());
  for (const auto& e : map) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  BeginObject();
  for (auto* e : sorted) Key(e->first).Value(e->second);
  return EndObject();
}

// Appends s as a JSON string literal (quotes included).
void AppendString(std::string& out, std::string_view s, bool escapeHTML);

template <class T>
std::string Encode(const T& v, WriteOptions options = {}) {
  Writer w(options);
  w.Value(v);
  return w.Take();
}

}  // namespace hm::json

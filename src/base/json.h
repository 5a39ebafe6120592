// Lenient JSON reading over nlohmann::json: unknown keys are ignored, a null
// leaves the target unchanged, and names match exactly first, then without
// regard to letter case. Records decode themselves through an ADL function
// `Error DecodeJSON(const json::Value&, T&)`, usually with an ObjectReader.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/result.h"

namespace hm::json {

// A compact JSON text indented by two, its keys kept in the order written;
// text that is not JSON is returned as it stands.
std::string Indented(std::string_view compact);

using Value = nlohmann::json;

// Parses one JSON document as Go's decoder reads it: trailing non-space text
// and a byte-order mark are errors; invalid UTF-8 and unpaired surrogate
// escapes inside strings read as U+FFFD.
Result<Value> Parse(std::string_view text);

// A top-level member whose array is read element by element: ParseStreaming
// hands each element to onElement as soon as it is read, as a document of its
// own, and keeps an empty array in its place, so that a long list never
// stands in memory as one tree. onArray is called as each array of that name
// begins (a later member of the same name replaces an earlier one). A member
// of that name that is no array is kept in the document as it stands.
struct StreamedMember {
  std::string_view key;  // matched exactly
  std::function<void()> onArray;
  std::function<void(Value&& element)> onElement;
};
// Parse, with member's array streamed.
Result<Value> ParseStreaming(std::string_view text, const StreamedMember& member);

// The member named key (an ASCII field name): an exact match first, else the
// first whose name matches it as Go's decoder matches without regard to case.
// Null when absent or not an object.
const Value* Find(const Value& object, std::string_view key);

// The Go-like name of a JSON value's kind ("string", "number", "object", ...).
const char* KindName(const Value& v);

Error TypeError(const Value& v, const char* wanted);

Error DecodeValue(const Value& v, std::string& out);
Error DecodeValue(const Value& v, bool& out);
Error DecodeValue(const Value& v, double& out);
Error DecodeValue(const Value& v, int64_t& out);
Error DecodeValue(const Value& v, uint64_t& out);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int64_t> &&
         !std::is_same_v<T, uint64_t>) Error DecodeValue(const Value& v, T& out) {
  using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  Wide wide = 0;
  if (Error err = DecodeValue(v, wide)) return err;
  if (wide < static_cast<Wide>(std::numeric_limits<T>::min()) ||
      wide > static_cast<Wide>(std::numeric_limits<T>::max()))
    return Errorf("json: number %d overflows %s", wide, std::is_signed_v<T> ? "int" : "uint");
  out = static_cast<T>(wide);
  return Error();
}

template <class T>
concept Decodable = requires(const Value& v, T& out) {
  { DecodeJSON(v, out) } -> std::same_as<Error>;
};

template <Decodable T>
Error DecodeValue(const Value& v, T& out) {
  if (v.is_null()) return Error();
  return DecodeJSON(v, out);
}

template <class T>
Error DecodeValue(const Value& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return Error();
  }
  if (!v.is_array()) return TypeError(v, "array");
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    T elem{};
    if (Error err = DecodeValue(item, elem)) return err;
    out.push_back(std::move(elem));
  }
  return Error();
}

template <class T>
Error DecodeValue(const Value& v, std::map<std::string, T>& out) {
  if (v.is_null()) return Error();
  if (!v.is_object()) return TypeError(v, "object");
  for (const auto& [key, item] : v.items()) {
    T elem{};
    if (Error err = DecodeValue(item, elem)) return err;
    out.insert_or_assign(key, std::move(elem));
  }
  return Error();
}

// Reads the members of one object into fields; the first failure is kept and
// later reads do nothing.
class ObjectReader {
 public:
  explicit ObjectReader(const Value& v) : v_(v) {
    if (!v.is_object() && !v.is_null()) err_ = TypeError(v, "object");
  }

  template <class T>
  ObjectReader& operator()(std::string_view key, T& out) {
    if (err_ || !v_.is_object()) return *this;
    const Value* m = Find(v_, key);
    if (m == nullptr || m->is_null()) return *this;
    if (Error err = DecodeValue(*m, out)) err_ = Errorf("json: field %q: %w", key, err);
    return *this;
  }

  Error err() const { return err_; }

 private:
  const Value& v_;
  Error err_;
};

// Parses text and decodes it into out.
template <class T>
Error Unmarshal(std::string_view text, T& out) {
  auto v = Parse(text);
  if (!v) return v.error();
  return DecodeValue(*v, out);
}

}  // namespace hm::json

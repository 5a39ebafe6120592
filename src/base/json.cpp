#include "base/json.h"

#include <limits>

#include "base/strings.h"

namespace hm::json {
Result<Value> Parse(std::string_view text) {
  // The parser's exception carries the position and reason; it never leaves here.
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    auto pos = what.find("] ");
    return Errorf("invalid JSON: %s", pos == std::string::npos ? what : what.substr(pos + 2));
  }
}

const Value* Find(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto i = object.begin(); i != object.end(); ++i) {
    if (EqualFold(i.key(), key)) return &*i;
  }
  return nullptr;
}

const char* KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error TypeError(const Value& v, const char* wanted) {
  return Errorf("json: cannot unmarshal %s into a value of type %s", KindName(v), wanted);
}

Error DecodeValue(const Value& v, std::string& out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return TypeError(v, "string");
  out = v.get_ref<const std::string&>();
  return Error();
}

Error DecodeValue(const Value& v, bool& out) {
  if (v.is_null()) return Error();
  if (!v.is_boolean()) return TypeError(v, "bool");
  out = v.get<bool>();
  return Error();
}

Error DecodeValue(const Value& v, double& out) {
  if (v.is_null()) return Error();
  if (!v.is_number()) return TypeError(v, "float64");
  out = v.get<double>();
  return Error();
}

Error DecodeValue(const Value& v, int64_t& out) {
  if (v.is_null()) return Error();
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() &&
        v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Errorf("json: number %d overflows int64", v.get<uint64_t>());
    out = v.get<int64_t>();
    return Error();
  }
  return TypeError(v, "int64");
}

Error DecodeValue(const Value& v, uint64_t& out) {
  if (v.is_null()) return Error();
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return Error();
  }
  if (v.is_number_integer()) return Errorf("json: number %d overflows uint64", v.get<int64_t>());
  return TypeError(v, "uint64");
}

}  // namespace hm::json

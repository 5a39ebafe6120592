#include "base/json_value_writer.h"

namespace hm::json {

void WriteValue(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      w.BeginObject();
      for (const auto& [key, item] : v.items()) {
        w.Key(key);
        WriteValue(w, item);
      }
      w.EndObject();
      break;
    case Value::value_t::array:
      w.BeginArray();
      for (const auto& item : v) WriteValue(w, item);
      w.EndArray();
      break;
    case Value::value_t::string:
      w.String(v.get_ref<const std::string&>());
      break;
    case Value::value_t::boolean:
      w.Bool(v.get<bool>());
      break;
    case Value::value_t::number_integer:
      w.Int(v.get<int64_t>());
      break;
    case Value::value_t::number_unsigned:
      w.Uint(v.get<uint64_t>());
      break;
    case Value::value_t::number_float:
      w.Double(v.get<double>());
      break;
    default:
      w.Null();
  }
}

}  // namespace hm::json

// Writing a parsed JSON value (json::Value) through the streaming writer, so
// that it gets the writer's indentation and escaping. Object keys come out in
// ascending byte order, as the value keeps them.
#pragma once

#include "base/json.h"

namespace hm::json {

void WriteValue(Writer& w, const Value& v);

}  // namespace hm::json

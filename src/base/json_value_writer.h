// Writing a parsed JSON value (json::Value) through the streaming writer, so
// that it gets the writer's indentation and escaping (object keys come out in
// ascending byte order, as the value keeps them), and measuring its depth.
#pragma once

#include "base/json.h"

namespace hm::json {

void WriteValue(Writer& w, const Value& v);

// True when containers nest more than `limit` levels deep in v (v itself, an
// object or array, is level 1). Walks without recursion, so any parsed value
// may be checked before it is copied or written.
bool NestedDeeperThan(const Value& v, int limit);

}  // namespace hm::json

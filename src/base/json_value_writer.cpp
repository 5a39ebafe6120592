#include "base/json_value_writer.h"

#include <utility>
#include <vector>

namespace hm::json {
namespace {

// Writes a scalar, or opens a container and returns true.
bool open(Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      w.BeginObject();
      return true;
    case Value::value_t::array:
      w.BeginArray();
      return true;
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
  return false;
}

}  // namespace

// With a stack of its own rather than recursion: however deep the value
// nests, writing it cannot run out of the thread's stack.
void WriteValue(Writer& w, const Value& v) {
  struct Open {
    const Value* container;
    Value::const_iterator next;
  };
  std::vector<Open> stack;
  if (open(w, v)) stack.push_back({&v, v.cbegin()});
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.container->cend()) {
      if (top.container->is_object())
        w.EndObject();
      else
        w.EndArray();
      stack.pop_back();
      continue;
    }
    auto item = top.next++;
    if (top.container->is_object()) w.Key(item.key());
    if (open(w, *item)) stack.push_back({&*item, item->cbegin()});
  }
}

bool NestedDeeperThan(const Value& v, int limit) {
  std::vector<std::pair<const Value*, int>> pending = {{&v, 1}};
  while (!pending.empty()) {
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth > limit) return true;
    for (const Value& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace hm::json

/*
 * Finds a bound operation by name and runs its handler, or answers ErrUnknownOperation, wrapped
 * with the name, when nothing is bound.
 */
#include "app/bridge.h"

namespace hm::app {

Result<std::string> Bridge::Call(std::string_view name, const json::Value& args) const {
  auto it = ops_.find(name);
  if (it == ops_.end()) return Errorf("%s: %w", name, ErrUnknownOperation);
  return it->second(args);
}

std::vector<std::string> Bridge::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, _] : ops_) names.push_back(name);
  return names;
}

}  // namespace hm::app

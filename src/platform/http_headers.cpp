#include "base/strings.h"
#include "platform/http.h"

namespace hm::platform {

void HTTPHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::Set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
  Add(std::move(name), std::move(value));
}

std::string HTTPHeaders::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (EqualFold(n, name)) return v;
  return "";
}

bool HTTPHeaders::Has(std::string_view name) const {
  for (const auto& f : fields_)
    if (EqualFold(f.first, name)) return true;
  return false;
}

}  // namespace hm::platform

// Host name resolution with cancellation: the system resolver runs on a helper
// thread while the caller waits on its Context.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

// The addresses of host as text ("192.0.2.1", "2001:db8::1"). Fails with the
// context's error when ctx ends first.
Result<std::vector<std::string>> LookupHost(const Context& ctx, std::string_view host);

}  // namespace hm::platform

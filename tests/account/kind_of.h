// Test helper: an account failure's kind by its wire name.
#pragma once

#include <string>

#include "account/error.h"

namespace hm::account {

// "(ok)" for a success, "(none)" when the failure is not an account failure.
inline std::string KindOf(const hm::Error& err) {
  const AccountError* e = As<AccountError>(err);
  return e ? std::string(WireName(e->Kind)) : "(none)";
}
template <class T>
std::string KindOf(const Result<T>& r) {
  return r.has_value() ? "(ok)" : KindOf(r.error());
}

}  // namespace hm::account

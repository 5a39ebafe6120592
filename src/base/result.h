// Result<T>: a value or an Error. Functions that only succeed or fail return a
// plain Error (absent on success). TRY(expr) unwraps either, returning the
// failure from the enclosing function.
#pragma once

#include <cassert>
#include <expected>
#include <utility>

#include "base/error.h"

namespace hm {

// Stands in for the absent error where a failure was built from one: a bug in
// the caller, never a success.
Error ErrFailureWithoutError();

namespace detail {
// A failure needs an error. Debug builds stop here; release builds keep it a
// failure with ErrFailureWithoutError() in place of the absent error.
inline Error PresentError(Error err) {
  assert(err && "Result built from the absent error");
  return err ? std::move(err) : ErrFailureWithoutError();
}
}  // namespace detail

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result(const Result&) = default;
  Result(Result&&) noexcept = default;
  Result& operator=(const Result&) = default;
  Result& operator=(Result&&) noexcept = default;
  // A failure converts implicitly, so `return err;` and `return Errorf(...);` work.
  Result(Error err) : Base(std::unexpect, detail::PresentError(std::move(err))) {}
  Result(std::unexpected<Error> u)
      : Base(std::unexpect, detail::PresentError(std::move(u).error())) {}

  // The error, or the absent error on success.
  Error err() const { return this->has_value() ? Error() : this->error(); }
};

template <>
class [[nodiscard]] Result<void> : public std::expected<void, Error> {
  using Base = std::expected<void, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(Error err) : Base() {
    if (err) static_cast<Base&>(*this) = Base(std::unexpect, std::move(err));
  }
  Error err() const { return this->has_value() ? Error() : this->error(); }
};

template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  PrintTo(r.err(), os, r.has_value());
}

namespace detail {
inline bool TryFailed(const Error& e) {
  return static_cast<bool>(e);
}
template <class T>
bool TryFailed(const Result<T>& r) {
  return !r.has_value();
}
inline Error TryError(Error&& e) {
  return std::move(e);
}
template <class T>
Error TryError(Result<T>&& r) {
  return std::move(r).error();
}
inline void TryValue(Error&&) {}
inline void TryValue(Result<void>&&) {}
template <class T>
T TryValue(Result<T>&& r) {
  return std::move(*r);
}
}  // namespace detail

}  // namespace hm

// Evaluates to the value of a Result (nothing for an Error or Result<void>);
// on failure returns the error from the enclosing function.
#define TRY(...)                                                \
  ({                                                            \
    auto hm_try_result_ = (__VA_ARGS__);                        \
    if (::hm::detail::TryFailed(hm_try_result_))                \
      return ::hm::detail::TryError(std::move(hm_try_result_)); \
    ::hm::detail::TryValue(std::move(hm_try_result_));          \
  })

// gmock matchers for Error and Result<T>, so that a failed expectation prints
// the whole chain of the error it got, outermost first, instead of "false":
//   EXPECT_THAT(err, ErrorIs(ErrNotExist));
//   EXPECT_THAT(result, ErrorIs(Canceled));   // a Result holding a value fails
//   EXPECT_THAT(result, Succeeded());
#pragma once

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace hm::testsupport {

// The messages of err and of every error it wraps, outermost first.
inline std::string ErrorChain(const Error& err) {
  if (!err) return "which is no error";
  std::string out = "whose chain is, outermost first:";
  for (Error e = err; e; e = e.Unwrap()) out += "\n    " + e.message();
  return out;
}

namespace detail {

inline Error errorOf(const Error& err) {
  return err;
}

template <class T>
Error errorOf(const Result<T>& r) {
  return r.err();
}

class ErrorIsMatcher {
 public:
  explicit ErrorIsMatcher(Error target) : target_(std::move(target)) {}

  template <class Got>
  bool MatchAndExplain(const Got& got, ::testing::MatchResultListener* listener) const {
    Error err = errorOf(got);
    *listener << ErrorChain(err);
    return Is(err, target_);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is or wraps the error \"" << target_.message() << "\"";
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "neither is nor wraps the error \"" << target_.message() << "\"";
  }

 private:
  Error target_;
};

class SucceededMatcher {
 public:
  template <class Got>
  bool MatchAndExplain(const Got& got, ::testing::MatchResultListener* listener) const {
    Error err = errorOf(got);
    if (err) *listener << ErrorChain(err);
    return !err;
  }
  void DescribeTo(std::ostream* os) const { *os << "succeeded"; }
  void DescribeNegationTo(std::ostream* os) const { *os << "failed"; }
};

}  // namespace detail

// An Error, or the error of a Result, that is `target` or wraps it (Is).
inline ::testing::PolymorphicMatcher<detail::ErrorIsMatcher> ErrorIs(Error target) {
  return ::testing::MakePolymorphicMatcher(detail::ErrorIsMatcher(std::move(target)));
}

// The absent Error, or a Result holding a value.
inline ::testing::PolymorphicMatcher<detail::SucceededMatcher> Succeeded() {
  return ::testing::MakePolymorphicMatcher(detail::SucceededMatcher());
}

}  // namespace hm::testsupport

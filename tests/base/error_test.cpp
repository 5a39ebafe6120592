/*
 * Pins how errors are matched, unwrapped and passed on. Chains are built with Errorf's %w or a
 * type's own Unwrap, and Is and As search them by identity, by hook or by type. The Result tests
 * run small functions through TRY, which returns a failure from the enclosing function and
 * otherwise yields the value, and check that a failure is never left without an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"

namespace hm {
namespace {

const Error ErrSentinel = NewError("sentinel");
const Error ErrOther = NewError("sentinel");  // same text, other identity

struct CodeError {
  int code;
  std::string Error() const { return "code " + std::to_string(code); }
};

// A typed error with its own Unwrap and an Is hook that claims ErrOther.
struct HookError {
  // Qualified because the member function Error() hides the type's name inside this struct.
  hm::Error inner;
  std::string Error() const { return "hook: " + inner.message(); }
  hm::Error Unwrap() const { return inner; }
  bool Is(const hm::Error& target) const { return target == ErrOther; }
};

TEST(Error, SentinelsCompareByIdentityThroughWrapping) {
  Error wrapped = Errorf("outer: %w", Errorf("middle %s: %w", "x", ErrSentinel));
  EXPECT_EQ(wrapped.message(), "outer: middle x: sentinel");
  EXPECT_TRUE(Is(wrapped, ErrSentinel));
  EXPECT_FALSE(Is(wrapped, ErrOther));
  EXPECT_EQ(wrapped.Unwrap().Unwrap(), ErrSentinel);
  // %v prints the message but does not wrap.
  EXPECT_FALSE(Is(Errorf("outer: %v", ErrSentinel), ErrSentinel));
}

TEST(Error, AbsentErrorIsSuccess) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(ErrSentinel, Error()));
  EXPECT_EQ(Sprintf("%v", none), "<nil>");
}

TEST(Error, AsFindsTypedErrorsAndHooksApply) {
  Error typed = MakeError(CodeError{7});
  // The chain runs from "a:" to HookError to "b:" to CodeError, so As reaches the code only if
  // HookError's Unwrap is followed.
  Error chain = Errorf("a: %w", MakeError(HookError{Errorf("b: %w", typed)}));
  ASSERT_NE(As<CodeError>(chain), nullptr);
  EXPECT_EQ(As<CodeError>(chain)->code, 7);
  EXPECT_EQ(As<HookError>(Error(ErrSentinel)), nullptr);
  EXPECT_EQ(chain.message(), "a: hook: b: code 7");
  // No link of the chain is ErrOther itself; HookError::Is answers for it.
  EXPECT_TRUE(Is(chain, ErrOther));  // through the hook
  EXPECT_FALSE(Is(chain, ErrSentinel));
}

Result<int> Half(int v) {
  if (v % 2 != 0) return Errorf("odd: %d", v);
  return v / 2;
}
Error Check(bool ok) {
  return ok ? Error() : ErrSentinel;
}
// Half(8) gives 4 and then 2. For 6, h is 3 and Check fails with ErrSentinel; for 10, h is 5 and
// the second Half fails with "odd: 5"; 3 already fails in the first.
Result<int> Quarter(int v) {
  int h = TRY(Half(v));
  TRY(Check(h != 3));
  return TRY(Half(h));
}
Result<void> Nothing(bool ok) {
  TRY(Check(ok));
  return {};
}

TEST(Result, TryPropagatesFailures) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).error(), ErrSentinel);
  EXPECT_EQ(Quarter(10).error().message(), "odd: 5");
  EXPECT_EQ(Quarter(3).err().message(), "odd: 3");
  // err() may also be called on a success, where it gives the absent error.
  EXPECT_FALSE(Quarter(8).err());
  EXPECT_TRUE(Nothing(true).has_value());
  EXPECT_EQ(Nothing(false).error(), ErrSentinel);
}

// A failure built from the absent error must stay a failure (and carry an
// error), or TRY would turn it into success in a function returning Error.
Result<int> FromAbsent() {
  return Error();
}
Error ForwardAbsent() {
  TRY(FromAbsent());
  return Error();
}

TEST(Result, AFailureAlwaysCarriesAnError) {
#ifdef NDEBUG
  struct Case {
    const char* name;
    Result<int> result;
  };
  Case cases[] = {
      {"from Error()", Error()},
      {"from unexpected", std::unexpected<Error>(Error())},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_TRUE(c.result.err());
    EXPECT_TRUE(Is(c.result.error(), ErrFailureWithoutError()));
  }
  Error forwarded = ForwardAbsent();
  EXPECT_TRUE(Is(forwarded, ErrFailureWithoutError()));
#else
  // Without NDEBUG, building such a failure ends the process, so the death message is checked
  // instead of the substitute error.
  EXPECT_DEATH(FromAbsent().err().ignore(), "absent error");
#endif
}

}  // namespace
}  // namespace hm

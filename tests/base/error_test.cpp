#include "base/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"
#include "support/error_matchers.h"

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

// What a failed expectation says: the wanted error, and the whole chain of
// the one it got, where EXPECT_TRUE(Is(...)) said only "false".
TEST(ErrorMatchers, SayWhatWasWantedAndTheWholeChainGot) {
  using ::testing::Matcher;
  using testsupport::ErrorIs;
  using testsupport::Succeeded;
  Error chain = Errorf("clientsync: %w", Errorf("Data/a.dll: %w", ErrSentinel));
  Result<int> failed = chain;
  Result<int> value = 4;
  struct Case {
    const char* name;
    bool matches;
    std::string explanation;
  };
  auto check = [](auto matcher, const auto& got, const Case& c) {
    SCOPED_TRACE(c.name);
    ::testing::StringMatchResultListener listener;
    EXPECT_EQ(matcher.MatchAndExplain(got, &listener), c.matches);
    EXPECT_EQ(listener.str(), c.explanation);
  };
  const std::string chainText =
      "whose chain is, outermost first:\n    clientsync: Data/a.dll: sentinel\n"
      "    Data/a.dll: sentinel\n    sentinel";
  check(Matcher<const Error&>(ErrorIs(ErrSentinel)), chain, {"wrapped twice", true, chainText});
  check(Matcher<const Error&>(ErrorIs(ErrOther)), chain,
        {"same text, other identity", false, chainText});
  check(Matcher<const Error&>(ErrorIs(ErrSentinel)), Error(),
        {"no error", false, "which is no error"});
  check(Matcher<const Result<int>&>(ErrorIs(ErrSentinel)), failed,
        {"a failed result", true, chainText});
  check(Matcher<const Result<int>&>(ErrorIs(ErrSentinel)), value,
        {"a value", false, "which is no error"});
  check(Matcher<const Result<int>&>(Succeeded()), value, {"succeeded", true, ""});
  check(Matcher<const Result<int>&>(Succeeded()), failed, {"failed", false, chainText});
  check(Matcher<const Error&>(Succeeded()), Error(), {"the absent error", true, ""});

  EXPECT_EQ(::testing::DescribeMatcher<const Error&>(ErrorIs(ErrSentinel)),
            "is or wraps the error \"sentinel\"");
  EXPECT_EQ(::testing::DescribeMatcher<const Error&>(ErrorIs(ErrSentinel), true),
            "neither is nor wraps the error \"sentinel\"");
  EXPECT_EQ(::testing::PrintToString(chain), "error \"clientsync: Data/a.dll: sentinel\"");
  EXPECT_EQ(::testing::PrintToString(value), "a value");
}

}  // namespace
}  // namespace hm

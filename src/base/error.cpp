/*
 * Makes the text and wrapping nodes behind Error and walks their chain of causes to answer Is.
 * Copies of an Error share one node, and that node's address is the identity Is compares first,
 * before it asks the node's own hook.
 */
#include "base/error.h"

#include <ostream>

#include "base/result.h"

namespace hm {
namespace {

struct TextNode final : detail::ErrorNode {
  explicit TextNode(std::string t) : text(std::move(t)) {}
  std::string message() const override { return text; }
  std::string text;
};

struct WrapNode final : detail::ErrorNode {
  WrapNode(std::string t, Error c) : text(std::move(t)), wrapped(std::move(c)) {}
  std::string message() const override { return text; }
  std::shared_ptr<const ErrorNode> cause() const override { return wrapped.shared(); }
  std::string text;
  Error wrapped;
};

}  // namespace

Error NewError(std::string text) {
  return Error(std::make_shared<const TextNode>(std::move(text)));
}

Error WrapError(std::string text, Error cause) {
  return Error(std::make_shared<const WrapNode>(std::move(text), std::move(cause)));
}

Error ErrFailureWithoutError() {
  // Kept static so that all calls return the same identity; a fresh NewError each time would never
  // match an earlier one.
  static const Error err = NewError("internal error: a failure without an error");
  return err;
}

bool Is(const Error& err, const Error& target) {
  // An absent target has no node to find, so it matches only an absent err.
  if (!target) return !err;
  for (auto n = err.shared(); n != nullptr; n = n->cause()) {
    if (n.get() == target.node() || n->is(target.node())) return true;
  }
  return false;
}

void PrintTo(const Error& err, std::ostream* os, bool isValue) {
  if (isValue) {
    *os << "a value";
  } else if (err) {
    *os << "error \"" << err.message() << '"';
  } else {
    *os << "no error";
  }
}

}  // namespace hm

// Errors as values: a cheap handle on an immutable node with a text, an optional
// wrapped cause and a type. Sentinels compare by identity; typed errors are found
// with As<T> through any number of wrappings.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace hm {

class Error;

namespace detail {

struct ErrorNode {
  virtual ~ErrorNode() = default;
  virtual std::string message() const = 0;
  // Custom identity test: true when this node should count as `target`.
  virtual bool is(const ErrorNode* /*target*/) const { return false; }
  // The typed payload of the node when it holds a value of `type`.
  virtual const void* as(const std::type_info& /*type*/) const { return nullptr; }
  // The wrapped cause, if any.
  virtual std::shared_ptr<const ErrorNode> cause() const { return nullptr; }
};

}  // namespace detail

// The absent error (default-constructed) means success.
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const detail::ErrorNode> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const Error& other) const { return node_ == other.node_; }

  // The error's text; empty for the absent error.
  std::string message() const { return node_ ? node_->message() : std::string(); }
  // The wrapped cause, or the absent error.
  Error Unwrap() const { return node_ ? Error(node_->cause()) : Error(); }

  const detail::ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const detail::ErrorNode>& shared() const { return node_; }

  // Explicitly drop an error whose outcome does not matter.
  void ignore() const {}

 private:
  std::shared_ptr<const detail::ErrorNode> node_;
};

// A new error with a fixed text. Each call makes a distinct identity, so
// sentinels are declared once: `inline const Error ErrX = NewError("...");`.
Error NewError(std::string text);

// Wraps `cause` under `text` (the text is used as the whole message).
Error WrapError(std::string text, Error cause);

// True when err, or any error it wraps, is target (by identity) or claims to be
// through its custom Is hook.
bool Is(const Error& err, const Error& target);

namespace detail {

template <class T>
concept HasUnwrap = requires(const T& t) {
  { t.Unwrap() } -> std::same_as<Error>;
};
template <class T>
concept HasIs = requires(const T& t, const Error& e) {
  { t.Is(e) } -> std::same_as<bool>;
};

template <class T>
struct TypedNode final : ErrorNode {
  explicit TypedNode(T v) : value(std::move(v)) {}
  std::string message() const override { return value.Error(); }
  std::shared_ptr<const ErrorNode> cause() const override {
    if constexpr (HasUnwrap<T>) {
      return value.Unwrap().shared();
    } else {
      return nullptr;
    }
  }
  bool is(const ErrorNode* target) const override;
  const void* as(const std::type_info& type) const override {
    return type == typeid(T) ? &value : nullptr;
  }
  T value;
};

}  // namespace detail

// Makes an error of a typed record. T provides `std::string Error() const` and
// optionally `Error Unwrap() const` and `bool Is(const Error&) const`.
template <class T>
Error MakeError(T value) {
  return Error(std::make_shared<const detail::TypedNode<T>>(std::move(value)));
}

// The first error in the chain holding a T, or null.
template <class T>
const T* As(const Error& err) {
  // The returned pointer lives in a node that `err` keeps alive.
  for (auto n = err.shared(); n != nullptr; n = n->cause()) {
    if (const void* p = n->as(typeid(T))) return static_cast<const T*>(p);
  }
  return nullptr;
}

namespace detail {
template <class T>
bool TypedNode<T>::is(const ErrorNode* target) const {
  if constexpr (HasIs<T>) {
    // Wrap the raw target without owning it: the caller keeps it alive.
    return value.Is(
        Error(std::shared_ptr<const ErrorNode>(std::shared_ptr<const ErrorNode>(), target)));
  } else {
    return false;
  }
}
}  // namespace detail

// How a test's failure message prints an error (gtest finds it by its
// argument). It lives beside Error so that every file that prints one sees
// the same printer; isValue prints a result that holds a value.
void PrintTo(const Error& err, std::ostream* os, bool isValue = false);

}  // namespace hm

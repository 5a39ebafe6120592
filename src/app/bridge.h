// The page's bridge: bound operations by name, each taking positional JSON
// arguments and answering one JSON text, and the names of the events the
// backend pushes. Shells look operations up here; App's are bound in bound.cpp.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/format.h"
#include "base/json.h"

namespace hm::app {

inline constexpr const char* kEventState = "launcher:state";
inline constexpr const char* kEventProgress = "launcher:progress";
inline constexpr const char* kEventError = "launcher:error";
inline constexpr const char* kEventLaunched = "launcher:launched";
inline constexpr const char* kEventNeedsGameFolder = "launcher:needs-game-folder";
inline constexpr const char* kEventUnsupportedVersion = "launcher:unsupported-version";
inline constexpr const char* kEventNeedsSKSE = "launcher:needs-skse";
inline constexpr const char* kEventServerStatus = "launcher:server-status";
inline constexpr const char* kEventCloseRequested = "launcher:close-requested";

inline const Error ErrUnknownOperation = NewError("unknown operation");

class Bridge {
 public:
  // Answers the call's JSON text ("null" for an operation without a result);
  // an error only for a call that could not be made (bad arguments).
  using Handler = std::function<Result<std::string>(const json::Value& args)>;

  void Bind(std::string name, Handler handler) { ops_[std::move(name)] = std::move(handler); }

  // Calls the operation with the positional arguments (a JSON array).
  Result<std::string> Call(std::string_view name, const json::Value& args) const;

  // The bound operation names, sorted.
  std::vector<std::string> Names() const;

  // Binds fn, a callable taking the operation's typed arguments in order; its
  // result is encoded as JSON (void answers null).
  template <class... A, class F>
  void BindTyped(std::string name, F fn) {
    Bind(name, [name, fn = std::move(fn)](const json::Value& args) -> Result<std::string> {
      std::tuple<std::decay_t<A>...> typed;
      if (Error err = decodeArgs(name, args, typed, std::index_sequence_for<A...>{})) return err;
      using R = decltype(std::apply(fn, typed));
      if constexpr (std::is_void_v<R>) {
        std::apply(fn, typed);
        return std::string("null");
      } else {
        return json::Encode(std::apply(fn, typed));
      }
    });
  }

 private:
  template <class Tuple, size_t... I>
  static Error decodeArgs(const std::string& name, const json::Value& args, Tuple& typed,
                          std::index_sequence<I...>) {
    constexpr size_t want = sizeof...(I);
    size_t got = args.is_array() ? args.size() : 0;
    if (!args.is_array() && !args.is_null()) return Errorf("%s: arguments must be an array", name);
    if (got != want) return Errorf("%s: wants %d arguments, got %d", name, want, got);
    Error err;
    ((err = err ? err : decodeArg(name, I, args[I], std::get<I>(typed))), ...);
    return err;
  }
  template <class T>
  static Error decodeArg(const std::string& name, size_t i, const json::Value& v, T& out) {
    if (Error err = json::DecodeValue(v, out))
      return Errorf("%s: argument %d: %w", name, i + 1, err);
    return Error();
  }

  std::map<std::string, Handler, std::less<>> ops_;
};

class App;

// Binds every exported operation of app, each under its panic guard.
void BindApp(Bridge& bridge, App& app);

}  // namespace hm::app

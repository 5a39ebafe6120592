/*
 * Turns a host name into a list of distinct numeric address texts. The blocking lookup leaves its
 * outcome in a heap-allocated Lookup that the caller and the helper thread both hold, and the
 * mutex in it guards the flag and the result.
 */
#include "platform/dns.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/winsock.h"
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "platform/background.h"

namespace hm::platform {
namespace {

struct Lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  // The result means something only once this is true; until then it is an empty list.
  bool done = false;
  Result<std::vector<std::string>> result = std::vector<std::string>{};
};

Result<std::vector<std::string>> resolve(const std::string& host) {
#ifdef _WIN32
  StartWinsock();
#endif
  addrinfo hints{};
  // Naming one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
#ifdef _WIN32
    return Errorf("lookup %s: error %d", host, rc);
#else
    return Errorf("lookup %s: %s", host, gai_strerror(rc));
#endif
  }
  std::vector<std::string> out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    char text[NI_MAXHOST];
    // An address that cannot be written as text is skipped; if none is left, the lookup fails
    // below.
    if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr,
                    0, NI_NUMERICHOST) != 0)
      continue;
    bool seen = false;
    for (const auto& s : out) seen = seen || s == text;
    if (!seen) out.emplace_back(text);
  }
  freeaddrinfo(list);
  if (out.empty()) return Errorf("lookup %s: no addresses", host);
  return out;
}

}  // namespace

Result<std::vector<std::string>> LookupHost(const Context& ctx, std::string_view host) {
  if (Error err = ctx.Err()) return err;
  // The resolver cannot be interrupted; a cancelled caller leaves it to finish
  // on its own thread, which owns its share of the state.
  auto state = std::make_shared<Lookup>();
  // The name is copied because the caller's view may be gone when the thread still runs.
  Error started = RunInBackground([state, name = std::string(host)] {
    auto r = resolve(name);
    std::lock_guard lk(state->mu);
    state->result = std::move(r);
    state->done = true;
    state->cv.notify_all();
  });
  if (started) return Errorf("lookup %s: %w", host, started);
  std::unique_lock lk(state->mu);
  if (Error err = Wait(ctx, lk, state->cv, [&] { return state->done; })) return err;
  return state->result;
}

}  // namespace hm::platform

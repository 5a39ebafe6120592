// Why a transfer failed, in words a player can act on. Run only after a
// failure: a few cheap probes of the host the transfer went to (a look-up, a
// connection per address family, the server's clock over an unverified
// request), bounded to a couple of seconds and ended with the caller's
// context.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/http.h"
#include "platform/socket.h"

namespace hm::netdiag {

enum class Cause {
  NameNotResolved,
  Refused,
  NoAnswer,
  OnlyIPv4,
  OnlyIPv6,
  ClockBehind,
  ClockAhead,
  CertificateDates,  // the certificate is out of its dates; the clock looks right or is unknown
  Intercepted,       // the certificate's issuer is unknown here
  ProxyAuth,
};

// What the probes of one host found.
struct Probes {
  std::string host;
  uint16_t port = 0;
  std::vector<std::string> addresses;  // empty when the look-up failed
  std::string lookupError;
  struct Family {
    std::string address;  // the first of the family; empty when the host has none
    std::optional<platform::ConnectOutcome> outcome;
  };
  Family ipv4, ipv6;
  // What an unverified request read: the server's clock minus this PC's
  // (from its Date), and whether its certificate holds at this PC's time.
  bool tlsAnswered = false;
  std::optional<std::chrono::seconds> clockOffset;
  std::optional<bool> certInDate;
};

struct Diagnosis {
  Cause cause;
  std::string hint;    // one sentence for the player
  std::string detail;  // the technical account, for the log (no query strings)
};

// The diagnosis of err when it is, or wraps, a failed transfer, after the
// probes that cause calls for; nothing for any other error or when the probes
// name no likely cause.
std::optional<Diagnosis> Diagnose(const Context& ctx, const Error& err);

// err with its diagnosis attached (a DiagnosedError around it), or err as it
// is. Cancellation is never diagnosed.
Error WithDiagnosis(const Context& ctx, Error err);

// A failure with the diagnosis of its cause; reads exactly as the failure.
struct DiagnosedError {
  Diagnosis diagnosis;
  hm::Error err;
  std::string Error() const { return err.message(); }
  hm::Error Unwrap() const { return err; }
};

// The hint of the first diagnosis in err's chain, or "".
std::string HintOf(const Error& err);

// The probes of a URL's host without a failure to start from: the look-up,
// a connection per family, and the clock when the URL is https.
Probes ProbeURL(const Context& ctx, std::string_view url);

// One service as the support bundle checks it: a request to its URL, the
// diagnosis when that fails, and the probes of its host.
struct Check {
  std::string url;  // without its query
  int status = 0;   // 0 when no answer came
  std::string error;
  std::optional<Diagnosis> diagnosis;
  Probes probes;
};
Check CheckURL(const Context& ctx, std::string_view url);

// The cause's name in a report ("name-not-resolved", "clock-behind").
std::string_view CauseName(Cause cause);
// The outcome's name in a report ("connected", "refused").
std::string_view OutcomeName(platform::ConnectOutcome outcome);

// How long the probes of one diagnosis may take in all.
inline constexpr Duration kBudget = std::chrono::seconds(2);

// The words of the sentences, for tests: "3 days", "1 hour", "12 minutes".
std::string Amount(std::chrono::seconds d);

}  // namespace hm::netdiag

// The probes, for the diagnosis and the bundle's check.
#pragma once

#include <optional>
#include <string>

#include "netdiag/netdiag.h"

namespace hm::netdiag {

// Where a URL leads: its host, its port, and the URL without query or fragment.
struct Target {
  std::string host;
  uint16_t port = 0;
  std::string url;
};
std::optional<Target> TargetOf(std::string_view url);

// The look-up of p.host, then a connection to p.port per address family.
void ProbeConnections(const Context& ctx, Probes& p);
// The server's clock against this PC's, from the Date of url.
void ProbeClock(const Context& ctx, Probes& p, const std::string& url);

// What the probes say of a failed connection or a refused certificate, after
// the transport saw `seen`; nothing when they name no likely cause.
std::optional<Cause> CauseOfConnections(const Probes& p, platform::TransportCause seen);
std::optional<Cause> CauseOfCertificate(const Probes& p, platform::TransportCause seen);

}  // namespace hm::netdiag

// The probes: a look-up, one connection per address family, and the server's
// Date over a request that does not check the certificate.
#include <cstdlib>

#include "base/strings.h"
#include "base/tasks.h"
#include "base/timeutil.h"
#include "base/url.h"
#include "netdiag/internal.h"
#include "platform/dns.h"

namespace hm::netdiag {
namespace {

using namespace std::chrono_literals;

// Applies to each family's connection. It is well under kBudget, which the look-up before it also
// draws on.
constexpr std::chrono::milliseconds kConnectTimeout{700};

// Works on bare addresses only: a colon never occurs in a dotted IPv4 address, but "host:port"
// would be mistaken for IPv6.
bool isIPv6(std::string_view address) {
  return address.find(':') != std::string_view::npos;
}

// A family without an address keeps its empty outcome, which the diagnosis reads as not tried
// rather than as a failure.
void probeFamily(const Context& ctx, Probes::Family& f, uint16_t port) {
  if (f.address.empty()) return;
  f.outcome = platform::ProbeConnect(ctx, f.address, port, kConnectTimeout);
}

}  // namespace

std::optional<Target> TargetOf(std::string_view url) {
  auto u = ParseURL(url);
  if (!u || u->Hostname().empty()) return std::nullopt;
  Target t{u->Hostname(), u->scheme == "https" ? uint16_t{443} : uint16_t{80},
           u->scheme + "://" + u->host + (u->path.empty() ? "/" : u->path)};
  std::string_view host = u->host;
  // The last colon starts a port only when no "]" follows it: "[::1]:8080" gives 8080, while in
  // "[::1]" the colon belongs to the address and the scheme's port stays.
  if (size_t colon = host.rfind(':');
      colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    int port = std::atoi(std::string(host.substr(colon + 1)).c_str());
    // atoi gives 0 for text that is no number, so an empty, unreadable or out-of-range port also
    // leaves the scheme's default.
    if (port > 0 && port < 65536) t.port = static_cast<uint16_t>(port);
  }
  return t;
}

void ProbeConnections(const Context& ctx, Probes& p) {
  auto found = platform::LookupHost(ctx, p.host);
  if (!found) {
    p.lookupError = found.error().message();
    return;
  }
  p.addresses = *found;
  for (const std::string& a : p.addresses) {
    Probes::Family& f = isIPv6(a) ? p.ipv6 : p.ipv4;
    if (f.address.empty()) f.address = a;
  }
  // Both families at once: a silent one costs its time-out only once.
  TaskGroup both;
  // When the task cannot be started, the IPv6 probe runs here instead. Each probe writes only its
  // own Family, so they need no lock, but Wait must come before the return because the task refers
  // to p.
  if (both.Go([&] { probeFamily(ctx, p.ipv6, p.port); })) probeFamily(ctx, p.ipv6, p.port);
  probeFamily(ctx, p.ipv4, p.port);
  both.Wait();
}

void ProbeClock(const Context& ctx, Probes& p, const std::string& url) {
  platform::HTTPRequest req;
  req.url = url;
  // This runs after a certificate was refused; a checked request would be refused again and its
  // Date never read. Redirects are not followed, so the clock and certificate are those of the
  // host asked.
  req.insecure = true;
  req.followRedirects = false;
  req.maxBody = 1;  // the head is what counts
  auto resp = platform::Do(ctx, req);
  if (!resp) return;
  p.tlsAnswered = true;
  int64_t now = NowUnixMilli() / 1000;
  // Zero stands for a date that was not reported; certInDate then stays empty, meaning unknown
  // rather than invalid.
  if (resp->certNotBefore != 0 && resp->certNotAfter != 0)
    p.certInDate = resp->certNotBefore <= now && now <= resp->certNotAfter;
  if (auto server = ParseHTTPTime(resp->headers.Get("Date")))
    p.clockOffset = std::chrono::seconds(server->seconds - now);
}

Check CheckURL(const Context& ctx, std::string_view url) {
  Check c;
  auto t = TargetOf(url);
  c.url = t ? t->url : std::string(url);
  platform::HTTPRequest req;
  req.url = c.url;
  req.maxBody = 1;  // whether it answers is what counts
  // This budget covers the request alone. Diagnose and ProbeURL each start their own from ctx, so
  // a failing check can take about three budgets in all.
  auto [asked, cancel] = WithTimeout(ctx, kBudget);
  auto resp = platform::Do(asked, req);
  cancel();
  c.status = resp ? resp->status : 0;
  if (!resp) {
    c.error = resp.error().message();
    c.diagnosis = Diagnose(ctx, resp.error());
  }
  c.probes = ProbeURL(ctx, c.url);
  return c;
}

Probes ProbeURL(const Context& parent, std::string_view url) {
  auto [ctx, cancel] = WithTimeout(parent, kBudget);
  Probes p;
  auto t = TargetOf(url);
  if (!t) {
    p.lookupError = "not a URL";
    cancel();
    return p;
  }
  p.host = t->host;
  p.port = t->port;
  ProbeConnections(ctx, p);
  // The clock needs a working connection; without one the request would only use up the rest of
  // the budget.
  if (HasPrefix(t->url, "https://") && (p.ipv4.outcome == platform::ConnectOutcome::Connected ||
                                        p.ipv6.outcome == platform::ConnectOutcome::Connected))
    ProbeClock(ctx, p, t->url);
  cancel();
  return p;
}

}  // namespace hm::netdiag

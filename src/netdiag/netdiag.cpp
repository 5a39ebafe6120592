// From a failed transfer to one sentence: the transport's cause, confirmed or
// sharpened by the probes it calls for.
#include "netdiag/netdiag.h"

#include "base/format.h"
#include "base/strings.h"
#include "netdiag/internal.h"
#include "platform/sysinfo.h"

namespace hm::netdiag {
namespace {

using namespace std::chrono_literals;
using platform::ConnectOutcome;
using platform::TransportCause;

// A clock off by less is taken as right (the Date header has whole seconds,
// and the request takes its time).
constexpr std::chrono::seconds kClockSlack = 2min;

// Only the two clock causes read `off`; the others can leave it at zero.
std::string sentence(Cause cause, const std::string& host, std::chrono::seconds off = {}) {
  switch (cause) {
    case Cause::NameNotResolved:
      return Sprintf(
          "The name %s could not be found: check your internet connection or DNS settings.", host);
    case Cause::Refused:
      return Sprintf("%s refused the connection: the server may be down; try again later.", host);
    case Cause::NoAnswer:
      return Sprintf(
          "%s did not answer: a firewall may be blocking Hollowmarch; allow it there, or try "
          "again later.",
          host);
    case Cause::OnlyIPv4:
      return Sprintf(
          "Only IPv4 reaches %s from this network: restart your router, or turn off IPv6 in your "
          "network settings, then try again.",
          host);
    case Cause::OnlyIPv6:
      return Sprintf(
          "Only IPv6 reaches %s from this network: restart your router, or ask your internet "
          "provider about IPv4, then try again.",
          host);
    case Cause::ClockBehind:
    case Cause::ClockAhead:
      // The sign is dropped because "behind" or "ahead" already gives the direction, and Amount
      // rounds correctly only from zero upwards: an offset of -7200 s reads "2 hours ahead".
      return Sprintf(
          "Your PC's clock is %s %s: set the date and time automatically in %s, then try again.",
          Amount(off < 0s ? -off : off), cause == Cause::ClockBehind ? "behind" : "ahead",
          platform::ClockSettingsName());
    case Cause::CertificateDates:
      return "The server's certificate isn't valid by your PC's clock: check that its date and "
             "time are right, then try again; if they are, tell the server's admins.";
    case Cause::Intercepted:
      return "Something on this PC (an antivirus or a proxy) is replacing the server's "
             "certificate: turn off its HTTPS scanning for Hollowmarch, or ask its maker how.";
    case Cause::ProxyAuth:
      return "A proxy on this network asks for a password that Hollowmarch can't give: ask "
             "whoever runs the network to let Hollowmarch through, or try another network.";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "";
}

std::string_view outcomeName(const std::optional<ConnectOutcome>& o) {
  return o ? OutcomeName(*o) : "not tried";
}

// An empty outcome equals no ConnectOutcome, so a family that was not tried answers false whatever
// is asked.
bool is(const Probes::Family& f, ConnectOutcome o) {
  return f.outcome == o;
}

// Present, and neither connected nor refused: the network did not carry it.
bool lost(const Probes::Family& f) {
  // The test for presence matters: without it a host that has no IPv6 address would count as lost
  // there, and a working IPv4 connection would be reported as OnlyIPv4.
  return f.outcome && !is(f, ConnectOutcome::Connected) && !is(f, ConnectOutcome::Refused);
}

// The transport's causes that already blame the certificate's dates, so CauseOfCertificate needs
// no certInDate to take that path.
bool isDate(TransportCause c) {
  return c == TransportCause::TLSNotYetValid || c == TransportCause::TLSExpired ||
         c == TransportCause::TLSDateInvalid;
}

}  // namespace

// A refusal is an answer: only a family the network did not carry makes the
// other the only one that works.
std::optional<Cause> CauseOfConnections(const Probes& p, TransportCause seen) {
  // Must come first: without addresses both outcomes are empty, and the last line would call a
  // failed look-up NoAnswer.
  if (p.addresses.empty()) return Cause::NameNotResolved;
  bool v4 = is(p.ipv4, ConnectOutcome::Connected), v6 = is(p.ipv6, ConnectOutcome::Connected);
  // IPv4 connected and IPv6 timed out gives OnlyIPv4; IPv4 connected and IPv6 refused does not,
  // and falls through to the next test.
  if (v4 && lost(p.ipv6)) return Cause::OnlyIPv4;
  if (v6 && lost(p.ipv4)) return Cause::OnlyIPv6;
  // The host can be reached now, so the connection itself explains nothing. Only a transfer that
  // timed out still has a cause, a server that accepts but stays silent; otherwise no cause is
  // named.
  if (v4 || v6)
    return seen == TransportCause::TimedOut ? std::optional(Cause::NoAnswer) : std::nullopt;
  // One refusal outweighs a lost family, because it shows that the host was reached: IPv4 refused
  // with IPv6 unreachable gives Refused.
  if (is(p.ipv4, ConnectOutcome::Refused) || is(p.ipv6, ConnectOutcome::Refused))
    return Cause::Refused;
  return Cause::NoAnswer;
}

// A certificate refused: out of its dates (by a wrong clock, or truly), or
// in them and still refused, which on a public host means someone else's.
std::optional<Cause> CauseOfCertificate(const Probes& p, TransportCause seen) {
  // Comparing the optional with false holds only when a value is present and false; a certificate
  // whose dates could not be read does not count as out of date.
  bool dates = isDate(seen) || p.certInDate == false;
  if (!dates) {
    // The dates are ruled out or unknown here. An unknown issuer is enough by itself; any other
    // refusal needs a certificate known to be in its dates, so TLSOther with no reading names no
    // cause.
    if (seen == TransportCause::TLSUnknownIssuer || p.certInDate == true) return Cause::Intercepted;
    return std::nullopt;
  }
  // The offset is the server's clock minus this PC's, so a positive one means the PC is behind.
  // The limit itself counts: +120 s gives ClockBehind, -120 s ClockAhead, while +90 s or an
  // unknown offset leaves CertificateDates.
  if (p.clockOffset && *p.clockOffset >= kClockSlack) return Cause::ClockBehind;
  if (p.clockOffset && *p.clockOffset <= -kClockSlack) return Cause::ClockAhead;
  return Cause::CertificateDates;
}

namespace {

// `connections` tells whether ProbeConnections ran. Without it, the empty address list of a
// certificate or proxy failure would be written down as a failed look-up.
std::string describe(const platform::TransportError& te, const Probes& p, bool connections) {
  std::string d =
      Sprintf("network: %s:%d: %s", p.host, int64_t{p.port}, platform::CauseName(te.Cause));
  if (connections) {
    if (p.addresses.empty()) {
      d += "; look-up failed: " + p.lookupError;
    } else {
      d += "; addresses " + Join(p.addresses, ", ");
      if (!p.ipv4.address.empty())
        d += Sprintf("; IPv4 %s %s", p.ipv4.address, outcomeName(p.ipv4.outcome));
      if (!p.ipv6.address.empty())
        d += Sprintf("; IPv6 %s %s", p.ipv6.address, outcomeName(p.ipv6.outcome));
    }
  }
  if (p.tlsAnswered) d += "; an unchecked request went through";
  // The condition asks whether the dates were read at all; the value behind it then chooses the
  // words.
  if (p.certInDate)
    d += *p.certInDate ? "; certificate in its dates" : "; certificate out of its dates";
  if (p.clockOffset)
    d += Sprintf("; server clock minus ours %d s", int64_t{p.clockOffset->count()});
  return d;
}

}  // namespace

std::string_view OutcomeName(ConnectOutcome outcome) {
  switch (outcome) {
    case ConnectOutcome::Connected:
      return "connected";
    case ConnectOutcome::Refused:
      return "refused";
    case ConnectOutcome::Unreachable:
      return "unreachable";
    case ConnectOutcome::TimedOut:
      return "no answer";
  }
  return "?";
}

std::string_view CauseName(Cause cause) {
  switch (cause) {
    case Cause::NameNotResolved:
      return "name-not-resolved";
    case Cause::Refused:
      return "refused";
    case Cause::NoAnswer:
      return "no-answer";
    case Cause::OnlyIPv4:
      return "only-ipv4";
    case Cause::OnlyIPv6:
      return "only-ipv6";
    case Cause::ClockBehind:
      return "clock-behind";
    case Cause::ClockAhead:
      return "clock-ahead";
    case Cause::CertificateDates:
      return "certificate-dates";
    case Cause::Intercepted:
      return "intercepted";
    case Cause::ProxyAuth:
      return "proxy-auth";
  }
  return "?";
}

// Takes the largest unit that rounds to at least one, with halves rounded up, so a unit takes over
// from half its length: 40 minutes gives "1 hour", 12 hours "1 day" and 36 hours "2 days". The
// minutes are held at one or more, so 10 seconds reads "1 minute". Expects a duration that is not
// negative.
std::string Amount(std::chrono::seconds d) {
  auto rounded = [&](int64_t unit) { return (d.count() + unit / 2) / unit; };
  auto words = [](int64_t n, const char* one) {
    return Sprintf("%d %s%s", n, one, n == 1 ? "" : "s");
  };
  if (int64_t days = rounded(86400); days >= 1) return words(days, "day");
  if (int64_t hours = rounded(3600); hours >= 1) return words(hours, "hour");
  return words(std::max<int64_t>(1, rounded(60)), "minute");
}

// Finds the transport's error inside err, runs only the probes its cause calls for, and lets
// CauseOfConnections or CauseOfCertificate judge them. An error without a TransportError, or one
// whose URL names no host, gives nothing before any probe is sent.
std::optional<Diagnosis> Diagnose(const Context& parent, const Error& err) {
  const auto* te = As<platform::TransportError>(err);
  if (!te) return std::nullopt;
  auto target = TargetOf(te->URL);
  if (!target) return std::nullopt;
  // The probes share one budget under the caller's context. If only the budget runs out, what they
  // found so far is still judged; the check after cancel() therefore asks the parent and not this
  // context.
  auto [ctx, cancel] = WithTimeout(parent, kBudget);
  Probes p{.host = target->host, .port = target->port};
  std::optional<Cause> cause;
  bool connections = false;
  switch (te->Cause) {
    // The transport's word is final for this cause and for ProxyAuth, so neither costs a probe.
    case TransportCause::NameNotResolved:
      cause = Cause::NameNotResolved;
      break;
    case TransportCause::ProxyAuth:
      cause = Cause::ProxyAuth;
      break;
    case TransportCause::TLSUnknownIssuer:
    case TransportCause::TLSNotYetValid:
    case TransportCause::TLSExpired:
    case TransportCause::TLSDateInvalid:
    case TransportCause::TLSOther:
      ProbeClock(ctx, p, target->url);
      cause = CauseOfCertificate(p, te->Cause);
      break;
    case TransportCause::ConnectionRefused:
    case TransportCause::TimedOut:
    case TransportCause::Other:
      connections = true;
      ProbeConnections(ctx, p);
      cause = CauseOfConnections(p, te->Cause);
      break;
  }
  cancel();
  // A probe cut short by the caller's end says nothing.
  if (parent.Done()) return std::nullopt;
  if (!cause) return std::nullopt;
  // Zero is only a filler for the causes that ignore it: ClockBehind and ClockAhead are chosen
  // only when an offset was measured.
  std::chrono::seconds off = p.clockOffset.value_or(std::chrono::seconds{0});
  return Diagnosis{*cause, sentence(*cause, p.host, off), describe(*te, p, connections)};
}

// Success, cancellation and an error that already carries a diagnosis pass through unchanged, so
// calling this at several levels neither probes twice nor nests the wrappers.
Error WithDiagnosis(const Context& ctx, Error err) {
  if (!err || Is(err, Canceled) || As<DiagnosedError>(err)) return err;
  auto d = Diagnose(ctx, err);
  if (!d) return err;
  return MakeError(DiagnosedError{std::move(*d), err});
}

std::string HintOf(const Error& err) {
  const auto* d = As<DiagnosedError>(err);
  return d ? d->diagnosis.hint : "";
}

}  // namespace hm::netdiag

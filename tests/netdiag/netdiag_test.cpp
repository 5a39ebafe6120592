// Each cause of a failed transfer made real on loopback, natively and under
// Wine (where WinHTTP reports them its own way), and the sentence the
// diagnosis gives for it.
#include "netdiag/netdiag.h"
#include "netdiag/internal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>

#include "base/files.h"
#include "base/format.h"
#include "base/timeutil.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/sysinfo.h"
#include "support/http_server.h"
#include "support/net_faults.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::netdiag {
namespace {

using namespace std::chrono_literals;
using testsupport::HTTPServer;
using testsupport::PasswordProxy;
using testsupport::Request;
using testsupport::Response;
using testsupport::ScopedEnv;
using testsupport::SilentPort;

// Unix seconds as an HTTP date (IMF-fixdate).
std::string httpDate(int64_t at) {
  // Day 0, 1 January 1970, was a Thursday, so the table starts there and the day count modulo 7
  // indexes it directly.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Expects a time at or after 1970: integer division truncates towards zero, so a negative time
  // would give negative remainders and an index before the start of kDays.
  int64_t days = at / 86400, secs = at % 86400;
  // Civil from days (Howard Hinnant's algorithm).
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  // Years here run from 1 March, which puts the leap day last. For at = 0: z = 719468, era = 4,
  // doe = 135080 and yoe = 134991 / 365 = 369.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Continuing from at = 0: doy = 135080 - 134774 = 306 days after 1 March, and mp = 1532 / 153 =
  // 10, counting March as month 0.
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next civil year:
  // 369 + 4 * 400 + 1 = 1970, with d = 1 and m = 1.
  int64_t y = yoe + era * 400 + (m <= 2);
  return Sprintf("%s, %02d %s %d %02d:%02d:%02d GMT", kDays[days % 7], d, kMonths[m - 1], y,
                 secs / 3600, secs / 60 % 60, secs % 60);
}

int64_t nowUnix() {
  return NowUnixMilli() / 1000;
}

// Everything a row's failure needs, kept until the row is done.
struct Fixture {
  // Members are destroyed in reverse order, so the environment entries go before the proxy whose
  // URL they hold, and the server goes last.
  HTTPServer srv;
  // Null unless the row's setUp opens one; the same holds for the proxy.
  std::unique_ptr<SilentPort> silent;
  std::unique_ptr<PasswordProxy> proxy;
  std::vector<std::unique_ptr<ScopedEnv>> env;

  // A server answering with its clock `offset` from ours.
  Error serveWithClock(std::chrono::seconds offset) {
    // The date is worked out inside the handler, at each request, so the offset holds however long
    // the row takes. A positive offset puts the server ahead, which the diagnosis words as the
    // PC's clock being behind.
    srv.Handle("", "/*", [offset](const Request&) {
      Response r = Response::Text(200, "ok");
      r.headers.Set("Date", httpDate(nowUnix() + offset.count()));
      return r;
    });
    return srv.Start();
  }
  void useProxy(const std::string& url) {
    // The variables are given in both spellings because HTTP clients differ in which one they
    // read.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy"})
      env.push_back(std::make_unique<ScopedEnv>(name, url));
    // An exemption inherited from the machine running the tests could send the request around the
    // proxy, and the row would then meet another failure.
    for (const char* name : {"no_proxy", "NO_PROXY"})
      env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
};

std::string clockSentence(const char* amount, const char* way) {
  return Sprintf(
      "Your PC's clock is %s %s: set the date and time automatically in %s, then try again.",
      amount, way, platform::ClockSettingsName());
}

constexpr const char* kProxySentence =
    "A proxy on this network asks for a password that Hollowmarch can't give: ask whoever runs "
    "the network to let Hollowmarch through, or try another network.";

struct Row {
  const char* name;
  // Makes the failure real; returns the URL that meets it.
  std::function<Result<std::string>(Fixture&)> setUp;
  Cause cause;
  // Compared for equality with the whole hint, so a change of wording in the diagnosis has to be
  // made here too.
  std::string hint;
  // Wine's WinHTTP takes no proxy from the environment, and the prefix's
  // proxy setting would reach every suite that shares it.
  bool proxyFromEnvironment = false;
};

// GoogleTest finds this by argument-dependent lookup and names the row in its messages; without
// it, a struct like this is printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// Building the table opens nothing: the lambdas capture no state and run only in the test body,
// where whatever must outlive setUp is stored in the Fixture.
std::vector<Row> rows() {
  using Odd = HTTPServer::OddCertificate;
  return {
      {"NameNotResolved",
       [](Fixture&) -> Result<std::string> { return "https://hollowmarch-nowhere.invalid/m.json"; },
       Cause::NameNotResolved,
       "The name hollowmarch-nowhere.invalid could not be found: check your internet connection "
       "or DNS settings."},
      {"ClosedPort",
       [](Fixture&) -> Result<std::string> {
         // Port 0 lets the system pick a free port. The listener is a temporary that ends with
         // this statement, so the number is left with nobody listening and a connection to it is
         // refused.
         int port = TRY(platform::TcpListener::Listen("127.0.0.1", 0))->Port();
         return Sprintf("http://127.0.0.1:%d/m.json", int64_t{port});
       },
       Cause::Refused,
       "127.0.0.1 refused the connection: the server may be down; try again later."},
      {"SilentPort",
       [](Fixture& f) -> Result<std::string> {
         // Kept in the fixture so the port stays held during both the request and the later
         // probes; if it closed here, the row would see a refusal instead of silence.
         f.silent = TRY(SilentPort::Open());
         return Sprintf("http://127.0.0.1:%d/m.json", int64_t{f.silent->Port()});
       },
       Cause::NoAnswer,
       "127.0.0.1 did not answer: a firewall may be blocking Hollowmarch; allow it there, or try "
       "again later."},
      {"NotYetValidBehindClock",
       [](Fixture& f) -> Result<std::string> {
         // The server's date is 72 hours ahead, which reads as "3 days" behind on this side. The
         // certificate makes the transfer fail, and the clock offset decides which cause is named.
         TRY(f.serveWithClock(std::chrono::hours(72)));
         TRY(f.srv.EnableOddTLS(Odd::NotYetValid));
         return f.srv.TLSURL() + "/m.json";
       },
       Cause::ClockBehind, clockSentence("3 days", "behind")},
      {"ExpiredAheadClock",
       [](Fixture& f) -> Result<std::string> {
         // A negative offset puts the server's date five days back, so the PC's clock is the one
         // ahead.
         TRY(f.serveWithClock(-std::chrono::hours(5 * 24)));
         TRY(f.srv.EnableOddTLS(Odd::Expired));
         return f.srv.TLSURL() + "/m.json";
       },
       Cause::ClockAhead, clockSentence("5 days", "ahead")},
      {"ExpiredRightClock",
       [](Fixture& f) -> Result<std::string> {
         // The same expired certificate as the row above, but with clocks that agree, so the blame
         // moves from the clock to the certificate's dates.
         TRY(f.serveWithClock(0s));
         TRY(f.srv.EnableOddTLS(Odd::Expired));
         return f.srv.TLSURL() + "/m.json";
       },
       Cause::CertificateDates,
       "The server's certificate isn't valid by your PC's clock: check that its date and time "
       "are right, then try again; if they are, tell the server's admins."},
      {"UnknownIssuer",
       [](Fixture& f) -> Result<std::string> {
         TRY(f.serveWithClock(0s));
         TRY(f.srv.EnableOddTLS(Odd::UnknownIssuer));
         return f.srv.TLSURL() + "/m.json";
       },
       Cause::Intercepted,
       "Something on this PC (an antivirus or a proxy) is replacing the server's certificate: "
       "turn off its HTTPS scanning for Hollowmarch, or ask its maker how."},
      {"ProxyAsksForPasswordOnConnect",
       [](Fixture& f) -> Result<std::string> {
         // An https URL makes the client send CONNECT, which is where this proxy asks for the
         // password. The .invalid host never resolves, so a request that skipped the proxy would
         // end in NameNotResolved.
         f.proxy = TRY(PasswordProxy::Start());
         f.useProxy(f.proxy->URL());
         return "https://hollowmarch.invalid/m.json";
       },
       Cause::ProxyAuth, kProxySentence, true},
      // What a plain-http request through the proxy gets back.
      {"ProxyAsksForPassword",
       [](Fixture& f) -> Result<std::string> {
         // The URL points at the proxy itself, so no environment variable is needed and the row
         // runs under Wine too.
         f.proxy = TRY(PasswordProxy::Start());
         return f.proxy->URL() + "/m.json";
       },
       Cause::ProxyAuth, kProxySentence},
  };
}

class Diagnosis : public ::testing::TestWithParam<Row> {};

TEST_P(Diagnosis, NamesTheCauseOfARealFailure) {
  const Row& row = GetParam();
  if (row.proxyFromEnvironment && !platform::WineVersion().empty())
    GTEST_SKIP() << "Wine's WinHTTP takes no proxy from the environment";
  // Lives until the test ends because Diagnose probes the network again after the request has
  // failed, and must meet the same conditions.
  Fixture f;
  auto url = row.setUp(f);
  ASSERT_TRUE(url) << url.error().message();
  platform::HTTPRequest req;
  req.url = *url;
  // As the manifest's fetch: a time limit of its own.
  auto [ctx, cancel] = WithTimeout(Background(), 400ms);
  auto got = platform::Do(ctx, req);
  cancel();
  ASSERT_FALSE(got) << "the request went through: " << got->status;
  // Started after the request has failed, so the limit below measures the diagnosis alone and not
  // the 400 ms spent in the transfer.
  auto started = Clock::now();
  // Takes a fresh context because the request's own is cancelled by now, and a cancelled caller
  // gets no diagnosis.
  auto d = Diagnose(Background(), got.error());
  ASSERT_TRUE(d) << "no diagnosis of: " << got.error().message();
  EXPECT_EQ(d->cause, row.cause) << d->detail;
  EXPECT_EQ(d->hint, row.hint) << d->detail;
  // The extra 500 ms is slack for scheduling on a busy machine.
  EXPECT_LT(Clock::now() - started, kBudget + 500ms) << d->detail;
  // The log's account names the host and never the query.
  EXPECT_NE(d->detail.find("network: "), std::string::npos) << d->detail;
}

INSTANTIATE_TEST_SUITE_P(OnLoopback, Diagnosis, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The diagnosis rides on the error without changing what it says, and the
// caller's cancellation stops it.
TEST(DiagnosedError, KeepsTheFailureAndEndsWithTheCaller) {
  platform::HTTPRequest req;
  req.url = "https://hollowmarch-nowhere.invalid/m.json";
  Error failed = platform::Do(Background(), req).error();
  // Wrapping with %w keeps the transport error reachable, as in a caller that adds its own prefix
  // before asking for a diagnosis.
  Error wrapped = Errorf("manifest: %w", failed);
  Error diagnosed = WithDiagnosis(Background(), wrapped);
  EXPECT_EQ(diagnosed.message(), wrapped.message());
  EXPECT_NE(As<platform::TransportError>(diagnosed), nullptr);
  EXPECT_NE(HintOf(diagnosed).find("hollowmarch-nowhere.invalid"), std::string::npos);
  // The hint belongs to the returned error only; the one passed in is left without it.
  EXPECT_EQ(HintOf(wrapped), "");

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  EXPECT_EQ(HintOf(WithDiagnosis(ctx, wrapped)), "");
  // A cancellation, or an error with no transfer behind it, gives nothing to diagnose, so no hint
  // appears even with a live context.
  EXPECT_EQ(HintOf(WithDiagnosis(Background(), Canceled)), "");
  EXPECT_EQ(HintOf(WithDiagnosis(Background(), NewError("not a transfer"))), "");
}

#ifndef _WIN32
// Only one address family working, made real in namespaces of the test's own
// (as root): a name that resolves to both (a hosts file bound over
// /etc/hosts in a mount namespace of its own) and a network namespace whose
// loopback has lost one family. The suite runs itself again inside them.
constexpr const char* kFamilyVariable = "HM_NETDIAG_ONE_FAMILY";

// A port on the one family left that takes connections and never answers.
int silentListener(int family) {
  // The descriptor stays open after the return, which keeps the port listening for the rest of the
  // process. Nothing calls accept: the kernel completes connections into the backlog, so a client
  // connects and then waits in vain.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  // The zeroed address asks for port 0, so the system chooses one and getsockname reads it back.
  // Any failed step gives -1, which the caller's check for a positive port catches.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return -1;
  return ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

TEST(OneFamily, InsideItsNamespaces) {
  // Empty in an ordinary run of the suite; only the script in OneFamily.Works sets it.
  std::string family = platform::Getenv(kFamilyVariable);
  if (family.empty()) GTEST_SKIP() << "runs inside the namespaces of OneFamily.Works";
  bool v4 = family == "ipv4";
  int port = silentListener(v4 ? AF_INET : AF_INET6);
  ASSERT_GT(port, 0);
  platform::HTTPRequest req;
  req.url = Sprintf("http://dual.test:%d/m.json", int64_t{port});
  // The connection succeeds on the remaining family and no reply comes, so the request runs into
  // this limit. The probes must then notice that the other family is lost, or the cause would be
  // plain NoAnswer.
  auto [ctx, cancel] = WithTimeout(Background(), 400ms);
  auto got = platform::Do(ctx, req);
  cancel();
  ASSERT_FALSE(got);
  auto d = Diagnose(Background(), got.error());
  ASSERT_TRUE(d) << got.error().message();
  EXPECT_EQ(d->cause, v4 ? Cause::OnlyIPv4 : Cause::OnlyIPv6) << d->detail;
  EXPECT_EQ(d->hint,
            v4 ? "Only IPv4 reaches dual.test from this network: restart your router, or turn off "
                 "IPv6 in your network settings, then try again."
               : "Only IPv6 reaches dual.test from this network: restart your router, or ask your "
                 "internet provider about IPv4, then try again.")
      << d->detail;
}

TEST(OneFamily, Works) {
  if (::geteuid() != 0 || !Stat(PathFromUtf8("/usr/bin/unshare")))
    GTEST_SKIP() << "needs root and unshare for namespaces of its own";
  testsupport::TempDir dir;
  fs::path hosts = dir.Path("hosts");
  ASSERT_FALSE(WriteFile(hosts, "127.0.0.1 dual.test\n::1 dual.test\n"));
  // Resolved here because inside the child the link would name the shell, not this test program.
  fs::path self = fs::read_symlink("/proc/self/exe");
  const std::pair<const char*, const char*> families[] = {
      {"ipv4", "echo 1 > /proc/sys/net/ipv6/conf/lo/disable_ipv6"},
      {"ipv6", "ip addr del 127.0.0.1/8 dev lo"},
  };
  for (const auto& [family, takeAway] : families) {
    // The order matters: a new network namespace starts with loopback down, and bringing it up
    // gives it the addresses that the next command takes away. $0 and $1 are the hosts file and
    // this program, passed as arguments so that their paths need no escaping. With exec, the exit
    // code is the test's own.
    std::string script = Sprintf(
        "mount --bind \"$0\" /etc/hosts && ip link set lo up && %s && exec env %s=%s \"$1\" "
        "--gtest_filter=OneFamily.InsideItsNamespaces",
        takeAway, kFamilyVariable, family);
    auto r = testsupport::RunProcess({"/usr/bin/unshare", "--net", "--mount", "/bin/sh", "-c",
                                      script, PathToUtf8(hosts), PathToUtf8(self)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, 0) << family << ":\n" << r->out << r->err;
    // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also exits with
    // 0. This line appears only if the inner test really ran and passed.
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << family << ":\n" << r->out;
  }
}
#endif

// The rest of what the probes of each family decide, on their findings.
TEST(CauseOfConnections, OneFamilyLostMakesTheOtherTheOnlyOne) {
  using O = platform::ConnectOutcome;
  using T = platform::TransportCause;
  struct Case {
    const char* name;
    std::optional<O> v4, v6;  // absent: the host has no address of the family
    T seen;
    std::optional<Cause> want;
  };
  // A refusal counts as an answer, so a family that refuses is not lost: v4 connected with v6
  // refused stays NoAnswer. With no family connected, a refusal outweighs an unreachable one. If
  // both connect and the transfer did not time out, the connections explain nothing and there is
  // no cause.
  const Case cases[] = {
      {"v6 unreachable", O::Connected, O::Unreachable, T::TimedOut, Cause::OnlyIPv4},
      {"v4 silent", O::TimedOut, O::Connected, T::Other, Cause::OnlyIPv6},
      {"v6 refuses: an answer", O::Connected, O::Refused, T::TimedOut, Cause::NoAnswer},
      {"only v4, connects", O::Connected, std::nullopt, T::TimedOut, Cause::NoAnswer},
      {"connects, failed otherwise", O::Connected, O::Connected, T::Other, std::nullopt},
      {"refused and lost", O::Refused, O::Unreachable, T::Other, Cause::Refused},
      {"both silent", O::TimedOut, O::TimedOut, T::TimedOut, Cause::NoAnswer},
  };
  for (const Case& c : cases) {
    Probes p{.host = "h.test", .port = 443};
    // The comma keeps both assignments under the if, so a family's finding and its entry in the
    // address list appear together. The addresses come from the ranges reserved for documentation.
    if (c.v4) p.ipv4 = {"192.0.2.1", c.v4}, p.addresses.push_back("192.0.2.1");
    if (c.v6) p.ipv6 = {"2001:db8::1", c.v6}, p.addresses.push_back("2001:db8::1");
    EXPECT_EQ(CauseOfConnections(p, c.seen), c.want) << c.name;
  }
  // With no address of either family, the name itself is the failure, whatever the transport
  // reported.
  EXPECT_EQ(CauseOfConnections(Probes{.host = "h.test"}, T::Other), Cause::NameNotResolved);
}

// Under Wine every refused certificate reads the same: the unchecked
// request's certificate dates and the server's clock tell them apart.
TEST(CauseOfCertificate, TheDatesAndTheClockTellTheCausesApart) {
  using T = platform::TransportCause;
  struct Case {
    const char* name;
    T seen;
    // Absent when the unchecked request told nothing of the dates, which differs from false, a
    // certificate known to be out of date.
    std::optional<bool> inDate;
    std::optional<std::chrono::seconds> offset;
    std::optional<Cause> want;
  };
  // The offset is server time minus ours: 72h means our clock is behind, -26h that it is ahead. An
  // offset of 30s is too small to blame, so the dates are named instead. A certificate refused
  // while in date points to interception even if the transport gave no clear reason.
  const Case cases[] = {
      {"issuer unknown", T::TLSUnknownIssuer, true, 0s, Cause::Intercepted},
      {"refused in its dates", T::TLSOther, true, std::nullopt, Cause::Intercepted},
      {"no unchecked answer", T::TLSOther, std::nullopt, std::nullopt, std::nullopt},
      {"out of date, clock behind", T::TLSOther, false, 72h, Cause::ClockBehind},
      {"out of date, clock ahead", T::TLSDateInvalid, false, -26h, Cause::ClockAhead},
      {"dates, no Date header", T::TLSDateInvalid, std::nullopt, std::nullopt,
       Cause::CertificateDates},
      {"clock off by seconds only", T::TLSNotYetValid, false, 30s, Cause::CertificateDates},
  };
  for (const Case& c : cases) {
    Probes p{.host = "h.test", .port = 443, .clockOffset = c.offset, .certInDate = c.inDate};
    EXPECT_EQ(CauseOfCertificate(p, c.seen), c.want) << c.name;
  }
}

TEST(Amount, RoundsToTheLargestWholeUnit) {
  struct Case {
    std::chrono::seconds d;
    const char* want;
  };
  // Rounding goes to the nearest unit, and a larger unit is taken once it rounds to one: 20h is
  // 0.83 of a day, hence "1 day", and 36h becomes "2 days". The floor is one minute, so 20s is
  // never "0 minutes". 72h - 2s stands for the moments lost between the server's answer and the
  // measurement.
  const Case cases[] = {
      {72h - 2s, "3 days"}, {36h, "2 days"},     {20h, "1 day"},    {90min, "2 hours"},
      {50min, "1 hour"},    {3min, "3 minutes"}, {20s, "1 minute"},
  };
  for (const Case& c : cases) EXPECT_EQ(Amount(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace hm::netdiag

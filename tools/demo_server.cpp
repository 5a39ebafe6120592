// hm-demo-server: publishes a sample client folder with the operators' own
// publisher (in memory: the files are served from the folder under their
// SHA-256), so the launcher has a real server to talk to on a fresh machine.
//   hm-demo-server [--port N] [--client DIR] [--print-url] [--accounts]
//                  [--skse ARCHIVE | --skse-unvouched] [--status-port N]
//                  [--slow BYTES_PER_SECOND] [--captcha | --picture-captcha]
//                  [--sign KEYFILE]
// The manifest vouches for the build's stand-in SKSE64 archive with its digest,
// so the launcher installs it from Downloads unasked; with --skse that archive
// is served too, so the launcher installs SKSE64 without the player's help;
// with --skse-unvouched the manifest names no digest, as an operator's might,
// and the player is asked to confirm the archive found.
// The game server's status responder listens on --status-port (7777 by default;
// 0: any free port), which the manifest names. --slow serves the client files at
// that rate, so that a download can be watched (and cancelled) part-way.
// --captcha makes every sign-in pass the proof-of-work captcha, not only those
// after a run of wrong passwords; --picture-captcha makes every sign-in and
// registration show a picture of digits for the player to type as well.
// On POSIX, SIGUSR1 takes the account service down (it answers 503 to every
// call, as a real one being restarted would) and SIGUSR2 brings it back.
// --sign serves manifest.json.sig, the manifest's signature by that key
// (scripts/run.sh signs with the demo's own key, tools/demo/demo-release-key.pem,
// which guards nothing but the demo).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "fetch/fetch.h"
#include "manifest/manifest.h"
#include "platform/signature.h"
#include "publish/publish.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"
#include "support/status_responder.h"

using namespace hm;
using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::Response;
using testsupport::StatusResponder;

namespace {

// Set by SIGUSR1, cleared by SIGUSR2: the account service is down meanwhile.
volatile std::sig_atomic_t accountsDown = 0;

// The SKSE64 archive the demo vouches for by its digest, and whether it is
// offered for direct download too.
struct DemoSKSE {
  fs::path file;
  std::string sha256;
  bool direct = false;
};

// The demo's release: tools/demo/release.json with this server's own addresses.
Result<manifest::Manifest> demoRelease(const std::string& base, bool accounts,
                                       const std::optional<DemoSKSE>& skse, int statusPort) {
  auto bytes = TRY(ReadFile(PathFromUtf8(HM_DEMO_RELEASE)));
  manifest::Manifest r = TRY(publish::ReadRelease(bytes));
  r.baseUrl = base + "/files/";
  if (statusPort > 0) r.server.port = statusPort;
  if (accounts)
    r.accounts = {.enabled = true, .mode = "password", .apiBase = base, .serverKey = "demo"};
  if (skse) {
    r.skse["1.6.1170.0"].sha256 = skse->sha256;
    if (skse->direct) r.skse["1.6.1170.0"].directUrl = base + "/skse/skse64_2_02_06.7z";
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, statusPort = 7777, slow = 0;
  bool printURL = false, accounts = false, captcha = false, picture = false, unvouched = false;
  std::string client = HM_DEMO_CLIENT_DIR;
  std::string skseArchive, signingKey;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--client" && i + 1 < argc) {
      client = argv[++i];
    } else if (a == "--print-url") {
      printURL = true;
    } else if (a == "--accounts") {
      accounts = true;
    } else if (a == "--skse" && i + 1 < argc) {
      skseArchive = argv[++i];
    } else if (a == "--skse-unvouched") {
      unvouched = true;
    } else if (a == "--status-port" && i + 1 < argc) {
      statusPort = std::atoi(argv[++i]);
    } else if (a == "--slow" && i + 1 < argc) {
      slow = std::atoi(argv[++i]);
    } else if (a == "--captcha") {
      captcha = true;
    } else if (a == "--picture-captcha") {
      captcha = picture = true;
    } else if (a == "--sign" && i + 1 < argc) {
      signingKey = argv[++i];
    } else {
      std::fprintf(
          stderr,
          "usage: hm-demo-server [--port N] [--client DIR] [--print-url] [--accounts] "
          "[--skse ARCHIVE | --skse-unvouched] [--status-port N] [--slow BYTES_PER_SECOND] "
          "[--captcha | --picture-captcha] [--sign KEYFILE]\n");
      return 2;
    }
  }
  auto files = publish::ReadClient(Background(), PathFromUtf8(client), nullptr);
  if (!files) {
    std::fprintf(stderr, "hm-demo-server: %s\n", files.error().message().c_str());
    return 1;
  }
  // The demo vouches for its stand-in archive by digest (the launcher installs
  // it from Downloads unasked); with --skse it is offered for download too.
  // --skse-unvouched names no digest, so the player is asked to confirm.
  std::optional<DemoSKSE> skse;
  std::string vouched = skseArchive.empty() ? HM_DEMO_SKSE_ARCHIVE : skseArchive;
  if (!unvouched && fs::exists(PathFromUtf8(vouched))) {
    auto digest = fetch::FileSHA256(PathFromUtf8(vouched));
    if (!digest) {
      std::fprintf(stderr, "hm-demo-server: %s\n", digest.error().message().c_str());
      return 1;
    }
    skse = DemoSKSE{PathFromUtf8(vouched), digest->hex, !skseArchive.empty()};
  }
  HTTPServer srv;
  if (Error err = srv.Start(port)) {
    std::fprintf(stderr, "hm-demo-server: %s\n", err.message().c_str());
    return 1;
  }
  // The game server's status responder on the manifest's port, and one for
  // the second realm on any free port. The realm list gives the figures these
  // answer, so a realm reads the same in the list and in the chip.
  const StatusResponder::Status demoStatus{3, 64, "Hollowmarch Demo"},
      frontierStatus{11, 32, "Hollowmarch Frontier"};
  StatusResponder status, frontier;
  status.SetStatus(demoStatus);
  frontier.SetStatus(frontierStatus);
  if (Error err = status.Start(false, statusPort))
    std::fprintf(stderr, "hm-demo-server: no status responder: %s\n", err.message().c_str());
  if (Error err = frontier.Start(false, 0))
    std::fprintf(stderr, "hm-demo-server: no status responder: %s\n", err.message().c_str());
  auto release = demoRelease(srv.URL(), accounts, skse, status.Port());
  auto doc = release ? publish::Document(*release, *files, publish::Now()) : release.error();
  if (!doc) {
    std::fprintf(stderr, "hm-demo-server: %s\n", doc.error().message().c_str());
    return 1;
  }
  // The account service, with a demo account and two realms to choose from.
  FakeAccountService::Options serviceOptions;
  serviceOptions.captchaOnEveryLogin = captcha;
  serviceOptions.visual = picture;
  FakeAccountService service(srv, serviceOptions);
  int realmPort = status.Port() > 0 ? status.Port() : 7777;
  int frontierPort = frontier.Port() > 0 ? frontier.Port() : realmPort;
  service.AddRealm("demo", demoStatus.name, "127.0.0.1", realmPort, demoStatus.maxPlayers,
                   demoStatus.players);
  service.AddRealm("frontier", frontierStatus.name, "127.0.0.1", frontierPort,
                   frontierStatus.maxPlayers, frontierStatus.players);
  service.AddAccount("demo@hollowmarch.test", "demo-password", "Demo Player");
  // One the service has banned, to see what a banned player is told.
  service.AddAccount("banned@hollowmarch.test", "demo-password", "Banned Player");
  service.Ban("banned@hollowmarch.test", "duping gold");
  srv.Serve("/client/manifest.json", Response::JSON(200, *doc));
  if (!signingKey.empty()) {
    auto pem = ReadFile(PathFromUtf8(signingKey));
    auto sig = pem ? platform::SignP256(*pem, *doc) : pem.error();
    if (!sig) {
      std::fprintf(stderr, "hm-demo-server: signing key: %s\n", sig.error().message().c_str());
      return 1;
    }
    Response r;
    r.headers.Set("Content-Type", "application/octet-stream");
    r.body = *sig;
    srv.Serve("/client/manifest.json.sig", r);
  }
  for (const auto& f : *files) {
    Response r;
    r.headers.Set("Content-Type", "application/octet-stream");
    r.file = f.file;
    if (slow > 0) {
      r.pieceSize = static_cast<size_t>(std::max(1, slow / 10));
      r.pieceDelay = std::chrono::milliseconds(100);
    }
    srv.Serve("/files/" + f.sha256, r);
  }
  if (skse && skse->direct) {
    Response r;
    r.headers.Set("Content-Type", "application/x-7z-compressed");
    r.file = skse->file;
    srv.Serve("/skse/skse64_2_02_06.7z", r);
  }
#ifndef _WIN32
  std::signal(SIGUSR1, [](int) { accountsDown = 1; });
  std::signal(SIGUSR2, [](int) { accountsDown = 0; });
#endif
  std::string url = srv.URL() + "/client/manifest.json";
  if (printURL) {
    std::printf("%s\n", url.c_str());
  } else {
    std::printf("hm-demo-server: %zu client files; manifest at %s\n", files->size(), url.c_str());
  }
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    service.SetDown(accountsDown != 0);
  }
}

// A published release served by real nginx, and the launcher's whole Play
// path (without starting the game) and the operator's check against it: plain HTTP, HTTPS with a
// test certificate, gzip and sendfile on, and files behind a redirect to another server (as CDNs
// with signed URLs do).
#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "manifest/manifest.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "platform/socket.h"
#include "publish/sample.h"
#include "support/nginx.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"
#include "support/tls_front.h"

namespace hm::publish {
namespace {

using testing::SampleClient;
using testing::SampleRelease;
using testing::WriteClient;
using testsupport::RunCli;
using testsupport::ScopedEnv;

// One way of setting up the server. The list at the end of the file fills the fields by position,
// so their order matters.
struct Host {
  const char* name;
  bool tls = false;
  bool gzipSendfile = false;
  bool redirect = false;  // files answered with a 302 to a second server
};

// nginx serving the web root `site` as the host `s` describes.
class Nginx {
 public:
  Error Start(const fs::path& prefix, const fs::path& site, const Host& s) {
    prefix_ = prefix;
    scheme_ = s.tls ? "https" : "http";
    if (s.tls) {
      auto cert = TRY(testsupport::GenerateTestCertificate());
      TRY(WriteFile(prefix / "cert.pem", cert.certPEM));
      TRY(WriteFile(prefix / "key.pem", cert.keyPEM, 0600));
    }
    return process_
        .StartOnFreePorts(prefix, s.redirect ? 2 : 1,
                          [&](const std::vector<int>& p) {
                            port_ = p[0];
                            cdnPort_ = s.redirect ? p[1] : 0;
                            return config(site, s);
                          })
        .err();
  }
  void Stop() { process_.Stop(); }

  std::string URL(const std::string& path) const {
    return Sprintf("%s://localhost:%d%s", scheme_, port_, path);
  }
  fs::path CertFile() const { return prefix_ / "cert.pem"; }
  // Successful file transfers so far: GETs of a stored file answered 200.
  int FilesServed() const {
    int n = 0;
    for (const auto& r : process_.AccessLog())
      if ((HasPrefix(r.request, "GET /client/files/") || HasPrefix(r.request, "GET /objects/")) &&
          r.status == 200)
        n++;
    return n;
  }

 private:
  std::string config(const fs::path& site, const Host& s) const {
    std::string p = PathToUtf8(prefix_), root = PathToUtf8(site);
    std::string listen = s.tls ? " ssl" : "";
    std::string tls = s.tls ? Sprintf(
                                  "  ssl_certificate %s/cert.pem;\n"
                                  "  ssl_certificate_key %s/key.pem;\n",
                                  p, p)
                            : "";
    std::string conf = testsupport::Nginx::HTTPPreamble(prefix_);
    conf += s.gzipSendfile ? "  sendfile on;\n  tcp_nopush on;\n  gzip on;\n  gzip_types *;\n"
                             "  gzip_min_length 1;\n  gzip_vary on;\n"
                           : "  sendfile off;\n  gzip off;\n";
    conf += tls;
    conf += Sprintf(
        "  server {\n    listen 127.0.0.1:%d%s;\n    server_name localhost;\n"
        "    root %s;\n",
        port_, listen, root);
    if (s.redirect)
      conf += Sprintf(
          "    location ~ \"^/client/files/([0-9a-f]{64})$\" {\n"
          "      return 302 %s://localhost:%d/objects/$1?expires=2000000000&signature=c2lnbmVk;\n"
          "    }\n",
          scheme_, cdnPort_);
    conf += "  }\n";
    if (s.redirect)
      conf += Sprintf(
          "  server {\n    listen 127.0.0.1:%d%s;\n    server_name localhost;\n"
          "    location /objects/ { alias %s/client/files/; }\n  }\n",
          cdnPort_, listen, root);
    return conf + "}\n";
  }

  testsupport::Nginx process_;
  fs::path prefix_;
  int port_ = 0, cdnPort_ = 0;
  std::string scheme_;
};

class NginxTest : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    if (std::string why = testsupport::Nginx::Unavailable(); !why.empty())
      GTEST_SKIP() << why
                   << " (scripts/packages.d/publish.txt lists it; ./scripts/setup.sh "
                      "installs it)";
    // nginx's files live under the build folder (CTest names it), not in the
    // system's places.
    std::string binaryDir = platform::Getenv("HM_BINARY_DIR");
    if (binaryDir.empty()) GTEST_SKIP() << "run through ctest, which sets HM_BINARY_DIR";
    fs::path builds = PathFromUtf8(binaryDir) / "tests" / "publish";
    ASSERT_FALSE(MkdirAll(builds));
    auto dir = MkdirTemp(PathToUtf8(builds), "nginx-");
    ASSERT_TRUE(dir) << dir.error().message();
    prefix = PathFromUtf8(*dir);
  }
  void TearDown() override {
    server.Stop();
    std::error_code ec;
    if (!prefix.empty() && !HasFailure()) fs::remove_all(prefix, ec);
  }

  // Publishes the client with the release's clientVersion; returns the new files.
  int publish(const std::string& version) {
    // Needs a started server, since its port becomes part of the release.
    json::Value release = SampleRelease(server.URL("/client/files/"));
    release["clientVersion"] = version;
    // SKSE64 comes from the same host; the player signs in with no account.
    json::Value& skse = release["skse"]["1.6.1170.0"];
    skse["directUrl"] = server.URL("/skse/skse64_2_02_06.7z");
    skse["sha256"] = platform::SHA256Hex(ReadFile(PathFromUtf8(HM_SKSE_ARCHIVE)).value_or(""));
    release["accounts"] = {{"enabled", false}, {"mode", "none"}};
    fs::path config = tmp.Path("release.json");
    EXPECT_FALSE(WriteFile(config, release.dump(2)));
    auto r = RunCli({"publish", PathToUtf8(client), PathToUtf8(site / "client"), "--config",
                     PathToUtf8(config), "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto sum = json::Parse(r.out);
    // Output without a newFiles count gives -1, which no expected count matches.
    return sum && sum->contains("newFiles") ? (*sum)["newFiles"].get<int>() : -1;
  }
  testsupport::ProcessOutput play() {
    return RunCli({"play", "--no-launch", "--game", PathToUtf8(game), "--url",
                   server.URL("/client/manifest.json")});
  }
  // The game folder as the player has it, and the SKSE64 archive on the host.
  void prepareGameAndSKSE() {
    ASSERT_FALSE(MkdirAll(game));
    fs::copy_file(PathFromUtf8(HM_GAME_EXE), game / "SkyrimSE.exe");
    ASSERT_FALSE(MkdirAll(site / "skse"));
    fs::copy_file(PathFromUtf8(HM_SKSE_ARCHIVE), site / "skse" / "skse64_2_02_06.7z");
  }
  void expectClient(const std::map<std::string, std::string>& files) {
    // Looks at the listed files alone; the game folder also holds the game and SKSE64. A missing
    // file shows up as "<missing>" in the failure text.
    for (const auto& [path, content] : files)
      EXPECT_EQ(ReadFile(game / PathFromUtf8(path)).value_or("<missing>"), content) << path;
  }

  // Declared first because the paths below are made from it as the object is built.
  testsupport::TempDir tmp;
  fs::path prefix, client = tmp.Path("client"), game = tmp.Path("game");
  fs::path site = tmp.Path("site");  // the web root; the release goes to site/client
  Nginx server;
};

TEST_P(NginxTest, LauncherSyncsAndCheckVerifiesEveryByte) {
  const Host& s = GetParam();
  auto files = SampleClient();
  WriteClient(client, files);
  ASSERT_FALSE(MkdirAll(site));
  prepareGameAndSKSE();
  // The URLs go into the release, so the ports are chosen before publishing.
  if (Error err = server.Start(prefix, site, s)) FAIL() << err.message();
  ASSERT_EQ(publish("0.1.0"), 5);
  ScopedEnv data("LOCALAPPDATA", PathToUtf8(tmp.Path("data")));
  ScopedEnv trust("SSL_CERT_FILE",
                  s.tls ? std::optional(PathToUtf8(server.CertFile())) : std::nullopt);

  if (s.gzipSendfile) {  // nginx really compresses for a client that asks
    if (s.tls) {
      ASSERT_FALSE(platform::AddTrustedCertificate(ReadFile(server.CertFile()).value()));
    }
    platform::HTTPRequest req;
    req.url = server.URL("/client/manifest.json");
    req.headers.Set("Accept-Encoding", "gzip");
    auto resp = platform::Do(Background(), req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->headers.Get("Content-Encoding"), "gzip");
  }

  auto first = play();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("client:  0.1.0, 6 file(s) downloaded\n"), std::string::npos)
      << first.out;
  EXPECT_TRUE(HasSuffix(first.out, "Done (no-launch)\n")) << first.out;
  EXPECT_TRUE(fs::exists(game / "skse64_loader.exe"));
  expectClient(files);
  EXPECT_EQ(server.FilesServed(), 5 + 1);  // two paths share their content

  // The second release changes one file: exactly one download.
  files["Data/Interface/Übersetzung eins.txt"] = "Willkommen zurück\n";
  WriteClient(client, files);
  ASSERT_EQ(publish("0.1.1"), 1);
  int before = server.FilesServed();
  auto second = play();
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("client:  0.1.1, 1 file(s) downloaded\n"), std::string::npos)
      << second.out;
  EXPECT_EQ(server.FilesServed() - before, 1);
  expectClient(files);

  auto check = RunCli({"publish", "--check", server.URL("/client/manifest.json")});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  int64_t bytes = 0;
  for (const auto& [path, content] : files) bytes += static_cast<int64_t>(content.size());
  EXPECT_EQ(check.out,
            Sprintf("client 0.1.1: all 6 file(s), %s, served as published\n", ByteSize(bytes)));

  // One stored file damaged on the host: the check names it.
  const std::string big = "Data/Platform/Plugins/hollowmarch-client.js";
  auto m = manifest::Parse(ReadFile(site / "client" / "manifest.json").value_or("")).value();
  for (const auto& f : m.files) {
    if (f.path != big) continue;
    fs::path stored = site / "client" / "files" / f.sha256;
    std::string content = ReadFile(stored).value();
    content[400000] ^= 0x20;
    ASSERT_FALSE(WriteFile(stored, content));
  }
  auto bad = RunCli({"publish", "--check", server.URL("/client/manifest.json"), "--parallel", "2"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(HasPrefix(bad.err, big + ": served content with SHA-256 ")) << bad.err;
  EXPECT_NE(bad.err.find("1 of 6 file(s) are not served as published"), std::string::npos)
      << bad.err;
}

INSTANTIATE_TEST_SUITE_P(Hosts, NginxTest,
                         ::testing::Values(Host{"http"}, Host{"https", true},
                                           Host{"https_gzip_sendfile", true, true},
                                           Host{"http_gzip_sendfile_redirect", false, true, true},
                                           Host{"https_redirect", true, false, true}),
                         [](const ::testing::TestParamInfo<Host>& info) {
                           // Test names may hold only letters, digits and underscores, so the host
                           // names above keep to these.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hm::publish

// hm-demo-server: serves a manifest generated from a sample client folder, the
// client files under their SHA-256, and a launcher block, so the launcher has
// a real server to talk to on a fresh machine.
//   hm-demo-server [--port N] [--client DIR] [--print-url] [--accounts] [--skse ARCHIVE]
// With --skse the SKSE64 archive is served too, and the manifest vouches for it
// with its digest, so the launcher installs SKSE64 without the player's help.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/json_writer.h"
#include "fetch/fetch.h"
#include "manifest/manifest.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"
#include "support/status_responder.h"

using namespace hm;
using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::Response;
using testsupport::StatusResponder;

namespace {

struct ClientFile {
  std::string path;  // forward slashes, relative to the client folder
  fs::path file;
  fetch::Digest digest;
};

Result<std::vector<ClientFile>> scan(const fs::path& root) {
  std::vector<ClientFile> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    ClientFile f;
    f.file = it->path();
    f.path = PathToUtf8(it->path().lexically_relative(root).generic_u8string());
    f.digest = TRY(fetch::FileSHA256(f.file));
    out.push_back(std::move(f));
  }
  if (ec) return Errorf("scan %s: %s", PathToUtf8(root), ec.message());
  return out;
}

// The SKSE64 archive offered for direct download, if any.
struct DirectSKSE {
  fs::path file;
  std::string sha256;
};

std::string manifestJSON(const std::string& base, const std::vector<ClientFile>& files,
                         bool accounts, const std::optional<DirectSKSE>& skse) {
  json::Writer w({.indent = true});
  w.BeginObject();
  w.Field("schema", manifest::kSchema);
  w.Field("channel", "");
  w.Field("clientVersion", "0.1.0-demo");
  w.Field("generatedAt", "2024-01-01T00:00:00Z");
  w.Key("server").BeginObject();
  w.Field("name", "Hollowmarch Demo").Field("host", "localhost").Field("ip", "127.0.0.1");
  w.Field("port", 7777).EndObject();
  w.Key("game").BeginObject();
  w.Field("supportedVersions", std::vector<std::string>{"1.6.1170.0"});
  w.Field("helpUrl", base + "/help").EndObject();
  w.Key("skse").BeginObject().Key("1.6.1170.0").BeginObject();
  w.Field("version", "2.2.6").Field("dll", "skse64_1_6_1170.dll");
  w.Field("loader", "skse64_loader.exe").Field("archiveName", "skse64_2_02_06.7z");
  w.Field("downloadPage", "https://skse.silverlock.org/");
  if (skse) w.Field("directUrl", base + "/skse/skse64_2_02_06.7z").Field("sha256", skse->sha256);
  w.EndObject().EndObject();
  w.Key("launcher").BeginObject();
  w.Field("version", "1.5.0").Field("url", "").Field("sha256", "").EndObject();
  w.Field("baseUrl", base + "/files/");
  w.Key("clientSettings").BeginObject().EndObject();
  w.Key("files").BeginArray();
  for (const auto& f : files) {
    w.BeginObject().Field("path", f.path).Field("size", f.digest.size);
    w.Field("sha256", f.digest.hex).EndObject();
  }
  w.EndArray();
  if (accounts) {
    w.Key("accounts").BeginObject().Field("enabled", true).Field("mode", "password");
    w.Field("apiBase", base).Field("serverKey", "demo").EndObject();
  } else {
    w.Key("accounts").BeginObject().Field("enabled", false).Field("mode", "none").EndObject();
  }
  w.Key("blocked").BeginArray().BeginObject();
  w.Field("file", "HollowmarchSpeedhack.dll").Field("severity", "block");
  w.Field("reason", "changes movement speed").EndObject().EndArray();
  w.Key("news").BeginArray().BeginObject();
  w.Field("id", "welcome").Field("tag", "demo").Field("title", "Welcome to the demo server");
  w.Field("body", "This server runs on your own machine.").Field("url", "");
  w.Field("at", "2024-01-01").EndObject().EndArray();
  w.EndObject();
  return w.Take();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool printURL = false, accounts = false;
  std::string client = HM_DEMO_CLIENT_DIR;
  std::string skseArchive;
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
    } else {
      std::fprintf(stderr,
                   "usage: hm-demo-server [--port N] [--client DIR] [--print-url] [--accounts] "
                   "[--skse ARCHIVE]\n");
      return 2;
    }
  }
  auto files = scan(PathFromUtf8(client));
  if (!files) {
    std::fprintf(stderr, "hm-demo-server: %s\n", files.error().message().c_str());
    return 1;
  }
  std::optional<DirectSKSE> skse;
  if (!skseArchive.empty()) {
    auto digest = fetch::FileSHA256(PathFromUtf8(skseArchive));
    if (!digest) {
      std::fprintf(stderr, "hm-demo-server: %s\n", digest.error().message().c_str());
      return 1;
    }
    skse = DirectSKSE{PathFromUtf8(skseArchive), digest->hex};
  }
  HTTPServer srv;
  if (Error err = srv.Start(port)) {
    std::fprintf(stderr, "hm-demo-server: %s\n", err.message().c_str());
    return 1;
  }
  std::string doc = manifestJSON(srv.URL(), *files, accounts, skse);
  // The account service (with accounts on, a demo account and realm) and the
  // game server's status responder on the manifest's port.
  FakeAccountService service(srv);
  service.AddRealm("demo", "Hollowmarch Demo", "127.0.0.1", 7777, 64);
  service.AddAccount("demo@hollowmarch.test", "demo-password", "Demo Player");
  StatusResponder status;
  status.SetStatus({3, 64, "Hollowmarch Demo"});
  if (Error err = status.Start(false, 7777))
    std::fprintf(stderr, "hm-demo-server: no status responder: %s\n", err.message().c_str());
  if (auto m = manifest::Parse(doc); !m) {
    std::fprintf(stderr, "hm-demo-server: generated an invalid manifest: %s\n",
                 m.error().message().c_str());
    return 1;
  }
  srv.Serve("/client/manifest.json", Response::JSON(200, doc));
  for (const auto& f : *files) {
    Response r;
    r.headers.Set("Content-Type", "application/octet-stream");
    r.file = f.file;
    srv.Serve("/files/" + f.digest.hex, r);
  }
  if (skse) {
    Response r;
    r.headers.Set("Content-Type", "application/x-7z-compressed");
    r.file = skse->file;
    srv.Serve("/skse/skse64_2_02_06.7z", r);
  }
  std::string url = srv.URL() + "/client/manifest.json";
  if (printURL) {
    std::printf("%s\n", url.c_str());
  } else {
    std::printf("hm-demo-server: %zu client files; manifest at %s\n", files->size(), url.c_str());
  }
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

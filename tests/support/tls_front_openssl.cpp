// The HTTPS front on OpenSSL (Linux): a task per connection pumps bytes
// between the TLS client and the plain backend. OpenSSL and poll work on the
// connections' own sockets.
#ifndef _WIN32
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/tasks.h"
#include "platform/socket.h"
#include "support/tls_front.h"

namespace hm::testsupport {
namespace {

struct Credentials {
  std::string certPEM;
  std::string keyPEM;
};

// The memory BIO owns the bytes, so they are copied into out before it is freed. The void*
// parameter lets one helper serve both the certificate and the key writer.
std::string toPEM(int (*write)(BIO*, void*), void* obj) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio, obj);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

EVP_PKEY* readKey(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return key;
}

X509* readCert(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return cert;
}

// A certificate for "localhost" and 127.0.0.1, valid from now + notBefore to
// now + notAfter (seconds): self-signed and its own authority, or, with an
// issuer, a server certificate signed by that authority.
Result<Credentials> generate(long notBefore = -86400, long notAfter = 10L * 365 * 86400,
                             const Credentials* issuer = nullptr, const char* cn = "localhost") {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (!key) return NewError("tls: key generation failed");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfter);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Hollowmarch tests"), -1, -1,
                             0);
  X509* caCert = issuer ? readCert(issuer->certPEM) : nullptr;
  EVP_PKEY* caKey = issuer ? readKey(issuer->keyPEM) : nullptr;
  if (issuer && (!caCert || !caKey)) {
    X509_free(caCert);
    EVP_PKEY_free(caKey);
    X509_free(cert);
    EVP_PKEY_free(key);
    return NewError("tls: cannot read the issuer");
  }
  X509_set_issuer_name(cert, caCert ? X509_get_subject_name(caCert) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, caCert ? caCert : cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> exts[] = {
      {NID_basic_constraints, issuer ? "critical,CA:FALSE" : "critical,CA:TRUE"},
      {NID_key_usage, issuer ? "critical,digitalSignature,keyEncipherment"
                             : "critical,digitalSignature,keyEncipherment,keyCertSign"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
      {NID_subject_key_identifier, "hash"},
  };
  for (auto [nid, value] : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, caKey ? caKey : key, EVP_sha256());
  Credentials c;
  c.certPEM =
      toPEM([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, cert);
  c.keyPEM = toPEM(
      [](BIO* b, void* o) {
        return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr,
                                        nullptr);
      },
      key);
  X509_free(caCert);
  EVP_PKEY_free(caKey);
  X509_free(cert);
  EVP_PKEY_free(key);
  return c;
}

// The Windows tests' certificate, shared by every suite of a build: each one
// puts it among the prefix's trusted roots, and Wine then checks a server's
// certificate against the first root of the same name it finds. So every
// process must use the same one: the first one written is kept, and a
// process that made another at the same time takes the kept one instead.
// name and cn: another certificate of the same kind (the authority of the
// odd certificates).
Result<Credentials> loadOrGenerate(const std::string& dir, const std::string& name = "test-tls",
                                   const char* cn = "localhost") {
  if (dir.empty()) return generate(-86400, 10L * 365 * 86400, nullptr, cn);
  fs::path kept = PathFromUtf8(dir + "/" + name + ".pem");
  auto read = [&]() -> std::optional<Credentials> {
    auto both = ReadFile(kept);
    size_t split = both ? both->find("-----BEGIN PRIVATE KEY-----") : std::string::npos;
    if (split == std::string::npos) return std::nullopt;
    return Credentials{both->substr(0, split), both->substr(split)};
  };
  if (auto c = read()) return *c;
  // A build folder of before keeps its pair, which its prefix already trusts.
  auto cert = ReadFile(PathFromUtf8(dir + "/" + name + "-cert.pem"));
  auto key = ReadFile(PathFromUtf8(dir + "/" + name + "-key.pem"));
  Credentials c = cert && key ? Credentials{*cert, *key}
                              : TRY(generate(-86400, 10L * 365 * 86400, nullptr, cn));
  TRY(MkdirAll(PathFromUtf8(dir)));
  fs::path mine = PathFromUtf8(Sprintf("%s/%s.pem.%d", dir, name, ::getpid()));
  TRY(WriteFile(mine, c.certPEM + c.keyPEM, 0600));
  std::error_code ec;
  fs::create_hard_link(mine, kept, ec);  // fails when another process was first
  fs::remove(mine, ec);
  if (auto k = read()) return *k;
  return Errorf("tls: %s unreadable", PathToUtf8(kept));
}

class OpenSSLFront final : public HTTPServer::TLSFront {
 public:
  ~OpenSSLFront() override {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lk(mu_);
      for (platform::TcpConn* c : open_) c->Shutdown();
    }
    relays_.Wait();
    SSL_CTX_free(ctx_);
  }
  int Port() const override { return listener_->Port(); }
  const std::string& CertPEM() const override { return trust_.empty() ? creds_.certPEM : trust_; }

  // trust: the authority to trust for creds, when creds is not its own.
  Error start(int backendPort, Credentials creds, std::string trust = "") {
    backend_ = static_cast<uint16_t>(backendPort);
    creds_ = std::move(creds);
    trust_ = std::move(trust);
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(creds_.certPEM.data(), static_cast<int>(creds_.certPEM.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(creds_.keyPEM.data(), static_cast<int>(creds_.keyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    bool ok = cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx_, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return NewError("tls: cannot load the test certificate");
    listener_ = TRY(platform::TcpListener::Listen("127.0.0.1", 0));
    acceptor_ = std::thread([this] { acceptLoop(); });
    return Error();
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      auto accepted = listener_->Accept(std::chrono::milliseconds(20));
      if (!accepted || !*accepted) continue;
      // The task holds a copy of this pointer, which keeps the connection alive after the loop
      // moves on. open_ stores raw pointers, so untrack has to run before the last copy goes.
      std::shared_ptr<platform::TcpConn> c = std::move(*accepted);
      track(*c);
      Error err = relays_.Go([this, c] {
        pump(*c);
        untrack(*c);
      });
      // When the task could not be started, its own untrack will not run.
      if (err) untrack(*c);
    }
  }

  // Tracked connections are shut down when the front goes.
  void track(platform::TcpConn& c) {
    std::lock_guard lk(mu_);
    open_.insert(&c);
  }
  void untrack(platform::TcpConn& c) {
    std::lock_guard lk(mu_);
    open_.erase(&c);
  }

  void pump(platform::TcpConn& c) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, static_cast<int>(c.Handle()));
    auto backend = platform::TcpConn::Connect("127.0.0.1", backend_);
    if (SSL_accept(ssl) == 1 && backend) {
      // Tracked as well, so that the destructor can wake a relay blocked on the backend; it is
      // untracked before backend is destroyed at the end of this function.
      track(**backend);
      relay(ssl, c, **backend);
      SSL_shutdown(ssl);
      untrack(**backend);
    }
    SSL_free(ssl);
  }

  // Copies in both directions on one thread. The end or failure of either side ends the whole
  // relay, so a half-closed connection is not kept going.
  void relay(SSL* ssl, platform::TcpConn& c, platform::TcpConn& b) {
    char buf[65536];
    while (!stopping_) {
      pollfd fds[2] = {{static_cast<int>(c.Handle()), POLLIN, 0},
                       {static_cast<int>(b.Handle()), POLLIN, 0}};
      // OpenSSL may hold decrypted bytes that poll cannot see on the socket, so poll is skipped
      // while some are pending; revents then stays 0 and only the client side is read. The 100 ms
      // limit lets an idle relay notice stopping_.
      if (SSL_pending(ssl) == 0 && ::poll(fds, 2, 100) <= 0) continue;
      // revents also reports hang-ups and errors, for which the read fails and ends the relay.
      if (SSL_pending(ssl) > 0 || fds[0].revents) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0 || b.WriteAll(std::string_view(buf, n))) return;
      }
      if (fds[1].revents) {
        auto n = b.Read(buf, sizeof buf);
        if (!n || *n == 0 || SSL_write(ssl, buf, static_cast<int>(*n)) <= 0) return;
      }
    }
  }

  uint16_t backend_ = 0;
  Credentials creds_;
  std::string trust_;
  SSL_CTX* ctx_ = nullptr;
  std::unique_ptr<platform::TcpListener> listener_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::set<platform::TcpConn*> open_;  // under mu_
  TaskGroup relays_;
};

}  // namespace

Result<TestCertificate> GenerateTestCertificate() {
  Credentials c = TRY(generate());
  return TestCertificate{std::move(c.certPEM), std::move(c.keyPEM)};
}

Result<std::unique_ptr<HTTPServer::TLSFront>> StartTLSFrontWithCertDir(int backendPort,
                                                                       const std::string& certDir) {
  auto front = std::make_unique<OpenSSLFront>();
  TRY(front->start(backendPort, TRY(loadOrGenerate(certDir))));
  return std::unique_ptr<HTTPServer::TLSFront>(std::move(front));
}

Result<std::unique_ptr<HTTPServer::TLSFront>> StartTLSFront(int backendPort) {
  // An empty folder name makes loadOrGenerate create a new certificate for each front, so clients
  // have to take it from CertPEM.
  return StartTLSFrontWithCertDir(backendPort, "");
}

Result<std::unique_ptr<HTTPServer::TLSFront>> StartOddTLSFront(int backendPort, OddCertificate odd,
                                                               const std::string& certDir) {
  // The authority of the odd certificates stays the same across runs (a
  // Windows test trusts it in its prefix); the unknown one is new every time.
  // One per process too: the trust a test adds lasts as long as the process.
  static std::mutex mu;
  static std::optional<Credentials> known;
  Credentials ca;
  if (odd == OddCertificate::UnknownIssuer) {
    ca = TRY(generate(-86400, 10L * 365 * 86400, nullptr, "Unknown test CA"));
  } else {
    std::lock_guard lk(mu);
    if (!known) known = TRY(loadOrGenerate(certDir, "test-tls-ca", "Hollowmarch tests CA"));
    ca = *known;
  }
  long from = -86400, to = 30L * 86400;
  if (odd == OddCertificate::NotYetValid) from = 3 * 86400;
  if (odd == OddCertificate::Expired) from = -30L * 86400, to = -3 * 86400;
  Credentials leaf = TRY(generate(from, to, &ca));
  auto front = std::make_unique<OpenSSLFront>();
  TRY(front->start(backendPort, std::move(leaf), ca.certPEM));
  return std::unique_ptr<HTTPServer::TLSFront>(std::move(front));
}

}  // namespace hm::testsupport
#endif

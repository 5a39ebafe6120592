/*
 * Sets up two loopback peers that misbehave on purpose: a proxy whose thread gives a fixed refusal
 * to each connection, and a listener that nobody accepts from. Both come from a factory that
 * returns an error if listening fails, and both let the system choose the port.
 */
#include "support/net_faults.h"

#include "base/format.h"
#include "base/strings.h"

namespace hm::testsupport {
namespace {

constexpr std::string_view kAskForPassword =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"office\"\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

}  // namespace

Result<std::unique_ptr<PasswordProxy>> PasswordProxy::Start() {
  std::unique_ptr<PasswordProxy> p(new PasswordProxy());
  p->listener_ = TRY(platform::TcpListener::Listen("127.0.0.1", 0));
  // The raw pointer stays valid when the unique_ptr moves to the caller, and the destructor joins
  // the thread before the members go.
  p->thread_ = std::thread([raw = p.get()] { raw->serve(); });
  return p;
}

PasswordProxy::~PasswordProxy() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string PasswordProxy::URL() const {
  return Sprintf("http://127.0.0.1:%d", int64_t{listener_->Port()});
}

// One connection at a time: the head is read, the answer sent, the
// connection closed.
void PasswordProxy::serve() {
  while (!stopping_) {
    auto accepted = listener_->Accept(std::chrono::milliseconds(20));
    if (!accepted || !*accepted) continue;
    platform::TcpConn& c = **accepted;
    // Keeps a silent client from holding up the only thread, and with it the destructor,
    // indefinitely.
    c.SetTimeout(std::chrono::seconds(5));
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      auto n = c.Read(buf, sizeof buf);
      // A client that stops early is still counted and sent the answer.
      if (!n || *n == 0) break;
      head.append(buf, *n);
    }
    ++requests_;
    c.WriteAll(kAskForPassword).ignore();
  }
}

Result<std::unique_ptr<SilentPort>> SilentPort::Open() {
  std::unique_ptr<SilentPort> s(new SilentPort());
  s->listener_ = TRY(platform::TcpListener::Listen("127.0.0.1", 0, 0));
  // The one connection a queue of no length holds fills it.
  s->queued_.push_back(TRY(platform::TcpConn::Connect("127.0.0.1", s->listener_->Port())));
  return s;
}

}  // namespace hm::testsupport

#include "support/status_responder.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/winsock.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>

#include "base/format.h"

namespace hm::testsupport {
namespace {

#ifdef _WIN32
using Native = SOCKET;
void CloseNative(Native s) {
  closesocket(s);
}
bool Readable(Native s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms) > 0;
}
#else
using Native = int;
void CloseNative(Native s) {
  ::close(s);
}
bool Readable(Native s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}
#endif

}  // namespace

StatusResponder::~StatusResponder() {
  Stop();
}

std::string StatusResponder::NonceOf(std::string_view req) {
  if (req.size() != 14 || req.substr(0, 10) != std::string_view("\x08\x00\x00\x06march0", 10))
    return "";
  return std::string(req.substr(10, 4));
}

std::string StatusResponder::Reply(std::string_view nonce, int players, int maxPlayers,
                                   std::string_view name) {
  std::string r("\x09\x00\x00", 3);
  r += nonce;
  for (int v : {players, maxPlayers}) {
    r += static_cast<char>(v & 0xff);
    r += static_cast<char>((v >> 8) & 0xff);
  }
  r += static_cast<char>(name.size());
  r += name;
  return r;
}

Error StatusResponder::Start(bool ipv6, int port) {
#ifdef _WIN32
  platform::StartWinsock();
#endif
  sockaddr_storage ss{};
  socklen_t len;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
  }
  Native s = ::socket(ss.ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == static_cast<Native>(-1)) return NewError("status responder: socket failed");
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    CloseNative(s);
    return NewError("status responder: bind failed");
  }
  socklen_t got = sizeof ss;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &got);
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  fd_ = static_cast<intptr_t>(s);
  thread_ = std::thread([this] { loop(); });
  return {};
}

void StatusResponder::Stop() {
  if (fd_ == -1) return;
  stopping_ = true;
  thread_.join();
  CloseNative(static_cast<Native>(fd_));
  fd_ = -1;
}

void StatusResponder::SetStatus(Status s) {
  std::lock_guard lock(mu_);
  status_ = std::move(s);
}

void StatusResponder::SetAnswer(Answer a) {
  std::lock_guard lock(mu_);
  answer_ = std::move(a);
}

void StatusResponder::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

void StatusResponder::loop() {
  Native s = static_cast<Native>(fd_);
  char buf[1024];
  while (!stopping_) {
    if (!Readable(s, 20)) continue;
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    auto n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    ++requests_;
    std::string_view req(buf, static_cast<size_t>(n));
    std::vector<std::string> out;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu_);
      delay = delay_;
      if (answer_) {
        out = answer_(req);
      } else if (std::string nonce = NonceOf(req); !nonce.empty()) {
        out.push_back(Reply(nonce, status_.players, status_.maxPlayers, status_.name));
      }
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    for (const auto& d : out) {
      ::sendto(s, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<sockaddr*>(&from),
               fromLen);
    }
  }
}

}  // namespace hm::testsupport

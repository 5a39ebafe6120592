/*
 * Sends and receives UDP datagrams through one set of code for Winsock and BSD sockets, with the
 * differences kept in a few small wrappers at the top. A client resolves a name, connects to the
 * first address that works, then alternates sends with receives that poll in short slices. A
 * server binds, waits for a datagram, and answers by handing back the address record it was given
 * with it. Both kinds of object own their socket, with -1 meaning none, and can be moved but not
 * copied.
 */
#include "platform/udp.h"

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
#include <cerrno>
#endif

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "base/oserror.h"
#include "platform/dns.h"

namespace hm::platform {
namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;
Error SocketError() {
  return WinError(static_cast<unsigned long>(WSAGetLastError()));
}
void CloseNative(Native s) {
  closesocket(s);
}
int PollOne(Native s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return WSAPoll(&p, 1, ms);
}
// Dial and Listen call this before anything else, because Winsock calls fail until the library has
// been started.
void Startup() {
  StartWinsock();
}
#else
using Native = int;
constexpr Native kInvalid = -1;
Error SocketError() {
  return LastSysError();
}
void CloseNative(Native s) {
  ::close(s);
}
int PollOne(Native s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms);
}
void Startup() {}
#endif

// Sockets are held as intptr_t so that the header needs no system types; this turns them back for
// system calls.
Native N(intptr_t fd) {
  return static_cast<Native>(fd);
}

// Splits "host:port" / "[host]:port".
Error SplitHostPort(std::string_view address, std::string& host, int& port) {
  // The last colon is the separator: "[::1]:53" gives host "::1" and port 53. A bare "::1:53"
  // splits into "::1" and "53", and is refused because the host part still holds a colon.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Errorf("address %s: missing port", address);
  std::string_view h = address.substr(0, colon), p = address.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return Errorf("address %s: too many colons", address);
  }
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  // The end check refuses trailing text such as "53x", and from_chars itself fails on an empty
  // port or one too large for int. host is written only on success, but port may already have
  // changed on failure.
  if (ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535)
    return Errorf("address %s: invalid port", address);
  host = std::string(h);
  return {};
}

// Accepts numeric addresses only, trying IPv4 first and then IPv6 in the same storage. len gets
// the size of the structure that matched, which connect and bind need; on false it is left
// untouched.
bool ToSockaddr(const std::string& ip, int port, sockaddr_storage& ss, socklen_t& len) {
  std::memset(&ss, 0, sizeof ss);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

UDPConn::~UDPConn() {
  Close();
}

UDPConn::UDPConn(UDPConn&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UDPConn& UDPConn::operator=(UDPConn&& other) noexcept {
  if (this != &other) {
    // The socket held so far must be closed first, or overwriting fd_ would leak it.
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UDPConn::Close() {
  if (fd_ != -1) CloseNative(N(fd_));
  // Resetting to -1 makes a second Close, or the destructor after it, do nothing.
  fd_ = -1;
}

Result<UDPConn> UDPConn::Dial(const Context& ctx, std::string_view address, Duration timeout) {
  Startup();
  std::string host;
  int port = 0;
  if (Error err = SplitHostPort(address, host, port)) return Errorf("dial udp: %w", err);
  // The timeout bounds the name lookup alone; connecting a UDP socket sends nothing and so does
  // not wait for the peer.
  auto [dctx, cancel] = WithTimeout(ctx, timeout);
  auto ips = LookupHost(dctx, host);
  cancel();
  if (!ips) return Errorf("dial udp %s: %w", address, ips.error());
  Error last;
  for (const std::string& ip : *ips) {
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!ToSockaddr(ip, port, ss, len)) continue;
    Native s = ::socket(ss.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == kInvalid) {
      last = SocketError();
      continue;
    }
    // Success only fixes the peer address and a local route; it does not show that anyone is
    // listening there.
    if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      // The error is read before the socket is closed, since closing may overwrite it.
      last = SocketError();
      CloseNative(s);
      continue;
    }
    UDPConn c;
    c.fd_ = static_cast<intptr_t>(s);
    return c;
  }
  // Still empty when the lookup gave no address or none that ToSockaddr could parse; otherwise the
  // last failure is reported.
  if (!last) last = NewError("no usable address");
  return Errorf("dial udp %s: %w", address, last);
}

Error UDPConn::Send(std::string_view datagram) {
  if (fd_ == -1) return NewError("write udp: connection closed");
  auto n = ::send(N(fd_), datagram.data(), static_cast<int>(datagram.size()), 0);
  if (n < 0) return Errorf("write udp: %w", SocketError());
  return {};
}

Result<size_t> UDPConn::Recv(const Context& ctx, char* buf, size_t cap,
                             Clock::time_point deadline) {
  if (fd_ == -1) return NewError("read udp: connection closed");
  for (;;) {
    if (Error err = ctx.Err()) return err;
    // Rounding up turns a remaining 0.4 ms into a 1 ms wait instead of an early time-out. With 120
    // ms left and no data, the polls last about 50, 50 and 20 ms.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return NewError("read udp: i/o timeout");
    // Short slices, so that a cancelled context is noticed promptly.
    int rc = PollOne(N(fd_), static_cast<int>(std::min<int64_t>(left, 50)));
    if (rc < 0) return Errorf("read udp: %w", SocketError());
    if (rc == 0) continue;
    auto n = ::recv(N(fd_), buf, static_cast<int>(cap), 0);
    if (n < 0) {
#ifdef _WIN32
      // A datagram longer than the buffer still counts, cut to the buffer.
      if (WSAGetLastError() == WSAEMSGSIZE) return cap;
#endif
      return Errorf("read udp: %w", SocketError());
    }
    // Zero is an empty datagram here, not the end of a stream.
    return static_cast<size_t>(n);
  }
}

UDPListener::~UDPListener() {
  if (fd_ != -1) CloseNative(N(fd_));
}

UDPListener::UDPListener(UDPListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

UDPListener& UDPListener::operator=(UDPListener&& other) noexcept {
  if (this != &other) {
    if (fd_ != -1) CloseNative(N(fd_));
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

Result<UDPListener> UDPListener::Listen(std::string_view ip, uint16_t port) {
  Startup();
  sockaddr_storage ss;
  socklen_t len = 0;
  if (!ToSockaddr(std::string(ip), port, ss, len)) return Errorf("listen udp: bad address %q", ip);
  Native s = ::socket(ss.ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == kInvalid) return Errorf("listen udp: %w", SocketError());
  // From here l owns the socket, so the error return below closes it, after SocketError has been
  // read for the message.
  UDPListener l;
  l.fd_ = static_cast<intptr_t>(s);
  // getsockname overwrites ss with the address actually bound, which is how the port chosen for a
  // request of 0 becomes known.
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return Errorf("listen udp %s:%d: %w", ip, port, SocketError());
  l.port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return l;
}

Result<std::optional<size_t>> UDPListener::RecvFrom(char* buf, size_t cap,
                                                    std::chrono::milliseconds wait, Peer& from) {
  int rc = PollOne(N(fd_), static_cast<int>(wait.count()));
  if (rc < 0) return Errorf("read udp: %w", SocketError());
  // An empty optional means that nothing came in time; an empty datagram gives an optional holding
  // 0.
  if (rc == 0) return std::optional<size_t>();
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto n =
      ::recvfrom(N(fd_), buf, static_cast<int>(cap), 0, reinterpret_cast<sockaddr*>(&ss), &len);
  if (n < 0) return Errorf("read udp: %w", SocketError());
  // Keeps exactly len raw bytes, because SendTo passes the string's size back as the address
  // length, and that differs between IPv4 and IPv6.
  from.address.assign(reinterpret_cast<const char*>(&ss), static_cast<size_t>(len));
  return std::optional<size_t>(static_cast<size_t>(n));
}

Error UDPListener::SendTo(const Peer& to, std::string_view datagram) {
  // The bytes are copied into a sockaddr_storage because a string's buffer need not be aligned for
  // a socket address.
  sockaddr_storage ss{};
  std::memcpy(&ss, to.address.data(), std::min(to.address.size(), sizeof ss));
  auto n =
      ::sendto(N(fd_), datagram.data(), static_cast<int>(datagram.size()), 0,
               reinterpret_cast<const sockaddr*>(&ss), static_cast<socklen_t>(to.address.size()));
  if (n < 0) return Errorf("write udp: %w", SocketError());
  return {};
}

}  // namespace hm::platform

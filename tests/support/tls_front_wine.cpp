// The HTTPS front of the Windows tests: they run under Wine, so a native helper
// (hm-tls-front, from the Linux build) terminates TLS. Wine starts Linux
// programs through CreateProcess; the helper reports its port and certificate
// over a control connection and exits when that connection closes.
#ifdef _WIN32
#include <windows.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "support/tls_front.h"

namespace hm::testsupport {
namespace {

class HelperFront final : public HTTPServer::TLSFront {
 public:
  int Port() const override { return port_; }
  const std::string& CertPEM() const override { return pem_; }

  // odd: "" for the usual certificate, else the helper's --odd value.
  Error start(int backendPort, std::string_view odd = "") {
    std::string src = platform::Getenv("HM_SOURCE_DIR");
    std::string bin = platform::Getenv("HM_BINARY_DIR");
    if (src.empty() || bin.empty()) return NewError("tls: HM_SOURCE_DIR/HM_BINARY_DIR not set");
    std::string helper = src + "/build/linux/tests/support/hm-tls-front";
    if (!Stat(PathFromUtf8("Z:" + helper)))
      return Errorf("tls: %s missing (build the linux preset first)", helper);
    auto listener = TRY(platform::TcpListener::Listen("127.0.0.1", 0));
    std::string program = "Z:" + helper;
    for (char& ch : program)
      if (ch == '/') ch = '\\';
    // Only the program takes Windows separators; the arguments stay Unix paths.
    std::string cmd = Sprintf("%s --backend %d --control %d --cert-dir %s", program, backendPort,
                              listener->Port(), bin);
    if (!odd.empty()) cmd += Sprintf(" --odd %s", odd);
    std::u16string wcmd = Utf8ToUtf16(cmd);
    std::wstring line(wcmd.begin(), wcmd.end());
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      return Errorf("tls: start %s: error %d", helper, static_cast<int>(GetLastError()));
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    auto control = listener->Accept(std::chrono::seconds(20));
    if (!control || !*control) return NewError("tls: the helper did not call back");
    control_ = std::move(*control);
    return readHello();
  }

 private:
  Error readHello() {
    std::string data;
    char buf[4096];
    while (data.find("-----END CERTIFICATE-----") == std::string::npos) {
      if (!control_->WaitReadable(std::chrono::seconds(20)))
        return NewError("tls: no answer from the helper");
      auto n = control_->Read(buf, sizeof buf);
      if (!n || *n == 0) return NewError("tls: the helper quit");
      data.append(buf, *n);
    }
    port_ = std::atoi(data.c_str() + 5);
    pem_ = data.substr(data.find('\n') + 1);
    return Error();
  }

  std::unique_ptr<platform::TcpConn> control_;  // the helper exits when it closes
  int port_ = 0;
  std::string pem_;
};

}  // namespace

Result<std::unique_ptr<HTTPServer::TLSFront>> StartTLSFront(int backendPort) {
  auto front = std::make_unique<HelperFront>();
  TRY(front->start(backendPort));
  return std::unique_ptr<HTTPServer::TLSFront>(std::move(front));
}

Result<std::unique_ptr<HTTPServer::TLSFront>> StartOddTLSFront(int backendPort, OddCertificate odd,
                                                               const std::string&) {
  auto front = std::make_unique<HelperFront>();
  TRY(front->start(backendPort, odd == OddCertificate::NotYetValid ? "not-yet-valid"
                                : odd == OddCertificate::Expired   ? "expired"
                                                                   : "unknown-issuer"));
  return std::unique_ptr<HTTPServer::TLSFront>(std::move(front));
}

}  // namespace hm::testsupport
#endif

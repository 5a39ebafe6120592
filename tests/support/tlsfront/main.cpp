// hm-tls-front: the HTTPS front of the loopback test server for the Windows
// tests, which run under Wine and cannot serve TLS themselves. Started by the
// test; it connects back to the test's control port, sends "PORT <n>\n" and its
// certificate (PEM), and exits when that connection closes.
//   hm-tls-front --backend PORT --control PORT --cert-dir DIR
//                [--odd not-yet-valid|expired|unknown-issuer]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "platform/socket.h"
#include "support/tls_front.h"

using namespace hm;
using namespace hm::testsupport;

int main(int argc, char** argv) {
  int backend = 0, control = 0;
  std::string certDir, odd;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--backend") backend = std::atoi(argv[i + 1]);
    if (flag == "--control") control = std::atoi(argv[i + 1]);
    if (flag == "--cert-dir") certDir = argv[i + 1];
    if (flag == "--odd") odd = argv[i + 1];
  }
  if (backend == 0 || control == 0) {
    std::fprintf(stderr, "usage: hm-tls-front --backend PORT --control PORT [--cert-dir DIR]\n");
    return 2;
  }
  auto front = odd.empty() ? StartTLSFrontWithCertDir(backend, certDir)
                           : StartOddTLSFront(backend,
                                              odd == "not-yet-valid" ? OddCertificate::NotYetValid
                                              : odd == "expired"     ? OddCertificate::Expired
                                                                 : OddCertificate::UnknownIssuer,
                                              certDir);
  if (!front) {
    std::fprintf(stderr, "hm-tls-front: %s\n", front.error().message().c_str());
    return 1;
  }
  auto ctl = platform::TcpConn::Connect("127.0.0.1", static_cast<uint16_t>(control));
  if (!ctl) return 1;
  if ((*ctl)->WriteAll(Sprintf("PORT %d\n", (*front)->Port()) + (*front)->CertPEM())) return 1;
  char buf[256];
  for (;;) {
    auto n = (*ctl)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  std::_Exit(0);  // no orderly shutdown needed: the test is gone
}

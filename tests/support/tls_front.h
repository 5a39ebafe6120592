// An HTTPS front for a loopback HTTP server: it terminates TLS with a
// certificate for "localhost" and 127.0.0.1 and passes the bytes through.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "support/http_server.h"

namespace hm::testsupport {

class HTTPServer::TLSFront {
 public:
  virtual ~TLSFront() = default;
  virtual int Port() const = 0;
  virtual const std::string& CertPEM() const = 0;
};

// Starts a front forwarding to 127.0.0.1:backendPort.
Result<std::unique_ptr<HTTPServer::TLSFront>> StartTLSFront(int backendPort);

// A front whose certificate fails the check. CertPEM is the authority that
// signed it: trusted by the test for NotYetValid and Expired (valid from 3
// days ahead; ended 3 days ago), never trusted for UnknownIssuer.
using OddCertificate = HTTPServer::OddCertificate;
Result<std::unique_ptr<HTTPServer::TLSFront>> StartOddTLSFront(int backendPort, OddCertificate odd,
                                                               const std::string& certDir = "");

}  // namespace hm::testsupport

#ifndef _WIN32
namespace hm::testsupport {
// As StartTLSFront, keeping the key and certificate in certDir (reused when
// present) so that a trusted certificate stays the same across runs.
Result<std::unique_ptr<HTTPServer::TLSFront>> StartTLSFrontWithCertDir(int backendPort,
                                                                       const std::string& certDir);

// A fresh self-signed certificate for "localhost" and 127.0.0.1 with its key,
// for test servers that are not ours (nginx).
struct TestCertificate {
  std::string certPEM;
  std::string keyPEM;
};
Result<TestCertificate> GenerateTestCertificate();
}  // namespace hm::testsupport
#endif

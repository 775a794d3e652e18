// Tests only: a self-signed certificate for a TLS peer on 127.0.0.1.

#ifndef SERVICES_NETWORK_TEST_LOOPBACK_CERTIFICATE_FOR_TESTING_H_
#define SERVICES_NETWORK_TEST_LOOPBACK_CERTIFICATE_FOR_TESTING_H_

#include "base/files/file_path.h"
#include "base/process/run_tool_for_testing.h"

namespace network {

// Writes key.pem and cert.pem into `dir` with the openssl command: a
// P-256 key and a one-day certificate for 127.0.0.1 (as its common name and
// its IP subject name). Returns the command's exit code, 0 on success.
inline int WriteLoopbackCertificateForTesting(const base::FilePath& dir) {
  return base::RunToolForTesting(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
       "key.pem", "-out", "cert.pem"},
      dir);
}

}  // namespace network

#endif  // SERVICES_NETWORK_TEST_LOOPBACK_CERTIFICATE_FOR_TESTING_H_

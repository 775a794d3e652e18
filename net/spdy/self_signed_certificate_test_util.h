// A self-signed certificate for the session tests, made by the openssl
// command. Tests only.

#ifndef NET_SPDY_SELF_SIGNED_CERTIFICATE_TEST_UTIL_H_
#define NET_SPDY_SELF_SIGNED_CERTIFICATE_TEST_UTIL_H_

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "net/cert/x509_certificate.h"

namespace net::test {

// A certificate whose subjectAltName is `names` ("DNS:a.test,IP:127.0.0.1"),
// or null when openssl cannot make one.
inline X509CertificateRef MakeSelfSignedCertificate(const std::string& names) {
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir()) return nullptr;
  const std::string der = dir.GetPath().value() + "/cert.der";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-keyout '" + dir.GetPath().value() + "/key.pem' -days 2 -subj /CN=pool "
      "-addext subjectAltName=" + names + " -outform DER -out '" + der +
      "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return nullptr;
  std::ifstream file(der, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  std::span<const uint8_t> chain[] = {bytes};
  return X509Certificate::CreateFromDERCertChain(chain);
}

}  // namespace net::test

#endif  // NET_SPDY_SELF_SIGNED_CERTIFICATE_TEST_UTIL_H_

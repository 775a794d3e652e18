#ifndef NET_QUIC_HOST_CERTIFICATE_FOR_TESTING_H_
#define NET_QUIC_HOST_CERTIFICATE_FOR_TESTING_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "gtest/gtest.h"
#include "net/cert/x509_certificate.h"

namespace net::test {

// A self-signed P-256 leaf for `subject_alt_names` (written as the openssl
// command takes them, e.g. "DNS:a.test,DNS:b.test"), made by the openssl
// command in a scratch directory named after `tag` and the process.
inline X509CertificateRef MakeHostCertificate(
    const std::string& tag, const std::string& subject_alt_names) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / (tag + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
      "-nodes -days 30 -subj /CN=a.test -keyout '" +
      (dir / "key.pem").string() +
      "' -addext subjectAltName=" + subject_alt_names + " -outform DER -out '" +
      (dir / "cert.der").string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(dir / "cert.der", std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), {});
  fs::remove_all(dir);
  EXPECT_EQ(0, status);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(der.data()),
                                 der.size());
  std::span<const uint8_t> chain[] = {bytes};
  return X509Certificate::CreateFromDERCertChain(chain);
}

}  // namespace net::test

#endif  // NET_QUIC_HOST_CERTIFICATE_FOR_TESTING_H_

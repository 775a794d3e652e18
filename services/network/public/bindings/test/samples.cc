#include "services/network/public/bindings/test/samples.h"

#include "net/cert/cert_test_files.h"

namespace network::lumom::test {

X509CertificateRecord TestCertificateChain() {
  return X509CertificateRecord{net::test::ReadTestBytes("leaf.der"),
                               {net::test::ReadTestBytes("intermediate.der")}};
}

}  // namespace network::lumom::test

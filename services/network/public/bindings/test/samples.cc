/*
 * Builds the certificate chain and the stored cookie that Sample returns for those two record
 * types, the first from test files and the second field by field.
 */
#include "services/network/public/bindings/test/samples.h"

#include "net/cert/cert_test_files.h"

namespace network::lumom::test {

X509CertificateRecord TestCertificateChain() {
  // The leaf stands apart from the list, which holds the rest of the chain.
  return X509CertificateRecord{net::test::ReadTestBytes("leaf.der"),
                               {net::test::ReadTestBytes("intermediate.der")}};
}

StoredCookieRecord TestStoredCookie() {
  StoredCookieRecord cookie;
  cookie.name = "sample";
  cookie.value = "sample";
  cookie.domain = "a.test";
  cookie.path = "/";
  cookie.creation = TimeRecord{0x0102030405060708};
  cookie.last_access = TimeRecord{0x0102030405060708};
  cookie.last_update = TimeRecord{0x0102030405060708};
  cookie.flags = 1;  // secure
  cookie.same_site = 1;
  cookie.priority = 1;
  cookie.source_scheme = 2;
  // The partition's site is top.test, not the cookie's own a.test.
  cookie.partition_key = CookiePartitionKeyRecord{
      SiteRecord{OriginRecord{"https", "top.test", 443, std::nullopt}},
      TokenRecord{1, 2}, 1};
  cookie.source_port = 443;
  cookie.source_type = 1;
  return cookie;
}

}  // namespace network::lumom::test

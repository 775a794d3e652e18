// A fuzz entry point over the certificate parser, held against BoringSSL's
// own X.509 reader: both read the same DER bytes and must accept or refuse
// alike and, when both accept, report the same version, serial number,
// signature algorithm, names, validity, key and extensions. Where the two
// readers are known to differ by design (our reader holds certificates to
// DER and to the forms path building relies on, BoringSSL's is laxer), the
// difference is recognised and allowed; every other difference stops the
// process. Replayed over the committed corpus by the unit tests and usable
// as a libFuzzer target.

#ifndef NET_CERT_PKI_TEST_CERTIFICATE_FUZZ_ENTRY_POINT_H_
#define NET_CERT_PKI_TEST_CERTIFICATE_FUZZ_ENTRY_POINT_H_

#include <cstddef>
#include <cstdint>

namespace net::pki::test {

// The first byte holds the parse options (bit 0: accept invalid serial
// numbers); the rest is the certificate's DER.
void FuzzCertificateParser(const uint8_t* data, size_t size);

}  // namespace net::pki::test

#endif  // NET_CERT_PKI_TEST_CERTIFICATE_FUZZ_ENTRY_POINT_H_

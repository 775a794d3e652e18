/*
 * Runs the fingerprint verifier on real self-signed certificates embedded as base64, with a clock
 * the tests set by hand. The helpers decode a certificate, find it by name and derive a time
 * inside its validity from the certificate itself, so the results do not depend on the day the
 * tests run. One test covers key types and validity, the other the parsing of fingerprints and the
 * refusal of unmatched or missing certificates.
 */
#include "net/quic/web_transport_fingerprint_proof_verifier.h"

#include <cctype>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"
#include "gtest/gtest.h"
#include "net/cert/x509_certificate.h"

namespace net {
namespace {

// Self-signed certificates made with `openssl req -x509 -newkey ...`
// (7 days; 30 for "p256long"), with the fingerprints `openssl x509
// -fingerprint -sha256` printed for them.
struct TestCert {
  // The key that Cert() looks up; it tells the key type and, for "p256long", the longer validity.
  const char* name;
  // In the form AddFingerprint takes: upper-case hex pairs with colons between them.
  const char* fingerprint;
  // The DER certificate, which is also exactly what the fingerprint is a digest of.
  const char* base64;
};
const TestCert kCerts[] = {
    {"p256", "FA:A8:A1:6E:E4:32:E5:46:55:81:E7:7E:2C:3E:D9:6C:35:43:3E:13:90:0B:CA:0F:30:9B:FE:45:30:4D:2E:CF",
     "MIIBeTCCAR+gAwIBAgIUN63zkebhAXEGbfTrP6q/AR2rwPcwCgYIKoZIzj0EAwIwEj"
     "EQMA4GA1UEAwwHd3QudGVzdDAeFw0yNjEyMjgxNDEyMjdaFw0yNzAxMDQxNDEyMjda"
     "MBIxEDAOBgNVBAMMB3d0LnRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAR99F"
     "2/MPmPoceWhPNvnIQWuej27rGID6dUA7yzn6bdODWMXbW1HNqAFAxiIQNXuXRG6P1o"
     "WuiQiEt5LlfIK5HFo1MwUTAdBgNVHQ4EFgQUoIND+brTSZDqXdfOXs995TBIxBAwHw"
     "YDVR0jBBgwFoAUoIND+brTSZDqXdfOXs995TBIxBAwDwYDVR0TAQH/BAUwAwEB/zAK"
     "BggqhkjOPQQDAgNIADBFAiA7TkD2ofU/fXb/l+2V2kAYhjIUpHYZ/vJAjW/bUe54vQ"
     "IhALBsraqf6GjfQYU5DsgazA1jIg0zh7uW8KsW9FNe1nMh"
    },
    {"p384", "73:F7:A5:64:A0:47:6D:AE:D5:63:DE:6E:AD:1D:32:D8:58:FC:DE:09:22:24:79:A8:A9:1D:9B:D5:E3:17:68:6B",
     "MIIBtjCCATygAwIBAgIUcDouSiN9BMELKp42tsJy4Lb+pJswCgYIKoZIzj0EAwIwEj"
     "EQMA4GA1UEAwwHd3QudGVzdDAeFw0yNjEyMjgxNDEyMjdaFw0yNzAxMDQxNDEyMjda"
     "MBIxEDAOBgNVBAMMB3d0LnRlc3QwdjAQBgcqhkjOPQIBBgUrgQQAIgNiAATL/7g8lu"
     "JUvTN3vhakhrq1gyvRab9eQ/fEqjaxJxEak+aSnC6z3pu/El14fbhwY7cjSDG3lx81"
     "ytuSDl6Gdan5jGrUy4iOxhD7bVvwjzkqLzDOaEiubVpfZtVlOcVbjnmjUzBRMB0GA1"
     "UdDgQWBBR+TwCX6u5l3eepiL3fecjNmYE+CTAfBgNVHSMEGDAWgBR+TwCX6u5l3eep"
     "iL3fecjNmYE+CTAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA2gAMGUCMDwTsJ"
     "imdpLwoQZUrn+8EkUlEaRPrC7uNgs+fiLFptZawNIRf4wN025aiiq1u2oZQQIxAMC1"
     "U1KKL7ypro5dxCwhaeHOZwg3tC+8Wm56hV8tqYCrrwOSbVhH5MZSXUbTqfhlfA=="
    },
    {"ed25519", "A7:E0:20:9B:A5:F1:1E:9C:63:98:A7:7A:D1:BB:72:C0:EB:98:95:6E:52:35:21:59:50:FC:27:9C:C6:FF:D2:FC",
     "MIIBODCB66ADAgECAhRvNLIY7Glj2AeQnl3EeqUU40kUujAFBgMrZXAwEjEQMA4GA1"
     "UEAwwHd3QudGVzdDAeFw0yNjEyMjgxNDEyMjdaFw0yNzAxMDQxNDEyMjdaMBIxEDAO"
     "BgNVBAMMB3d0LnRlc3QwKjAFBgMrZXADIQCbHS4z1hRh0gmPE6E3cXvGtqg1IilYiD"
     "Q9VJykmbOG5KNTMFEwHQYDVR0OBBYEFOovAJBFiulGiJ6z9VcNZW53IdKyMB8GA1Ud"
     "IwQYMBaAFOovAJBFiulGiJ6z9VcNZW53IdKyMA8GA1UdEwEB/wQFMAMBAf8wBQYDK2"
     "VwA0EAJZFLoNNqT/lIUdAcPxgUQKEB9EfJaW/pTYIzX6XqH3FlU2qYeY1pQjsC0aSU"
     "3oc/bG7LMNaReJZI66T8JEOWDg=="
    },
    {"rsa", "1E:3A:B4:40:10:64:70:F1:5A:D2:95:B2:F0:74:02:31:9F:7B:1B:DC:10:5C:61:A2:9F:97:43:B5:24:14:67:91",
     "MIIDBTCCAe2gAwIBAgIUd6X9a9WyUQ8fgLFqq+UeRlNIjuwwDQYJKoZIhvcNAQELBQ"
     "AwEjEQMA4GA1UEAwwHd3QudGVzdDAeFw0yNjEyMjgxNDEyMjdaFw0yNzAxMDQxNDEy"
     "MjdaMBIxEDAOBgNVBAMMB3d0LnRlc3QwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwgg"
     "EKAoIBAQCxhY8Jkp497UKqMILuTgxgtlbhnOsh7Yf6fbbk63tVzCDfqLhGcr+U1ZMx"
     "AyCjFk9IZZpCmKkUCHD20hhtNlo0H9LO2h+4WaQIbxgN/14g/NshBg5vr3y/QAPaQ+"
     "knO6ecAvsHSV2GLVypGAWKX84EOTl31ppyy68spOj/gNhR+z6MA5dWFS2rp5XGvB7e"
     "ALthQCAECxwQbBlCV+5p8SSS04+JhVNtGmLf5p/aJqQSVYAm8VEh5wA17JkmxErmFA"
     "f3NmR27ER0WBZApeqrCpvR9AbS9N+4hazz0cLJyZA9+Q8iND0w6A3ZxwH2OsMlRbif"
     "N0ZSpQvA6c1vRIauuCIPAgMBAAGjUzBRMB0GA1UdDgQWBBRM3uCremBrKIEcyJTyEl"
     "2Y/J4PADAfBgNVHSMEGDAWgBRM3uCremBrKIEcyJTyEl2Y/J4PADAPBgNVHRMBAf8E"
     "BTADAQH/MA0GCSqGSIb3DQEBCwUAA4IBAQCroJwTQixAxs3oBoEBEtaXfiNia1bKDI"
     "JwLsyBW6Ua5r5nUW0fBHDzf0RymnLXxiUu9JuVPoECI+aq1zHzAwkEcX4gDpiFK7yV"
     "mzZo4MFER3ZBeeJ2My7mXFY2eeajGeorQPCp+5FrQj+/RuD8FZMuRLXXGb7yk0XUYn"
     "vxV+u47KRaqkutEBO6DSJ8oJ8JbEXVmU0uebxHURDJeO2J0x8JCzL4NoQ6HLyBL0eu"
     "G605e3i3zh8rQDXug3FwaOe9h4ENsbcKLFLRWezDEiiR2Da6uYghngyMRtpP5kBnUX"
     "xD5e+prX5tf21aJWGiRVm2Q2c9F3lLPvQTsgsFdbst8vNt"
    },
    {"p256long", "2F:29:79:F9:2C:E3:E4:93:79:F2:AA:76:EF:BC:E0:17:DD:DA:9C:D1:E0:75:26:08:D7:12:45:15:F8:60:95:54",
     "MIIBejCCAR+gAwIBAgIUBx0Pwb8L3bv5yY0rLUXXCHAfXAAwCgYIKoZIzj0EAwIwEj"
     "EQMA4GA1UEAwwHd3QudGVzdDAeFw0yNjEyMjgxNDEyMjdaFw0yNzAxMjcxNDEyMjda"
     "MBIxEDAOBgNVBAMMB3d0LnRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQ6gp"
     "YKcLa6Hg0kSC17Efkj4q+huoMvOomKLacJ1dGqCEBS4mCpz2+AeWPUui3mpGc+vbtT"
     "iEF5MJtKh/zZMPDXo1MwUTAdBgNVHQ4EFgQUTkTI8geYtWDy6Ef76boBLz8EBhQwHw"
     "YDVR0jBBgwFoAUTkTI8geYtWDy6Ef76boBLz8EBhQwDwYDVR0TAQH/BAUwAwEB/zAK"
     "BggqhkjOPQQDAgNJADBGAiEAxlcIysBLkFBIGxG9zUn25btEyaKNCrKMA8TZAvAxxR"
     "wCIQCWoa9ScAtu/FvKZwC4E1Sl3Bg5jexvF3PHHxTD4oxpZQ=="
    },
};

// A decoding error is recorded as a test failure, but the helper still returns, so the caller goes
// on with whatever was decoded.
std::string Der(const TestCert& cert) {
  std::string der;
  EXPECT_TRUE(base::DecodeBase64(cert.base64, &der));
  return der;
}

// An unknown name fails the test and yields the first entry, because a reference has to refer to
// something.
const TestCert& Cert(std::string_view name) {
  for (const TestCert& cert : kCerts)
    if (name == cert.name) return cert;
  ADD_FAILURE() << name;
  return kCerts[0];
}

// The verifier keeps a pointer to the clock and asks it on each Verify that reaches the validity
// check, so changing `now` between calls moves the time for a verifier already built.
class FixedWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now;
};

// The wall time one day into `cert`'s validity.
base::WallTime OneDayInto(const TestCert& cert) {
  const std::string der = Der(cert);
  const std::span<const uint8_t> chain[] = {std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(der.data()), der.size())};
  X509CertificateRef parsed = X509Certificate::CreateFromDERCertChain(chain);
  EXPECT_TRUE(parsed);
  // One day in is inside both the 7-day and the 30-day certificates, so the time itself is never
  // the reason for a refusal. If parsing failed, the default time is returned and the failure is
  // already recorded.
  return parsed ? parsed->valid_start() + base::TimeDelta::FromDays(1)
                : base::WallTime();
}

using Status = WebTransportFingerprintProofVerifier::Status;

// Every certificate here matches its fingerprint and is valid at the chosen time, which leaves the
// length of the validity and the key type as the deciding checks.
TEST(WebTransportFingerprintProofVerifierTest, KeyPolicyAndValidity) {
  const struct {
    const char* cert;
    Status status;
  } cases[] = {
      {"p256", Status::kValidCertificate},
      {"p384", Status::kValidCertificate},
      {"ed25519", Status::kValidCertificate},
      {"rsa", Status::kDisallowedKeyAlgorithm},
      {"p256long", Status::kExpiryTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert);
    FixedWallClock clock;
    clock.now = OneDayInto(Cert(c.cert));
    // 14 days is the limit: the 7-day certificates are under it, the 30-day one is over it.
    KeyPolicyFingerprintProofVerifier verifier(&clock, 14);
    ASSERT_TRUE(verifier.AddFingerprint({"sha-256", Cert(c.cert).fingerprint}));
    std::string details;
    // "p256long" has an accepted key, so its length alone refuses it. "rsa" passes everything up
    // to the key policy, the last check.
    EXPECT_EQ(c.status, verifier.Verify({Der(Cert(c.cert))}, &details)) << details;
  }
  // Without the key policy an RSA key passes.
  FixedWallClock clock;
  clock.now = OneDayInto(Cert("rsa"));
  // The base class accepts every key type, so the same RSA certificate now gets through to the
  // end.
  WebTransportFingerprintProofVerifier any_key(&clock, 14);
  // The upper-case name also shows that the algorithm is matched without regard to case.
  ASSERT_TRUE(any_key.AddFingerprint({"SHA-256", Cert("rsa").fingerprint}));
  std::string details;
  EXPECT_EQ(Status::kValidCertificate, any_key.Verify({Der(Cert("rsa"))}, &details));
  // Past its end, or before its start, a certificate is refused.
  clock.now = OneDayInto(Cert("rsa")) + base::TimeDelta::FromDays(10);
  // The clock stands at day 1 + 10 = 11, past the end of the 7 days.
  EXPECT_EQ(Status::kExpired, any_key.Verify({Der(Cert("rsa"))}, &details));
  clock.now = OneDayInto(Cert("rsa")) - base::TimeDelta::FromDays(2);
  // Here it stands at day 1 - 2 = -1, before the start; both sides of the range give the same
  // status.
  EXPECT_EQ(Status::kExpired, any_key.Verify({Der(Cert("rsa"))}, &details));
}

// The steps build on one verifier whose fingerprint list grows, so their order matters: the
// unknown results must come before the matching fingerprint is added.
TEST(WebTransportFingerprintProofVerifierTest, FingerprintsAndBadInput) {
  FixedWallClock clock;
  clock.now = OneDayInto(Cert("p256"));
  KeyPolicyFingerprintProofVerifier verifier(&clock, 14);
  const std::string good = Cert("p256").fingerprint;
  // The digest text is well formed, so the algorithm name is the only ground for refusal.
  EXPECT_FALSE(verifier.AddFingerprint({"sha-1", good}));
  // Dropping the first pair and its colon leaves 31 pairs in 92 characters instead of 95.
  EXPECT_FALSE(verifier.AddFingerprint({"sha-256", good.substr(3)}));
  std::string dashes = good;
  // Index 2 is the first separator. The length stays right, so this reaches the separator check.
  dashes[2] = '-';
  EXPECT_FALSE(verifier.AddFingerprint({"sha-256", dashes}));
  std::string details;
  EXPECT_EQ(Status::kUnknownFingerprint, verifier.Verify({Der(Cert("p256"))}, &details))
      << "refused fingerprints were not added";
  // Now the list is not empty, but it holds another certificate's digest, which must not let this
  // one in.
  ASSERT_TRUE(verifier.AddFingerprint({"sha-256", Cert("p384").fingerprint}));
  EXPECT_EQ(Status::kUnknownFingerprint, verifier.Verify({Der(Cert("p256"))}, &details));
  // An empty chain is reported before any fingerprint is compared, whatever the list holds.
  EXPECT_EQ(Status::kInternalError, verifier.Verify({}, &details));
  // Lower-case hex is the same fingerprint.
  std::string lower = good;
  // Digits and colons pass through tolower unchanged.
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  ASSERT_TRUE(verifier.AddFingerprint({"sha-256", lower}));
  // The p384 fingerprint is still in the list; one match among several is enough.
  EXPECT_EQ(Status::kValidCertificate, verifier.Verify({Der(Cert("p256"))}, &details));
  // Bytes that are no certificate match no fingerprint.
  EXPECT_EQ(Status::kUnknownFingerprint, verifier.Verify({"not a certificate"}, &details));
}

}  // namespace
}  // namespace net

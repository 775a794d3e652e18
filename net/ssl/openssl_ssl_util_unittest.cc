/*
 * Checks error translation by filling the library's error queue by hand and then mapping it, with
 * no connection involved. The fixture empties the queue after each of its tests, and the table
 * loops also empty it before each row, so a result depends only on what that row queued. The last
 * two tests need no queue contents: they cover cipher suite selection and the fatal range check.
 */
#include "net/ssl/openssl_ssl_util.h"

#include <openssl/err.h>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"

namespace net {
namespace {

class OpenSSLErrorMapTest : public testing::Test {
 protected:
  // The queue belongs to the thread, not to the test, so entries left unread would otherwise be
  // seen by the next test.
  ~OpenSSLErrorMapTest() override { ERR_clear_error(); }
};

// The library's reason numbers as this package defines them, spelled out
// so that a renumbered header shows up here.
TEST_F(OpenSSLErrorMapTest, SslReasonsMapToNetErrors) {
  const struct {
    int reason;
    int expected;
  } kCases[] = {
      {177, ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {184, ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {240, ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {1070, ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {1071, ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {198, ERR_TIMED_OUT},
      {228, ERR_NOT_IMPLEMENTED},
      {234, ERR_NOT_IMPLEMENTED},
      {273, ERR_SSL_SERVER_CERT_CHANGED},
      {278, ERR_WRONG_VERSION_ON_EARLY_DATA},
      {297, ERR_TLS13_DOWNGRADE_DETECTED},
      {302, ERR_SSL_KEY_USAGE_INCOMPATIBLE},
      {319, ERR_ECH_NOT_NEGOTIATED},
      {1020, ERR_SSL_BAD_RECORD_MAC_ALERT},
      {1030, ERR_SSL_DECOMPRESSION_FAILURE_ALERT},
      {1040, ERR_SSL_PROTOCOL_ERROR},
      {1042, ERR_BAD_SSL_CLIENT_AUTH_CERT},
      {1048, ERR_BAD_SSL_CLIENT_AUTH_CERT},
      {1049, ERR_BAD_SSL_CLIENT_AUTH_CERT},
      {1116, ERR_BAD_SSL_CLIENT_AUTH_CERT},
      {1051, ERR_SSL_DECRYPT_ERROR_ALERT},
      {1112, ERR_SSL_UNRECOGNIZED_NAME_ALERT},
      {253, ERR_SSL_PROTOCOL_ERROR},
      {100, ERR_SSL_PROTOCOL_ERROR},
  };
  for (const auto& c : kCases) {
    ERR_clear_error();
    // A single entry is queued, so the row for 1040 finds nothing behind it and expects the plain
    // protocol error; the next test adds the second entry.
    ERR_put_error(ERR_LIB_SSL, 0, c.reason, "f.cc", 7);
    OpenSSLErrorInfo info;
    EXPECT_EQ(c.expected, MapOpenSSLErrorWithDetails(SSL_ERROR_SSL, &info))
        << "reason " << c.reason;
    // Unpacks the code with the same shift and mask that NetLogOpenSSLError uses, so a different
    // packing would fail here too.
    EXPECT_EQ(static_cast<uint32_t>(ERR_LIB_SSL), info.error_code >> 24);
    EXPECT_EQ(static_cast<uint32_t>(c.reason), info.error_code & 0xfff);
    EXPECT_STREQ("f.cc", info.file);
    EXPECT_EQ(7, info.line);
  }
}

TEST_F(OpenSSLErrorMapTest, HandshakeFailureOnClientHelloIsCipherMismatch) {
  // Order matters: the alert is popped first and the marker behind it is only peeked at. Queued
  // the other way round, the marker would be mapped by itself.
  ERR_put_error(ERR_LIB_SSL, 0, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, "f", 1);
  ERR_put_error(ERR_LIB_SSL, 0, SSL_R_HANDSHAKE_FAILURE_ON_CLIENT_HELLO, "f",
                2);
  EXPECT_EQ(ERR_SSL_VERSION_OR_CIPHER_MISMATCH,
            MapOpenSSLError(SSL_ERROR_SSL));
}

TEST_F(OpenSSLErrorMapTest, NetErrorsRoundTripPastOtherLibraries) {
  for (int err : {ERR_CONNECTION_RESET, ERR_UNEXPECTED, ERR_CERT_INVALID,
                  ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN}) {
    ERR_clear_error();
    // A code of another library before ours is passed over.
    ERR_put_error(ERR_LIB_EVP, 0, 100, "evp.c", 3);
    OpenSSLPutNetError(FROM_HERE, err);
    OpenSSLErrorInfo info;
    EXPECT_EQ(err, MapOpenSSLErrorWithDetails(SSL_ERROR_SSL, &info));
    // Two codes were popped, the EVP one first, so this shows that the details describe the entry
    // that decided the result.
    EXPECT_EQ(static_cast<uint32_t>(OpenSSLNetErrorLib()),
              info.error_code >> 24);
    EXPECT_NE(0, info.line);
  }
}

TEST_F(OpenSSLErrorMapTest, CallResultsWithoutTheQueue) {
  const struct {
    int ssl_error;
    int expected;
  } kCases[] = {
      {SSL_ERROR_WANT_READ, ERR_IO_PENDING},
      {SSL_ERROR_WANT_WRITE, ERR_IO_PENDING},
      {SSL_ERROR_SYSCALL, ERR_FAILED},
      {SSL_ERROR_EARLY_DATA_REJECTED, ERR_EARLY_DATA_REJECTED},
      {SSL_ERROR_WANT_X509_LOOKUP, ERR_SSL_PROTOCOL_ERROR},
      // An empty queue never reads as success.
      {SSL_ERROR_SSL, ERR_SSL_PROTOCOL_ERROR},
  };
  for (const auto& c : kCases) {
    // Gives the SSL_ERROR_SSL row its empty queue; the other rows return before the queue is
    // popped.
    ERR_clear_error();
    EXPECT_EQ(c.expected, MapOpenSSLError(c.ssl_error)) << c.ssl_error;
  }
}

TEST(OpenSSLUtilTest, Http2CipherSuites) {
  // Each refusal exercises a different condition: this suite is AEAD but uses RSA key exchange,
  // 0xc013 has ECDHE but is not AEAD, and 0xfefe has no cipher object at all.
  EXPECT_FALSE(IsTlsCipherSuiteAllowedByHttp2(0x009c));  // RSA AES-GCM
  EXPECT_TRUE(IsTlsCipherSuiteAllowedByHttp2(0xc02f));   // ECDHE AES-GCM
  EXPECT_FALSE(IsTlsCipherSuiteAllowedByHttp2(0xc013));  // ECDHE CBC
  EXPECT_FALSE(IsTlsCipherSuiteAllowedByHttp2(0xfefe));  // unknown
}

TEST(OpenSSLUtilDeathTest, OutOfRangeNetErrorIsFatal) {
  // 1 and -4096 are the nearest values outside the two ends of the accepted range.
  EXPECT_DEATH(OpenSSLPutNetError(FROM_HERE, 1), "");
  EXPECT_DEATH(OpenSSLPutNetError(FROM_HERE, -4096), "");
}

}  // namespace
}  // namespace net

// Translation between the TLS library's errors and NetError codes, both
// ways, and a few small library helpers shared by the TLS socket.
//
// The library reports failures as a per-call code (SSL_get_error) plus a
// thread-local queue of packed codes. The network stack puts its own
// NetErrors on that queue under a private library number, so that an error
// raised inside a library callback (a transport read, a verifier refusal)
// comes back out of the handshake unchanged.

#ifndef NET_SSL_OPENSSL_SSL_UTIL_H_
#define NET_SSL_OPENSSL_SSL_UTIL_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <vector>

#include "base/source_location.h"
#include "net/cert/x509_certificate.h"
#include "net/log/net_log_event_type.h"
#include "net/log/sourced_net_log.h"

namespace net {

struct OpenSSLErrorInfo {
  void Reset() { *this = OpenSSLErrorInfo(); }

  uint32_t error_code = 0;
  const char* file = nullptr;
  int line = 0;
};

// The library number reserved for the network stack's errors, taken from
// the library on first use.
int OpenSSLNetErrorLib();

// Puts `err` (in -4095..0; fatal otherwise) on the library's error queue.
void OpenSSLPutNetError(const base::SourceLocation& location, int err);

[[nodiscard]] int MapOpenSSLErrorWithDetails(int err, OpenSSLErrorInfo* info);
[[nodiscard]] int MapOpenSSLError(int err);

// The event with "net_error", "ssl_error" and, when known, the queued
// code's library, reason, file and line.
void NetLogOpenSSLError(const SourcedNetLog& net_log, NetLogEventType type,
                        int net_error, int ssl_error,
                        const OpenSSLErrorInfo& info);

// 3 (TLS 1.0) to 6 (TLS 1.3); fatal for any other protocol version.
int GetNetSSLVersion(const SSL* ssl);

// Known to the library, AEAD, and not plain RSA key exchange.
bool IsTlsCipherSuiteAllowedByHttp2(uint16_t cipher_suite);

// Known to the library and negotiating its keys by ECDHE.
bool IsEcdheCipherSuite(uint16_t cipher_suite);

// The chain's buffers, leaf first, each with a reference of its own.
std::vector<CertBuffer> CertificateBuffers(const X509Certificate& cert);

}  // namespace net

#endif  // NET_SSL_OPENSSL_SSL_UTIL_H_

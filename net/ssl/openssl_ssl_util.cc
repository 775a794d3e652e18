/*
 * Turns a failed TLS library call into one network error code, and lets callbacks inside the
 * library send their own codes through its error queue. The queue, one per thread, is the shared
 * state: OpenSSLPutNetError adds negated codes under a library number obtained once, and
 * MapOpenSSLErrorWithDetails later pops entries until it meets one it can translate. Mapping must
 * therefore run on the thread of the failed call, before anything else clears or adds to the
 * queue. The remaining helpers answer small questions about protocol version, cipher suites and
 * certificate buffers.
 */
#include "net/ssl/openssl_ssl_util.h"

#include <openssl/err.h>
#include <openssl/nid.h>

#include "base/check.h"
#include "base/logging.h"
#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/ssl/ssl_config.h"

namespace net {

namespace {

// Expects the code carrying `reason` to be popped already: the handshake_failure case peeks at the
// queue and takes what it finds there as the entry that followed.
int MapSSLReason(int reason) {
  switch (reason) {
    case SSL_R_NO_CIPHER_MATCH:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
      return ERR_SSL_VERSION_OR_CIPHER_MISMATCH;
    case SSL_R_READ_TIMEOUT_EXPIRED:
      return ERR_TIMED_OUT;
    case SSL_R_UNKNOWN_CERTIFICATE_TYPE:
    case SSL_R_UNKNOWN_CIPHER_TYPE:
    case SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE:
    case SSL_R_UNKNOWN_SSL_VERSION:
      return ERR_NOT_IMPLEMENTED;
    case SSL_R_SERVER_CERT_CHANGED:
      return ERR_SSL_SERVER_CERT_CHANGED;
    case SSL_R_WRONG_VERSION_ON_EARLY_DATA:
      return ERR_WRONG_VERSION_ON_EARLY_DATA;
    case SSL_R_TLS13_DOWNGRADE:
      return ERR_TLS13_DOWNGRADE_DETECTED;
    case SSL_R_KEY_USAGE_BIT_INCORRECT:
      return ERR_SSL_KEY_USAGE_INCOMPATIBLE;
    case SSL_R_ECH_REJECTED:
      return ERR_ECH_NOT_NEGOTIATED;
    case SSL_R_SSLV3_ALERT_BAD_RECORD_MAC:
      return ERR_SSL_BAD_RECORD_MAC_ALERT;
    case SSL_R_SSLV3_ALERT_DECOMPRESSION_FAILURE:
      return ERR_SSL_DECOMPRESSION_FAILURE_ALERT;
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE: {
      // Servers that find no common cipher answer the ClientHello with a
      // generic handshake_failure; the library marks that case.
      uint32_t next = ERR_peek_error();
      // Peeking leaves the entry queued. On an empty queue `next` is 0, which does not carry the
      // SSL library number, so a lone handshake_failure falls through to the protocol error.
      if (ERR_GET_LIB(next) == ERR_LIB_SSL &&
          ERR_GET_REASON(next) == SSL_R_HANDSHAKE_FAILURE_ON_CLIENT_HELLO) {
        return ERR_SSL_VERSION_OR_CIPHER_MISMATCH;
      }
      return ERR_SSL_PROTOCOL_ERROR;
    }
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
    case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
    case SSL_R_TLSV1_ALERT_CERTIFICATE_REQUIRED:
      return ERR_BAD_SSL_CLIENT_AUTH_CERT;
    case SSL_R_TLSV1_ALERT_DECRYPT_ERROR:
      return ERR_SSL_DECRYPT_ERROR_ALERT;
    case SSL_R_TLSV1_ALERT_UNRECOGNIZED_NAME:
      return ERR_SSL_UNRECOGNIZED_NAME_ALERT;
    default:
      return ERR_SSL_PROTOCOL_ERROR;
  }
}

}  // namespace

int OpenSSLNetErrorLib() {
  // Each call to the library's allocator hands out a new number, so the static keeps the first
  // one; otherwise codes queued earlier would no longer compare equal when they are popped.
  static const int lib = ERR_get_next_error_library();
  return lib;
}

void OpenSSLPutNetError(const base::SourceLocation& location, int err) {
  // A packed code has 12 bits for the reason, so 4095 (0xfff) is the largest magnitude that
  // survives the trip.
  CHECK(err <= 0 && err >= -4095) << "NetError out of range: " << err;
  // Reasons are unsigned, so the sign is dropped here and put back by MapOpenSSLErrorWithDetails:
  // -101 is queued as reason 101 and returned as -101.
  ERR_put_error(OpenSSLNetErrorLib(), 0, -err, location.file_name(),
                location.line_number() < 0 ? 0 : location.line_number());
}

int MapOpenSSLErrorWithDetails(int err, OpenSSLErrorInfo* info) {
  // Cleared first so that the returns that never read the queue leave no details of an earlier
  // error behind.
  info->Reset();
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return ERR_IO_PENDING;
    case SSL_ERROR_SYSCALL:
      LOG(ERROR) << "OpenSSL SYSCALL error, earliest error code in error "
                    "queue: "
                 << ERR_peek_error();
      return ERR_FAILED;
    case SSL_ERROR_EARLY_DATA_REJECTED:
      return ERR_EARLY_DATA_REJECTED;
    case SSL_ERROR_SSL:
      break;
    default:
      LOG(WARNING) << "Unknown OpenSSL error " << err;
      return ERR_SSL_PROTOCOL_ERROR;
  }
  const char* file = nullptr;
  int line = 0;
  // Pops oldest first and stops at the first SSL or network stack code; entries behind it stay
  // queued. Codes of other libraries are dropped, though `info` keeps the last one popped if
  // nothing translatable follows. A return of 0 means the queue is empty.
  while (uint32_t code = ERR_get_error_line(&file, &line)) {
    info->error_code = code;
    info->file = file;
    info->line = line;
    if (ERR_GET_LIB(code) == ERR_LIB_SSL) return MapSSLReason(ERR_GET_REASON(code));
    if (static_cast<int>(ERR_GET_LIB(code)) == OpenSSLNetErrorLib())
      return -static_cast<int>(ERR_GET_REASON(code));
  }
  return ERR_SSL_PROTOCOL_ERROR;
}

int MapOpenSSLError(int err) {
  OpenSSLErrorInfo info;
  return MapOpenSSLErrorWithDetails(err, &info);
}

void NetLogOpenSSLError(const SourcedNetLog& net_log, NetLogEventType type,
                        int net_error, int ssl_error,
                        const OpenSSLErrorInfo& info) {
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntry(
      type, net_log.source(), NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue dict;
        dict.SetInt("net_error", net_error);
        dict.SetInt("ssl_error", ssl_error);
        if (info.error_code != 0) {
          // The library number sits in the top 8 bits and the reason in the low 12: 0x100000b1
          // gives library 16 and reason 177.
          dict.SetInt("error_lib", static_cast<int>(info.error_code >> 24));
          dict.SetInt("error_reason", static_cast<int>(info.error_code & 0xfff));
        }
        if (info.file) dict.SetCString("file", info.file);
        if (info.line != 0) dict.SetInt("line", info.line);
        return dict;
      });
}

int GetNetSSLVersion(const SSL* ssl) {
  return TlsVersionCodeFromProtocolVersion(
      static_cast<uint16_t>(SSL_version(ssl)));
}

bool IsTlsCipherSuiteAllowedByHttp2(uint16_t cipher_suite) {
  const SSL_CIPHER* cipher = SSL_get_cipher_by_value(cipher_suite);
  // An unknown suite gives a null cipher, and the short circuit keeps it away from the accessors.
  return cipher && SSL_CIPHER_is_aead(cipher) &&
         SSL_CIPHER_get_kx_nid(cipher) != NID_kx_rsa;
}

bool IsEcdheCipherSuite(uint16_t cipher_suite) {
  const SSL_CIPHER* cipher = SSL_get_cipher_by_value(cipher_suite);
  return cipher && SSL_CIPHER_get_kx_nid(cipher) == NID_kx_ecdhe;
}

std::vector<CertBuffer> CertificateBuffers(const X509Certificate& cert) {
  std::vector<CertBuffer> buffers;
  for (const CertBuffer& buffer : cert.buffers()) {
    // `emplace_back` adopts the raw pointer and releases it on destruction, so the new owner needs
    // this extra reference; without it the certificate's own reference would be given up twice.
    CRYPTO_BUFFER_up_ref(buffer.get());
    buffers.emplace_back(buffer.get());
  }
  return buffers;
}

}  // namespace net

/*
 * Maps a network error code to a phase and a report type by scanning a constant table. Codes
 * without a row fall back to the type "unknown", and a range test on the code then decides the
 * phase.
 */
#include "net/reporting/nel_error_classification.h"

#include "net/base/net_errors.h"

namespace net {

namespace {

// The logging service compares the phase with the literal "dns" to decide what it may report, so
// this spelling has to match there.
constexpr char kDns[] = "dns";
constexpr char kConnection[] = "connection";
constexpr char kApplication[] = "application";

struct Entry {
  int error;
  const char* phase;
  const char* type;
};

// One row per error code; if a code appeared twice, the first row would win. Several codes may
// share a type, as the five "dns.server" rows do. The phase is stated in each row because the
// type's prefix does not determine it: "h2.ping_failed" is in the application phase,
// "h2.protocol.error" in the connection phase.
constexpr Entry kEntries[] = {
    {OK, kApplication, "ok"},
    {ERR_NAME_NOT_RESOLVED, kDns, "dns.name_not_resolved"},
    {ERR_NAME_RESOLUTION_FAILED, kDns, "dns.failed"},
    {ERR_DNS_TIMED_OUT, kDns, "dns.timed_out"},
    {ERR_DNS_MALFORMED_RESPONSE, kDns, "dns.protocol"},
    {ERR_DNS_FORMAT_ERROR, kDns, "dns.server"},
    {ERR_DNS_SERVER_FAILURE, kDns, "dns.server"},
    {ERR_DNS_NOT_IMPLEMENTED, kDns, "dns.server"},
    {ERR_DNS_REFUSED, kDns, "dns.server"},
    {ERR_DNS_OTHER_FAILURE, kDns, "dns.server"},
    {ERR_TIMED_OUT, kConnection, "tcp.timed_out"},
    {ERR_CONNECTION_TIMED_OUT, kConnection, "tcp.timed_out"},
    {ERR_CONNECTION_CLOSED, kConnection, "tcp.closed"},
    {ERR_CONNECTION_RESET, kConnection, "tcp.reset"},
    {ERR_CONNECTION_REFUSED, kConnection, "tcp.refused"},
    {ERR_CONNECTION_ABORTED, kConnection, "tcp.aborted"},
    {ERR_ADDRESS_INVALID, kConnection, "tcp.address_invalid"},
    {ERR_ADDRESS_UNREACHABLE, kConnection, "tcp.address_unreachable"},
    {ERR_CONNECTION_FAILED, kConnection, "tcp.failed"},
    {ERR_SSL_VERSION_OR_CIPHER_MISMATCH, kConnection,
     "tls.version_or_cipher_mismatch"},
    {ERR_BAD_SSL_CLIENT_AUTH_CERT, kConnection, "tls.bad_client_auth_cert"},
    {ERR_CERT_INVALID, kConnection, "tls.cert.invalid"},
    {ERR_CERT_COMMON_NAME_INVALID, kConnection, "tls.cert.name_invalid"},
    {ERR_CERT_DATE_INVALID, kConnection, "tls.cert.date_invalid"},
    {ERR_CERT_AUTHORITY_INVALID, kConnection, "tls.cert.authority_invalid"},
    {ERR_CERT_REVOKED, kConnection, "tls.cert.revoked"},
    {ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN, kConnection,
     "tls.cert.pinned_key_not_in_cert_chain"},
    {ERR_SSL_PROTOCOL_ERROR, kConnection, "tls.protocol.error"},
    {ERR_INSECURE_RESPONSE, kConnection, "tls.failed"},
    {ERR_SSL_UNRECOGNIZED_NAME_ALERT, kConnection,
     "tls.unrecognized_name_alert"},
    {ERR_HTTP2_PING_FAILED, kApplication, "h2.ping_failed"},
    {ERR_HTTP2_PROTOCOL_ERROR, kConnection, "h2.protocol.error"},
    {ERR_QUIC_PROTOCOL_ERROR, kConnection, "h3.protocol.error"},
    {ERR_TOO_MANY_REDIRECTS, kApplication, "http.response.redirect_loop"},
    {ERR_INVALID_RESPONSE, kApplication, "http.response.invalid"},
    {ERR_INVALID_HTTP_RESPONSE, kApplication, "http.response.invalid"},
    {ERR_EMPTY_RESPONSE, kApplication, "http.response.invalid.empty"},
    {ERR_CONTENT_LENGTH_MISMATCH, kApplication,
     "http.response.invalid.content_length_mismatch"},
    {ERR_INCOMPLETE_CHUNKED_ENCODING, kApplication,
     "http.response.invalid.incomplete_chunked_encoding"},
    {ERR_INVALID_CHUNKED_ENCODING, kApplication,
     "http.response.invalid.invalid_chunked_encoding"},
    {ERR_REQUEST_RANGE_NOT_SATISFIABLE, kApplication,
     "http.request.range_not_satisfiable"},
    {ERR_RESPONSE_HEADERS_TRUNCATED, kApplication,
     "http.response.headers.truncated"},
    {ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION, kApplication,
     "http.response.headers.multiple_content_disposition"},
    {ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, kApplication,
     "http.response.headers.multiple_content_length"},
    {ERR_ABORTED, kApplication, "abandoned"},
};

// Both ends of the range are included. The pinned-key error is tested by name in addition to the
// range.
bool IsCertificateError(int error) {
  return (error <= -200 && error >= -219) ||
         error == ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN;
}

}  // namespace

// The returned views point at string literals, so they stay valid after the call and callers need
// not copy them.
NelErrorClass ClassifyNelError(int error) {
  for (const Entry& entry : kEntries) {
    if (entry.error == error) return {entry.phase, entry.type};
  }
  // Reached only when no row matched. An unlisted code such as ERR_FAILED gives "application" /
  // "unknown", while an unlisted certificate error gives "connection" / "unknown".
  return {IsCertificateError(error) ? kConnection : kApplication, "unknown"};
}

}  // namespace net

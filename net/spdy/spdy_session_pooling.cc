// SpdySession: whether a session may carry requests for another host.

#include "net/spdy/spdy_session.h"

#include <stdio.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/task/single_thread_task_runner.h"
#include "net/http/alt_svc_header_parser.h"
#include "net/http/http_server_properties.h"
#include "net/spdy/alps_decoder.h"
#include "net/ssl/openssl_ssl_util.h"
#include "net/ssl/tls_host_security_policy.h"
#include "net/spdy/spdy_buffer_producer.h"
#include "net/spdy/spdy_decoder_error_mapping.h"
#include "net/spdy/spdy_log_util.h"

namespace net {

namespace {

// The connection-status version code of TLS 1.2.
constexpr int kTls12VersionCode = 5;

}  // namespace

bool SpdySession::MayShareWith(TlsHostSecurityPolicy* transport_security_state,
                               const SSLInfo& ssl_info,
                               std::string_view /*old_hostname*/,
                               std::string_view new_hostname) {
  // Bits 16-23 are informational; any other bit is an error.
  if (ssl_info.cert_status & 0xFF00FFFFu) return false;
  // Connections that sent a client certificate are never shared: the
  // other host did not ask for that identity.
  if (ssl_info.client_cert_sent) return false;
  if (!ssl_info.cert || !ssl_info.cert->MatchesHostname(new_hostname))
    return false;
  if (transport_security_state &&
      transport_security_state->VerifyPinnedKeys(
          new_hostname, ssl_info.is_issued_by_known_root,
          ssl_info.public_key_hashes) == PinValidity::kViolated) {
    return false;
  }
  return true;
}

bool SpdySession::VerifyDomainAuthentication(std::string_view host) const {
  if (availability_state_ == STATE_DRAINING) return false;
  SSLInfo ssl_info;
  if (!GetSSLInfo(&ssl_info)) return true;  // A plain connection.
  return MayShareWith(transport_security_state_, ssl_info,
                      spdy_session_key_.host_port_pair().host(), host);
}

bool SpdySession::HasAcceptableTransportSecurity() const {
  SSLInfo ssl_info;
  CHECK(GetSSLInfo(&ssl_info));
  if (SSLConnectionStatusToVersion(ssl_info.connection_status) <
      kTls12VersionCode) {
    return false;
  }
  return IsTlsCipherSuiteAllowedByHttp2(
      static_cast<uint16_t>(ssl_info.connection_status & 0xFFFF));
}

}  // namespace net

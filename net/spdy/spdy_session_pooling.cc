// SpdySession: whether a session may carry requests for another host, and
// the session's state for the network log.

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
#include "net/cert/cert_verify_result.h"
#include "net/http/server_properties/alt_svc_header_parser.h"
#include "net/http/server_properties/http_server_properties.h"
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

// Off by default: unless it is turned on, GetRemoteEndpoint only reports the missing peer and
// leaves the session as it was.
constinit const base::Feature
    kDrainSpdySessionSynchronouslyOnRemoteEndpointDisconnect{
        "DrainSpdySessionSynchronouslyOnRemoteEndpointDisconnect",
        base::FEATURE_DISABLED_BY_DEFAULT};

}  // namespace

// Hands back what GetPeerAddress returned, even when it also drains the session. Although the
// method is const, with the feature on it can change the session's state, so a caller must not
// assume the session is still usable after ERR_SOCKET_NOT_CONNECTED.
int SpdySession::GetRemoteEndpoint(IPEndPoint* endpoint) const {
  const int rv = GetPeerAddress(endpoint);
  if (rv == ERR_SOCKET_NOT_CONNECTED &&
      base::IsFeatureEnabled(
          kDrainSpdySessionSynchronouslyOnRemoteEndpointDisconnect)) {
    // Asking for the peer is how a caller learns the connection is gone;
    // the session then stops handing out streams at once.
    const_cast<SpdySession*>(this)->DrainSession(
        ERR_CONNECTION_CLOSED, "Remote endpoint disconnected");
  }
  return rv;
}

// Answers yes when no check objects: no certificate error, no client certificate sent, a
// certificate that names the new host, no violated key pin and no unmet CT requirement. It works
// from its arguments alone, so VerifyDomainAuthentication and ConnectionAltSvcTarget both pass in
// the TLS state. With a null transport_security_state the pin and CT checks are skipped.
bool SpdySession::MayShareWith(TlsHostSecurityPolicy* transport_security_state,
                               const SSLInfo& ssl_info,
                               std::string_view /*old_hostname*/,
                               std::string_view new_hostname) {
  // Bits 16-23 are informational; any other bit is an error.
  if (ssl_info.cert_status & 0xFF00FFFFu) return false;
  // Connections that sent a client certificate are never shared: the
  // other host did not ask for that identity.
  if (ssl_info.client_cert_sent) return false;
  // The null test has to come first, since the certificate is dereferenced here and again for the
  // CT check.
  if (!ssl_info.cert || !ssl_info.cert->MatchesHostname(new_hostname))
    return false;
  // The pins consulted are those of the new host, because that is the host the key hashes now have
  // to satisfy. A result other than kViolated lets the checks go on.
  if (transport_security_state &&
      transport_security_state->VerifyPinnedKeys(
          new_hostname, ssl_info.is_issued_by_known_root,
          ssl_info.public_key_hashes) == PinValidity::kViolated) {
    return false;
  }
  if (transport_security_state) {
    const uint32_t ct = transport_security_state->CheckCTRequirements(
        new_hostname, ssl_info.is_issued_by_known_root,
        ssl_info.public_key_hashes, *ssl_info.cert,
        ssl_info.ct_policy_compliance);
    // Recorded before the verdict is acted on, so refusals are counted along with passes.
    base::RecordHistogramExactLinear("Net.CanPool.CTRequirementStatus",
                                     static_cast<int32_t>(ct), 5);
    if (ct == CT_REQUIREMENTS_NOT_MET) return false;
  }
  return true;
}

bool SpdySession::VerifyDomainAuthentication(std::string_view host) const {
  // Draining is the one state refused outright; a session that is merely going away is still
  // judged by its certificate.
  if (availability_state_ == STATE_DRAINING) return false;
  SSLInfo ssl_info;
  if (!GetSSLInfo(&ssl_info)) return true;  // A plain connection.
  return MayShareWith(transport_security_state_, ssl_info,
                      spdy_session_key_.host_port_pair().host(), host);
}

bool SpdySession::HasAcceptableTransportSecurity() const {
  SSLInfo ssl_info;
  // The caller must already know that the connection uses TLS: without SSL info the CHECK ends the
  // process.
  CHECK(GetSSLInfo(&ssl_info));
  // Version codes are compared as ordered numbers, so code 4 is refused while 5 and above go on to
  // the cipher suite check.
  if (SSLConnectionStatusToVersion(ssl_info.connection_status) <
      kTls12VersionCode) {
    return false;
  }
  // The low 16 bits of the status hold the cipher suite number. A status ending in hex C02F passes
  // on 0xC02F, with the higher bits masked off.
  return IsTlsCipherSuiteAllowedByHttp2(
      static_cast<uint16_t>(ssl_info.connection_status & 0xFFFF));
}

base::DictValue SpdySession::GetInfoAsValue() const {
  // Indexed directly by availability_state_ below, so the order must follow the enum's values, and
  // a new state needs a string here or the lookup reads past the end.
  static const char* const kAvailability[] = {"Available", "GoingAway",
                                              "Draining"};
  size_t pending = 0;
  for (const auto& queue : pending_create_stream_queues_)
    pending += queue.size();
  base::DictValue info;
  info.SetInt("source_id", static_cast<int32_t>(net_log_.source().id));
  info.SetString("host_port_pair",
                 spdy_session_key_.host_port_pair().ToString());
  info.SetString("proxy", spdy_session_key_.proxy_chain().ToDebugString());
  info.SetString("network_anonymization_key",
                 spdy_session_key_.network_anonymization_key().ToDebugString());
  info.SetInt("active_streams", static_cast<int32_t>(active_streams_.size()));
  info.SetInt("created_streams",
              static_cast<int32_t>(created_streams_.size()));
  info.SetInt("pending_create_stream_request_count",
              static_cast<int32_t>(pending));
  info.SetStringView("negotiated_protocol",
                     AlpnProtocolText(static_cast<NextProto>(
                         NegotiatedProtocol())));
  info.SetInt("error", error_on_close_);
  info.SetInt("error_on_unavailable", error_on_unavailable_);
  info.SetInt("max_concurrent_streams",
              static_cast<int32_t>(max_concurrent_streams_));
  info.SetInt("streams_initiated_count", streams_initiated_count_);
  info.SetInt("streams_abandoned_count", streams_abandoned_);
  info.SetInt("stream_hi_water_mark",
              static_cast<int32_t>(stream_hi_water_mark_));
  // The framer pointer can be null, in which case the count is given as 0.
  info.SetInt("frames_received",
              buffered_spdy_framer_ ? static_cast<int32_t>(
                                          buffered_spdy_framer_->frames_received())
                                    : 0);
  info.SetInt("send_window_size", session_send_window_size_);
  info.SetInt("recv_window_size", session_recv_window_size_);
  info.SetInt("unacked_recv_window_bytes", session_unacked_recv_window_bytes_);
  info.SetBool("support_websocket", support_websocket_);
  info.SetString("availability_state", kAvailability[availability_state_]);
  info.SetInt("last_good_stream_id", static_cast<int32_t>(last_good_stream_id_));
  info.SetDict(
      "spdy_session_key",
      base::DictValue()
          .SetInt("privacy_mode",
                  static_cast<int32_t>(spdy_session_key_.privacy_mode()))
          .SetInt("secure_dns_policy",
                  static_cast<int32_t>(spdy_session_key_.secure_dns_policy()))
          .SetBool("disable_cert_verification_network_fetches",
                   spdy_session_key_
                       .disable_cert_verification_network_fetches()));
  // The drain, GOAWAY and alias keys are present only when there is something to show, so a reader
  // of the log must cope with their absence. The active_stream_details key is set even when its
  // list is empty.
  if (drain_description_) {
    info.SetInt("drain_error", drain_error_);
    info.SetString("drain_description", *drain_description_);
  }
  if (goaway_record_) {
    info.SetInt("go_away_error", static_cast<int32_t>(goaway_record_->first));
    info.SetString("go_away_debug_data", goaway_record_->second);
  }
  if (!pooled_aliases_.empty()) {
    base::ListValue aliases;
    for (const SpdySessionKey& alias : pooled_aliases_)
      aliases.AppendString(alias.host_port_pair().ToString());
    info.SetList("aliases", std::move(aliases));
  }
  base::ListValue streams;
  for (const auto& [id, stream] : active_streams_)
    streams.AppendDict(stream->GetInfoAsValue());
  info.SetList("active_stream_details", std::move(streams));
  return info;
}

}  // namespace net

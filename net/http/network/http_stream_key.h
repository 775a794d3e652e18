// HttpStreamKey: the destination key of one group of the stream pool, and
// the keys of the HTTP/2 sessions that may serve it.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_KEY_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_KEY_H_

#include <optional>
#include <string>

#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/privacy_mode.h"
#include "net/dns/resolution_records.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/spdy/spdy_session_key.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

struct QuicSessionAliasKey;

class HttpStreamKey {
 public:
  HttpStreamKey();
  // A key with `alternative_service` must have a secure destination.
  HttpStreamKey(url::SchemeHostPortTuple destination, PrivacyMode privacy_mode,
                const NetworkAnonymizationKey& network_anonymization_key,
                SecureDnsPolicy secure_dns_policy,
                bool disable_cert_network_fetches,
                NetworkHandle target_network = kInvalidNetworkHandle,
                std::optional<AlternativeService> alternative_service =
                    std::nullopt);
  HttpStreamKey(const HttpStreamKey&);
  HttpStreamKey& operator=(const HttpStreamKey&);
  HttpStreamKey(HttpStreamKey&&) noexcept;
  HttpStreamKey& operator=(HttpStreamKey&&) noexcept;
  ~HttpStreamKey();

  friend bool operator<(const HttpStreamKey& a, const HttpStreamKey& b);
  friend bool operator==(const HttpStreamKey& a, const HttpStreamKey& b);

  // "disable_cert_network_fetches/", "dsd/" or "dns_bootstrap/", "pm/" ...,
  // the destination, "[network]", " <anonymization key>".
  std::string ToString() const;
  base::DictValue ToValue() const;

  // The HTTP/2 session key: an empty host for a destination without TLS.
  SpdySessionKey CalculateSpdySessionKey() const;
  // The QUIC session key with the origin to pool for: the alternative's
  // host and port as destination when there is one. An empty key (invalid
  // destination) when QUIC cannot serve this key: no TLS, or an
  // alternative of another protocol.
  QuicSessionAliasKey CalculateQuicSessionAliasKey() const;
  // What the attempt manager resolves: the alternative's host and port
  // when there is one.
  url::SchemeHostPortTuple GetResolutionHost() const;
  bool IsSecure() const;

  const url::SchemeHostPortTuple& destination() const { return destination_; }
  PrivacyMode privacy_mode() const { return privacy_mode_; }
  const NetworkAnonymizationKey& network_anonymization_key() const {
    return network_anonymization_key_;
  }
  SecureDnsPolicy secure_dns_policy() const { return secure_dns_policy_; }
  bool disable_cert_network_fetches() const {
    return disable_cert_network_fetches_;
  }
  NetworkHandle target_network() const { return target_network_; }
  const std::optional<AlternativeService>& alternative_service() const {
    return alternative_service_;
  }

 private:
  url::SchemeHostPortTuple destination_;
  PrivacyMode privacy_mode_ = PrivacyMode::kDisabled;
  NetworkAnonymizationKey network_anonymization_key_;
  SecureDnsPolicy secure_dns_policy_ = SecureDnsPolicy::kAllow;
  bool disable_cert_network_fetches_ = false;
  NetworkHandle target_network_ = kInvalidNetworkHandle;
  std::optional<AlternativeService> alternative_service_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_KEY_H_

/*
 * Implements the value that identifies a group of streams: how it is compared, printed, and turned
 * into HTTP/2 and QUIC session keys. The two comparison operators share the tuple built by
 * Fields() and then look at the alternative service and the target network themselves. The session
 * keys are named after the origin, while GetResolutionHost() gives the endpoint to connect to,
 * which differs when an alternative is set. The constructor settles the partition once, so every
 * later comparison and derived key uses the same one.
 */
#include "net/http/network/http_stream_key.h"

#include <string_view>
#include <tuple>

#include "base/check.h"
#include "net/base/host_port_pair.h"
#include "net/base/proxy_chain.h"
#include "net/quic/quic_session_pool.h"

namespace net {

namespace {

// The default policy adds no text, so a plain key prints as its destination alone. The return
// after the switch covers a value outside the enumerators.
std::string_view SecureDnsPrefix(SecureDnsPolicy policy) {
  switch (policy) {
    case SecureDnsPolicy::kAllow:
      return "";
    case SecureDnsPolicy::kDisable:
      return "dsd/";
    case SecureDnsPolicy::kBootstrap:
      return "dns_bootstrap/";
  }
  return "";
}

std::string_view PrivacyPrefix(PrivacyMode mode) {
  switch (mode) {
    case PrivacyMode::kDisabled:
      return "";
    case PrivacyMode::kEnabled:
      return "pm/";
    case PrivacyMode::kEnabledWithoutClientCerts:
      return "pmwocc/";
    case PrivacyMode::kEnabledPartitionedStateAllowed:
      return "pmpsa/";
  }
  return "";
}

// An exact, case-sensitive match: the scheme has to be in lower case already.
bool IsSecureScheme(const std::string& scheme) {
  return scheme == "https" || scheme == "wss";
}

// std::make_tuple turns each std::cref into a reference, so the tuple points into `key` and must
// not outlive it. The alternative service and the target network are left out; a field added to
// the key has to go in here or into both operators.
auto Fields(const HttpStreamKey& key) {
  const url::SchemeHostPortTuple& d = key.destination();
  return std::make_tuple(std::cref(d.scheme()), std::cref(d.host()),
                         d.port(), key.privacy_mode(),
                         std::cref(key.network_anonymization_key()),
                         key.secure_dns_policy(),
                         key.disable_cert_network_fetches());
}

}  // namespace

HttpStreamKey::HttpStreamKey() = default;

HttpStreamKey::HttpStreamKey(
    url::SchemeHostPortTuple destination, PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
    NetworkHandle target_network,
    std::optional<AlternativeService> alternative_service)
    : destination_(std::move(destination)),
      privacy_mode_(privacy_mode),
      // Without partitioning every key shares the empty one.
      network_anonymization_key_(IsNetworkPartitioningEnabled()
                                     ? network_anonymization_key
                                     : NetworkAnonymizationKey()),
      secure_dns_policy_(secure_dns_policy),
      disable_cert_network_fetches_(disable_cert_network_fetches),
      target_network_(target_network),
      alternative_service_(std::move(alternative_service)) {
  // An alternative on an http or ws destination ends the process here, so the methods below can
  // rely on TLS whenever an alternative is present.
  CHECK(!alternative_service_ || IsSecure());
}

HttpStreamKey::HttpStreamKey(const HttpStreamKey&) = default;
HttpStreamKey& HttpStreamKey::operator=(const HttpStreamKey&) = default;
HttpStreamKey::HttpStreamKey(HttpStreamKey&&) noexcept = default;
HttpStreamKey& HttpStreamKey::operator=(HttpStreamKey&&) noexcept = default;
HttpStreamKey::~HttpStreamKey() = default;

// Orders by scheme, host, port and the other tuple fields, then by alternative, then by network.
// It must look at the same fields as operator==, or an ordered map would merge keys that compare
// unequal.
bool operator<(const HttpStreamKey& a, const HttpStreamKey& b) {
  const auto fa = Fields(a);
  const auto fb = Fields(b);
  if (fa != fb) return fa < fb;
  if (a.alternative_service_ != b.alternative_service_) {
    // An absent alternative sorts first.
    if (!a.alternative_service_ || !b.alternative_service_)
      return !a.alternative_service_;
    return *a.alternative_service_ < *b.alternative_service_;
  }
  return a.target_network_ < b.target_network_;
}

bool operator==(const HttpStreamKey& a, const HttpStreamKey& b) {
  return Fields(a) == Fields(b) &&
         a.alternative_service_ == b.alternative_service_ &&
         a.target_network_ == b.target_network_;
}

// The alternative service is not part of the text, so two keys that differ in it alone print the
// same.
std::string HttpStreamKey::ToString() const {
  std::string text;
  if (disable_cert_network_fetches_) text += "disable_cert_network_fetches/";
  text += SecureDnsPrefix(secure_dns_policy_);
  text += PrivacyPrefix(privacy_mode_);
  text += destination_.Serialize();
  if (target_network_ != kInvalidNetworkHandle)
    text += "[" + std::to_string(target_network_) + "]";
  if (IsNetworkPartitioningEnabled())
    text += " <" + network_anonymization_key_.ToDebugString() + ">";
  return text;
}

base::DictValue HttpStreamKey::ToValue() const {
  base::DictValue value;
  value.SetString("destination", destination_.Serialize());
  value.SetStringView("privacy_mode", PrivacyModeToString(privacy_mode_));
  value.SetString("network_anonymization_key",
            network_anonymization_key_.ToDebugString());
  value.SetStringView("secure_dns_policy", SecureDnsPolicyName(secure_dns_policy_));
  value.SetBool("disable_cert_network_fetches", disable_cert_network_fetches_);
  value.SetString("target_network", std::to_string(target_network_));
  return value;
}

SpdySessionKey HttpStreamKey::CalculateSpdySessionKey() const {
  HostAndPort host_port = IsSecure()
                              ? HostAndPort(destination_.host(),
                                            destination_.port())
                              : HostAndPort();
  return SpdySessionKey(std::move(host_port), privacy_mode_,
                        ProxyChain::Direct(), SessionUsage::kDestination,
                        SocketTag(), network_anonymization_key_,
                        secure_dns_policy_, disable_cert_network_fetches_);
}

QuicSessionAliasKey HttpStreamKey::CalculateQuicSessionAliasKey() const {
  if (!IsSecure() || (alternative_service_ && alternative_service_->protocol !=
                                                  NextProto::kProtoQUIC)) {
    return QuicSessionAliasKey();
  }
  QuicSessionAliasKey alias;
  if (alternative_service_) {
    // A wss key passes the test above, but with a QUIC alternative it stops here; without an
    // alternative it goes on with its own destination.
    CHECK(destination_.scheme() == "https")
        << "a QUIC alternative serves only https";
    alias.destination = GetResolutionHost();
  } else {
    alias.destination = destination_;
  }
  // The session is named after the origin, never the alternative, and
  // kept in the key's partition.
  alias.session_key = QuicSessionKey(
      QuicServerId(destination_.host(), destination_.port()), privacy_mode_,
      ProxyChain::Direct(), QuicSessionUsage::kDestination, SocketTag(),
      network_anonymization_key_, secure_dns_policy_,
      /*require_dns_https_alpn=*/false, disable_cert_network_fetches_);
  return alias;
}

url::SchemeHostPortTuple HttpStreamKey::GetResolutionHost() const {
  if (!alternative_service_) return destination_;
  const std::string& host = alternative_service_->host.empty()
                                ? destination_.host()
                                : alternative_service_->host;
  return url::SchemeHostPortTuple(
      destination_.scheme(), host, alternative_service_->port,
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

bool HttpStreamKey::IsSecure() const {
  return IsSecureScheme(destination_.scheme());
}

}  // namespace net

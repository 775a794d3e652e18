// The identity of an HTTP/2 session: which destination, through which
// proxies, under which privacy and partitioning rules. Sessions are pooled
// under their keys; two keys that differ only in host and port may share
// one session when the server's address and certificate allow it.

#ifndef NET_SPDY_SPDY_SESSION_KEY_H_
#define NET_SPDY_SPDY_SESSION_KEY_H_

#include <compare>
#include <tuple>
#include <utility>

#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/dns/resolution_records.h"
#include "net/socket/socket_tag.h"
#include "net/ssl/ssl_config.h"

namespace net {

class SpdySessionKey {
 public:
  SpdySessionKey() = default;
  SpdySessionKey(HostAndPort host_port, PrivacyMode privacy_mode,
                 ProxyChain proxy_chain, SessionUsage session_usage,
                 SocketTag socket_tag,
                 const NetworkAnonymizationKey& network_anonymization_key,
                 SecureDnsPolicy secure_dns_policy,
                 bool disable_cert_verification_network_fetches)
      : host_port_(std::move(host_port)),
        privacy_mode_(privacy_mode),
        proxy_chain_(std::move(proxy_chain)),
        session_usage_(session_usage),
        socket_tag_(socket_tag),
        // Without partitioning every key shares the empty one, so that
        // sessions are shared across top-level sites.
        network_anonymization_key_(IsNetworkPartitioningEnabled()
                                       ? network_anonymization_key
                                       : NetworkAnonymizationKey()),
        secure_dns_policy_(secure_dns_policy),
        disable_cert_verification_network_fetches_(
            disable_cert_verification_network_fetches) {}

  // Whether a session of one key may serve the other, and whether their
  // socket tags match (always, here).
  struct CompareForAliasingResult {
    bool is_potentially_aliasable = false;
    bool is_socket_tag_match = false;
  };
  CompareForAliasingResult CompareForAliasing(
      const SpdySessionKey& other) const {
    CompareForAliasingResult result;
    result.is_potentially_aliasable =
        privacy_mode_ == other.privacy_mode_ &&
        proxy_chain_ == other.proxy_chain_ &&
        session_usage_ == other.session_usage_ &&
        network_anonymization_key_ == other.network_anonymization_key_ &&
        secure_dns_policy_ == other.secure_dns_policy_ &&
        disable_cert_verification_network_fetches_ ==
            other.disable_cert_verification_network_fetches_;
    result.is_socket_tag_match = socket_tag_ == other.socket_tag_;
    return result;
  }

  const HostAndPort& host_port_pair() const { return host_port_; }
  PrivacyMode privacy_mode() const { return privacy_mode_; }
  const ProxyChain& proxy_chain() const { return proxy_chain_; }
  SessionUsage session_usage() const { return session_usage_; }
  const SocketTag& socket_tag() const { return socket_tag_; }
  // This key with `tag` in place of its socket tag.
  SpdySessionKey WithSocketTag(const SocketTag& tag) const {
    SpdySessionKey key = *this;
    key.socket_tag_ = tag;
    return key;
  }
  const NetworkAnonymizationKey& network_anonymization_key() const {
    return network_anonymization_key_;
  }
  SecureDnsPolicy secure_dns_policy() const { return secure_dns_policy_; }
  bool disable_cert_verification_network_fetches() const {
    return disable_cert_verification_network_fetches_;
  }

  friend bool operator==(const SpdySessionKey& a, const SpdySessionKey& b) {
    return a.host_port_ == b.host_port_ && a.privacy_mode_ == b.privacy_mode_ &&
           a.proxy_chain_ == b.proxy_chain_ &&
           a.session_usage_ == b.session_usage_ &&
           a.network_anonymization_key_ == b.network_anonymization_key_ &&
           a.secure_dns_policy_ == b.secure_dns_policy_ &&
           a.disable_cert_verification_network_fetches_ ==
               b.disable_cert_verification_network_fetches_;
  }
  // Port, host, privacy mode, proxy chain, usage, anonymization key, DNS
  // policy, then the flag.
  friend bool operator<(const SpdySessionKey& a, const SpdySessionKey& b) {
    if (a.host_port_ < b.host_port_) return true;
    if (b.host_port_ < a.host_port_) return false;
    if (a.privacy_mode_ != b.privacy_mode_)
      return a.privacy_mode_ < b.privacy_mode_;
    if (ProxyChainLess(a.proxy_chain_, b.proxy_chain_)) return true;
    if (ProxyChainLess(b.proxy_chain_, a.proxy_chain_)) return false;
    if (a.session_usage_ != b.session_usage_)
      return a.session_usage_ < b.session_usage_;
    if (a.network_anonymization_key_ < b.network_anonymization_key_)
      return true;
    if (b.network_anonymization_key_ < a.network_anonymization_key_)
      return false;
    if (a.secure_dns_policy_ != b.secure_dns_policy_)
      return a.secure_dns_policy_ < b.secure_dns_policy_;
    return a.disable_cert_verification_network_fetches_ <
           b.disable_cert_verification_network_fetches_;
  }

 private:
  // Invalid chains first, then by hop list (scheme, host and port), then
  // by the IP-protection id and opaque data.
  static bool ProxyChainLess(const ProxyChain& a, const ProxyChain& b) {
    if (a.IsValid() != b.IsValid()) return !a.IsValid();
    if (a.IsValid()) {
      const auto& ha = a.GetHopList();
      const auto& hb = b.GetHopList();
      for (size_t i = 0; i < ha.size() && i < hb.size(); ++i) {
        if (ha[i].scheme() != hb[i].scheme())
          return ha[i].scheme() < hb[i].scheme();
        if (ha[i].host_and_port() < hb[i].host_and_port()) return true;
        if (hb[i].host_and_port() < ha[i].host_and_port()) return false;
      }
      if (ha.size() != hb.size()) return ha.size() < hb.size();
    }
    return std::make_pair(a.ip_protection_chain_id(), a.opaque_data()) <
           std::make_pair(b.ip_protection_chain_id(), b.opaque_data());
  }

  HostAndPort host_port_;
  PrivacyMode privacy_mode_ = PrivacyMode::kDisabled;
  ProxyChain proxy_chain_ = ProxyChain::Direct();
  SessionUsage session_usage_ = SessionUsage::kDestination;
  SocketTag socket_tag_;
  NetworkAnonymizationKey network_anonymization_key_;
  SecureDnsPolicy secure_dns_policy_ = SecureDnsPolicy::kAllow;
  bool disable_cert_verification_network_fetches_ = false;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_SESSION_KEY_H_

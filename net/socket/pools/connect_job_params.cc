#include "net/socket/pools/connect_job_params.h"

#include <utility>

#include "base/check.h"

namespace net {

TransportSocketParams::TransportSocketParams(
    Endpoint destination, NetworkAnonymizationKey network_anonymization_key,
    SecureDnsPolicy secure_dns_policy,
    HostResolutionCallback host_resolution_callback,
    std::set<std::string> supported_alpns, NetworkHandle target_network)
    : destination(std::move(destination)),
      network_anonymization_key(std::move(network_anonymization_key)),
      secure_dns_policy(secure_dns_policy),
      target_network(target_network),
      host_resolution_callback(std::move(host_resolution_callback)),
      supported_alpns(std::move(supported_alpns)) {}

TransportSocketParams::~TransportSocketParams() = default;

HostAndPort TransportSocketParams::DestinationHostAndPort() const {
  if (const auto* tuple = std::get_if<url::SchemeHostPortTuple>(&destination)) {
    return HostAndPort(*tuple);
  }
  return std::get<HostAndPort>(destination);
}

SOCKSSocketParams::SOCKSSocketParams(
    ConnectJobParams nested_params, bool socks_v5, HostAndPort destination,
    NetworkAnonymizationKey network_anonymization_key,
    TrafficAnnotation traffic_annotation)
    // Any other alternative stops the process on the bad access.
    : transport_params_(std::move(
          std::get<std::shared_ptr<const TransportSocketParams>>(
              nested_params))),
      destination_(std::move(destination)),
      socks_v5_(socks_v5),
      network_anonymization_key_(std::move(network_anonymization_key)),
      traffic_annotation_(traffic_annotation) {}

SOCKSSocketParams::~SOCKSSocketParams() = default;

SSLSocketParams::SSLSocketParams(
    ConnectJobParams nested_params, HostAndPort host_and_port,
    SSLConfig ssl_config, NetworkAnonymizationKey network_anonymization_key)
    : nested_params_(std::move(nested_params)),
      host_and_port_(std::move(host_and_port)),
      ssl_config_(std::move(ssl_config)),
      network_anonymization_key_(std::move(network_anonymization_key)) {
  // TLS directly inside TLS has no lower connection to run on.
  CHECK(!std::holds_alternative<std::shared_ptr<const SSLSocketParams>>(
      nested_params_));
}

SSLSocketParams::~SSLSocketParams() = default;

HttpProxySocketParams::HttpProxySocketParams(
    ConnectJobParams nested_params, HostAndPort endpoint,
    ProxyChain proxy_chain, size_t proxy_chain_index, bool tunnel,
    TrafficAnnotation traffic_annotation,
    NetworkAnonymizationKey network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, NetworkHandle target_network)
    : nested_params_(std::move(nested_params)),
      endpoint_(std::move(endpoint)),
      proxy_chain_(std::move(proxy_chain)),
      proxy_chain_index_(proxy_chain_index),
      tunnel_(tunnel),
      traffic_annotation_(traffic_annotation),
      network_anonymization_key_(std::move(network_anonymization_key)),
      secure_dns_policy_(secure_dns_policy),
      target_network_(target_network) {}

HttpProxySocketParams::HttpProxySocketParams(
    SSLConfig quic_ssl_config, HostAndPort endpoint, ProxyChain proxy_chain,
    size_t proxy_chain_index, bool tunnel,
    TrafficAnnotation traffic_annotation,
    NetworkAnonymizationKey network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, NetworkHandle target_network)
    : quic_ssl_config_(std::move(quic_ssl_config)),
      endpoint_(std::move(endpoint)),
      proxy_chain_(std::move(proxy_chain)),
      proxy_chain_index_(proxy_chain_index),
      tunnel_(tunnel),
      traffic_annotation_(traffic_annotation),
      network_anonymization_key_(std::move(network_anonymization_key)),
      secure_dns_policy_(secure_dns_policy),
      target_network_(target_network) {}

HttpProxySocketParams::~HttpProxySocketParams() = default;

}  // namespace net

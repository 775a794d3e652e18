// The parameter records of each kind of connect job, and ConnectJobParams,
// the variant that holds one of them. Records are immutable once built and
// shared between a job and the nested jobs it creates.

#ifndef NET_SOCKET_POOLS_CONNECT_JOB_PARAMS_H_
#define NET_SOCKET_POOLS_CONNECT_JOB_PARAMS_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/proxy_chain.h"
#include "net/dns/resolution_records.h"
#include "net/socket/pools/connect_job.h"
#include "net/ssl/ssl_config.h"
#include "net/socket/traffic_annotation.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpProxySocketParams;
class SOCKSSocketParams;
class SSLSocketParams;

struct TransportSocketParams {
  using Endpoint = std::variant<url::SchemeHostPortTuple, HostAndPort>;

  TransportSocketParams(Endpoint destination,
                        NetworkAnonymizationKey network_anonymization_key,
                        SecureDnsPolicy secure_dns_policy,
                        HostResolutionCallback host_resolution_callback,
                        std::set<std::string> supported_alpns,
                        NetworkHandle target_network = kInvalidNetworkHandle);
  ~TransportSocketParams();

  HostAndPort DestinationHostAndPort() const;

  const Endpoint destination;
  const NetworkAnonymizationKey network_anonymization_key;
  const SecureDnsPolicy secure_dns_policy;
  const NetworkHandle target_network;
  // May be null.
  const HostResolutionCallback host_resolution_callback;
  const std::set<std::string> supported_alpns;
};

using ConnectJobParams =
    std::variant<std::shared_ptr<const HttpProxySocketParams>,
                 std::shared_ptr<const SOCKSSocketParams>,
                 std::shared_ptr<const TransportSocketParams>,
                 std::shared_ptr<const SSLSocketParams>>;

class SOCKSSocketParams {
 public:
  // `nested_params` must hold TransportSocketParams.
  SOCKSSocketParams(ConnectJobParams nested_params, bool socks_v5,
                    HostAndPort destination,
                    NetworkAnonymizationKey network_anonymization_key,
                    TrafficAnnotation traffic_annotation);
  ~SOCKSSocketParams();

  const std::shared_ptr<const TransportSocketParams>& transport_params()
      const {
    return transport_params_;
  }
  const HostAndPort& destination() const { return destination_; }
  bool is_socks_v5() const { return socks_v5_; }
  const NetworkAnonymizationKey& network_anonymization_key() const {
    return network_anonymization_key_;
  }
  const TrafficAnnotation& traffic_annotation() const {
    return traffic_annotation_;
  }

 private:
  const std::shared_ptr<const TransportSocketParams> transport_params_;
  const HostAndPort destination_;
  const bool socks_v5_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const TrafficAnnotation traffic_annotation_;
};

class SSLSocketParams {
 public:
  SSLSocketParams(ConnectJobParams nested_params, HostAndPort host_and_port,
                  SSLConfig ssl_config,
                  NetworkAnonymizationKey network_anonymization_key);
  ~SSLSocketParams();

  const ConnectJobParams& nested_params() const { return nested_params_; }
  const HostAndPort& host_and_port() const { return host_and_port_; }
  const SSLConfig& ssl_config() const { return ssl_config_; }
  const NetworkAnonymizationKey& network_anonymization_key() const {
    return network_anonymization_key_;
  }

 private:
  const ConnectJobParams nested_params_;
  const HostAndPort host_and_port_;
  const SSLConfig ssl_config_;
  const NetworkAnonymizationKey network_anonymization_key_;
};

class HttpProxySocketParams {
 public:
  // Over a nested layer (HTTP and HTTPS hops).
  HttpProxySocketParams(ConnectJobParams nested_params, HostAndPort endpoint,
                        ProxyChain proxy_chain, size_t proxy_chain_index,
                        bool tunnel, TrafficAnnotation traffic_annotation,
                        NetworkAnonymizationKey network_anonymization_key,
                        SecureDnsPolicy secure_dns_policy,
                        NetworkHandle target_network);
  // The QUIC form: the hop's TLS settings instead of a nested layer.
  HttpProxySocketParams(SSLConfig quic_ssl_config, HostAndPort endpoint,
                        ProxyChain proxy_chain, size_t proxy_chain_index,
                        bool tunnel, TrafficAnnotation traffic_annotation,
                        NetworkAnonymizationKey network_anonymization_key,
                        SecureDnsPolicy secure_dns_policy,
                        NetworkHandle target_network);
  ~HttpProxySocketParams();

  const std::optional<ConnectJobParams>& nested_params() const {
    return nested_params_;
  }
  const std::optional<SSLConfig>& quic_ssl_config() const {
    return quic_ssl_config_;
  }
  const HostAndPort& endpoint() const { return endpoint_; }
  const ProxyChain& proxy_chain() const { return proxy_chain_; }
  size_t proxy_chain_index() const { return proxy_chain_index_; }
  bool tunnel() const { return tunnel_; }
  const TrafficAnnotation& traffic_annotation() const {
    return traffic_annotation_;
  }
  const NetworkAnonymizationKey& network_anonymization_key() const {
    return network_anonymization_key_;
  }
  SecureDnsPolicy secure_dns_policy() const { return secure_dns_policy_; }
  NetworkHandle target_network() const { return target_network_; }

 private:
  const std::optional<ConnectJobParams> nested_params_;
  const std::optional<SSLConfig> quic_ssl_config_;
  const HostAndPort endpoint_;
  const ProxyChain proxy_chain_;
  const size_t proxy_chain_index_;
  const bool tunnel_;
  const TrafficAnnotation traffic_annotation_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const SecureDnsPolicy secure_dns_policy_;
  const NetworkHandle target_network_;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_CONNECT_JOB_PARAMS_H_

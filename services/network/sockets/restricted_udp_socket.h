// RestrictedUDPSocket: the narrow face of a UDP socket that the network
// service bound or connected itself ("network.lumom.RestrictedUDPSocket").
// The client may read, send, send to a host name that is resolved first,
// and join multicast groups only with the permissions its creator gave.
//
// CallbackHostResolver resolves those host names for it and runs one
// completion per request.

#ifndef SERVICES_NETWORK_SOCKETS_RESTRICTED_UDP_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_RESTRICTED_UDP_SOCKET_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/endpoint_list.h"
#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolution_records.h"
#include "net/dns/resolve_options.h"
#include "services/network/public/bindings/restricted_udp_socket.lumom.h"
#include "services/network/sockets/udp_socket.h"

namespace network {

class CallbackHostResolver {
 public:
  // Result, error details and, on success, the addresses.
  using ResolveHostCallback =
      base::SingleUseCallback<void(int, const net::ResolutionErrorInfo&,
                                   const std::optional<net::EndpointList>&)>;

  // `host_resolver` must outlive this resolver; without one no name
  // resolves.
  explicit CallbackHostResolver(net::HostResolver* host_resolver);
  CallbackHostResolver(const CallbackHostResolver&) = delete;
  CallbackHostResolver& operator=(const CallbackHostResolver&) = delete;
  virtual ~CallbackHostResolver();

  // `callback` runs once unless the resolver goes first.
  virtual void ResolveHost(const net::HostAndPort& host,
                           const net::NetworkAnonymizationKey& key,
                           const std::optional<net::ResolveOptions>& options,
                           ResolveHostCallback callback);
  virtual size_t GetNumOutstandingRequestsForTesting() const {
    return requests_.size();
  }

 private:
  struct Request {
    std::unique_ptr<net::HostResolveRequest> request;
    ResolveHostCallback callback;
  };
  void OnComplete(uint64_t id, int result);

  net::HostResolver* const host_resolver_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, Request> requests_;
};

class RestrictedUDPSocket : public lumom::RestrictedUDPSocket {
 public:
  // `udp_socket` is already bound or connected (or failed to be).
  RestrictedUDPSocket(std::unique_ptr<UDPSocket> udp_socket,
                      uint32_t traffic_annotation,
                      std::unique_ptr<CallbackHostResolver> resolver,
                      bool allow_multicast, bool ssm_enabled);
  RestrictedUDPSocket(const RestrictedUDPSocket&) = delete;
  RestrictedUDPSocket& operator=(const RestrictedUDPSocket&) = delete;
  ~RestrictedUDPSocket() override;

  // lumom::RestrictedUDPSocket:
  void JoinGroup(const lumom::IPAddressRecord& group_address,
                 const std::optional<lumom::IPAddressRecord>& source_address,
                 JoinGroupCallback callback) override;
  void LeaveGroup(const lumom::IPAddressRecord& group_address,
                  const std::optional<lumom::IPAddressRecord>& source_address,
                  LeaveGroupCallback callback) override;
  void ReceiveMore(uint32_t num_additional_datagrams) override;
  void Send(const std::vector<uint8_t>& data, SendCallback callback) override;
  void SendTo(const std::vector<uint8_t>& data,
              const lumom::HostPortRecord& dest_addr, int32_t dns_query_type,
              SendToCallback callback) override;

  UDPSocket* udp_socket() { return udp_socket_.get(); }

 private:
  // Null when the call may go on; else the refusal's message.
  const char* CheckMulticast(
      const std::optional<lumom::IPAddressRecord>& source) const;
  void OnResolveCompleted(std::vector<uint8_t> data, uint16_t port,
                          SendToCallback callback, int result,
                          const net::ResolutionErrorInfo& error_info,
                          const std::optional<net::EndpointList>& addresses);

  std::unique_ptr<UDPSocket> udp_socket_;
  const uint32_t traffic_annotation_;
  std::unique_ptr<CallbackHostResolver> resolver_;
  const bool allow_multicast_;
  const bool ssm_enabled_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_RESTRICTED_UDP_SOCKET_H_

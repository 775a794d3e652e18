// MdnsListener: one multicast-DNS listen of a client. It owns the stack's
// listener and forwards every record update to the client's
// "network.lumom.MdnsListenClient" until that pipe closes.

#ifndef SERVICES_NETWORK_HOST_RESOLVER_MDNS_LISTENER_H_
#define SERVICES_NETWORK_HOST_RESOLVER_MDNS_LISTENER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/host_port_pair.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver.h"
#include "services/network/public/bindings/host_resolver.lumom.h"

namespace network {

class MdnsListener : public net::MdnsListener::Delegate {
 public:
  using CancellationCallback = base::SingleUseClosure;

  MdnsListener(net::HostResolver* resolver, const net::HostAndPort& host,
               net::DnsQueryType query_type);
  MdnsListener(const MdnsListener&) = delete;
  MdnsListener& operator=(const MdnsListener&) = delete;
  ~MdnsListener() override;

  // The stack listener's start result; on OK the client is bound and
  // `cancellation_callback` runs once its pipe closes.
  [[nodiscard]] int Start(lumo::PendingRemoteHandle client,
                          CancellationCallback cancellation_callback);

  // net::MdnsListener::Delegate:
  void OnAddressUpdate(UpdateType update, net::DnsQueryType type,
                       net::IPEndPoint address) override;
  void OnTextUpdate(UpdateType update, net::DnsQueryType type,
                    std::vector<std::string> text) override;
  void OnHostnameUpdate(UpdateType update, net::DnsQueryType type,
                        net::HostAndPort host) override;
  void OnUnhandledUpdate(UpdateType update, net::DnsQueryType type) override;

 private:
  void OnConnectionError();

  std::unique_ptr<net::MdnsListener> internal_listener_;
  std::unique_ptr<lumom::MdnsListenClientRemote> response_client_;
  CancellationCallback cancellation_callback_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_HOST_RESOLVER_MDNS_LISTENER_H_

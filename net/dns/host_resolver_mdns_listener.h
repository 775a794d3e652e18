// HostResolverMdnsListener: what the resolver hands out to watch one name
// and query type over multicast DNS. It wraps one record listener of the
// resolver's mDNS client and turns each record update into a typed result
// for its delegate.

#ifndef NET_DNS_HOST_RESOLVER_MDNS_LISTENER_H_
#define NET_DNS_HOST_RESOLVER_MDNS_LISTENER_H_

#include <memory>

#include "net/base/host_port_pair.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver.h"
#include "net/dns/mdns_client.h"

namespace net {

class HostResolverMdnsListener : public MdnsListener,
                                 public MdnsListenerDelegate {
 public:
  // Reports of results that carry no port take `query_host`'s port.
  // UNSPECIFIED and HTTPS are not watchable types.
  HostResolverMdnsListener(HostAndPort query_host, DnsQueryType query_type);
  ~HostResolverMdnsListener() override;

  // The resolver gives the listener one of these before it is started.
  void set_inner_listener(std::unique_ptr<MdnsRecordListener> listener) {
    inner_listener_ = std::move(listener);
  }
  void set_initialization_error(int error) { initialization_error_ = error; }

  // MdnsListener:
  [[nodiscard]] int Start(Delegate* delegate) override;

  // MdnsListenerDelegate:
  void OnRecordUpdate(MdnsUpdateType update,
                      const ParsedRecord* record) override;
  void OnNsecRecord(const std::string& /*name*/, unsigned /*type*/) override {}
  void OnCachePurged() override {}

 private:
  const HostAndPort query_host_;
  const DnsQueryType query_type_;
  int initialization_error_ = 0;
  std::unique_ptr<MdnsRecordListener> inner_listener_;
  Delegate* delegate_ = nullptr;
};

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_MDNS_LISTENER_H_

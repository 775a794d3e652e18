/*
 * Turns net proxy chains into their wire records and runs the lookup that sends them. Start either
 * finishes within the call or leaves `request_` set until the service calls back; both ways meet
 * in OnResolved, which reports and then calls Forget. A non-null `request_` marks a lookup still
 * owed an answer, and the destructor relies on that.
 */
#include "services/network/network_context/proxy_lookup_request.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"
#include "net/log/sourced_net_log.h"

namespace network {

lumom::ProxyChainRecord ProxyChainToRecord(const net::ProxyChain& chain) {
  lumom::ProxyChainRecord chain_record;
  chain_record.ip_protection_chain_id = chain.ip_protection_chain_id();
  // An invalid chain leaves `proxy_servers` unset, while a valid chain without hops gives a list
  // that is present but empty.
  if (chain.IsValid()) {
    chain_record.proxy_servers.emplace();
    for (const net::ProxyEndpoint& hop : chain.GetHopList()) {
      lumom::ProxyServerRecord server;
      server.scheme = static_cast<uint32_t>(hop.scheme());
      server.host_port = lumom::HostPortRecord{hop.host_and_port().host(),
                                               hop.host_and_port().port()};
      chain_record.proxy_servers->push_back(std::move(server));
    }
  }
  return chain_record;
}

lumom::ProxyListRecord ProxyListToRecord(const net::ProxyChainList& list) {
  lumom::ProxyListRecord record;
  for (const net::ProxyChain& chain : list.chains())
    record.proxies.push_back(ProxyChainToRecord(chain));
  return record;
}

ProxyLookupJob::ProxyLookupJob(lumo::PendingRemoteHandle client,
                               net::ProxyResolutionService* service,
                               net::NetworkAnonymizationKey key,
                               ForgetCallback forget)
    : service_(service), key_(std::move(key)), forget_(std::move(forget)) {
  if (client.is_valid()) {
    client_ = std::make_unique<lumom::ProxyLookupClientRemote>(
        client.PassPipe(), base::GetCurrentSequencedTaskRunner());
    // The weak handle turns a disconnect that arrives after destruction into a no-op.
    client_->client()->set_connection_error_handler(base::BindSingleUse(
        &ProxyLookupJob::Forget, weak_factory_.GetWeakHandle()));
  }
}

ProxyLookupJob::~ProxyLookupJob() {
  // Destroyed with its owner while the resolution runs: the client learns
  // that no answer will come.
  if (request_ && client_) {
    request_.reset();
    (*client_)->OnProxyLookupComplete(net::ERR_ABORTED, std::nullopt);
  }
}

// May destroy this object before it returns, so the caller must not touch the lookup afterwards
// without checking.
void ProxyLookupJob::Start(const url::CanonicalURL& url) {
  if (!client_) {
    Forget();
    return;
  }
  if (!service_) {
    OnResolved(net::ERR_FAILED);
    return;
  }
  const int result = service_->ResolveProxyForUrl(
      url, /*method=*/"", key_, &decision_,
      base::BindSingleUse(&ProxyLookupJob::OnResolved,
                          weak_factory_.GetWeakHandle()),
      &request_, net::SourcedNetLog(), net::NetRequestPriority::MEDIUM);
  // Any result but ERR_IO_PENDING is final and the callback will not run, so it is delivered here.
  if (result != net::ERR_IO_PENDING) OnResolved(result);
}

void ProxyLookupJob::OnResolved(int net_error) {
  // Cleared before Forget destroys this object; otherwise the destructor would send a second
  // answer, ERR_ABORTED.
  request_.reset();
  std::optional<lumom::ProxyListRecord> list;
  if (net_error == net::OK) list = ProxyListToRecord(decision_.proxy_list());
  (*client_)->OnProxyLookupComplete(net_error, list);
  Forget();
}

void ProxyLookupJob::Forget() {
  // A lookup still running is cancelled now, while the service is there.
  request_.reset();
  // The owner destroys this lookup: nothing may follow the call.
  if (forget_) std::move(forget_).Run(this);
}

}  // namespace network

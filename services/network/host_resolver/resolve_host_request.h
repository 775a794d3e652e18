// ResolveHostRequest: one resolution that a client of the network service
// asked for. It wraps one request of the stack's resolver, tells the
// client's "network.lumom.ResolveHostClient" the outcome exactly once and
// can be cancelled through an optional "network.lumom.ResolveHostHandle".

#ifndef SERVICES_NETWORK_HOST_RESOLVER_RESOLVE_HOST_REQUEST_H_
#define SERVICES_NETWORK_HOST_RESOLVER_RESOLVE_HOST_REQUEST_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <variant>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/host_port_pair.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_options.h"
#include "net/log/net_log.h"
#include "services/network/public/bindings/host_resolver.lumom.h"
#include "url/scheme_host_port_tuple.h"

namespace network {

class ResolveHostRequest : public lumom::ResolveHostHandle {
 public:
  using Host = std::variant<url::SchemeHostPortTuple, net::HostAndPort>;
  // Run once with the error of the outcome after the client was told.
  using CompletionCallback = base::SingleUseCallback<void(int32_t)>;

  // A host-and-port host is canonicalised first unless its text is
  // broken.
  ResolveHostRequest(net::HostResolver* resolver, const Host& host,
                     const net::NetworkAnonymizationKey& key,
                     const std::optional<net::ResolveOptions>& options,
                     net::NetLog* net_log);
  ResolveHostRequest(const ResolveHostRequest&) = delete;
  ResolveHostRequest& operator=(const ResolveHostRequest&) = delete;
  // A client still waiting is told ERR_NAME_NOT_RESOLVED first.
  ~ResolveHostRequest() override;

  // ERR_IO_PENDING: `callback` runs once the client was told. Any other
  // result has already been sent to `client`; the callback is dropped.
  [[nodiscard]] int Start(lumo::PendingReceiverHandle control_handle,
                          lumo::PendingRemoteHandle client,
                          CompletionCallback callback);

  // lumom::ResolveHostHandle:
  void Cancel(int32_t error) override;

 private:
  void OnComplete(int result);
  net::ResolutionErrorInfo GetResolveErrorInfo() const;
  void SendComplete(int result);

  std::unique_ptr<net::HostResolveRequest> internal_request_;
  std::unique_ptr<lumom::ResolveHostHandleReceiver> control_handle_receiver_;
  std::unique_ptr<lumom::ResolveHostClientRemote> response_client_;
  CompletionCallback callback_;
  bool cancelled_ = false;
  net::ResolutionErrorInfo resolve_error_info_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_HOST_RESOLVER_RESOLVE_HOST_REQUEST_H_

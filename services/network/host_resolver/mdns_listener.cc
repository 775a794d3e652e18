/*
 * Passes each mDNS update from the stack's listener on to a client over a pipe, with enums sent as
 * integers and addresses and hosts as records. The client is connected only once the stack's
 * listener has started. After that, the client leaving ends the work: updates stop, then the owner
 * is told and disposes of this object.
 */
#include "services/network/host_resolver/mdns_listener.h"

#include <utility>

#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "services/network/host_resolver/resolver_records.h"

namespace network {

MdnsListener::MdnsListener(net::HostResolver* resolver,
                           const net::HostAndPort& host,
                           net::DnsQueryType query_type)
    : internal_listener_(resolver->CreateMdnsListener(host, query_type)) {}

MdnsListener::~MdnsListener() = default;

int MdnsListener::Start(lumo::PendingRemoteHandle client,
                        CancellationCallback cancellation_callback) {
  const int rv = internal_listener_->Start(this);
  // On failure the client end is dropped and the cancellation callback never runs, so the return
  // value is the owner's only notice.
  if (rv != net::OK) return rv;
  // The update methods use this remote without checking it, so it has to exist before the first
  // update is delivered.
  response_client_ = std::make_unique<lumom::MdnsListenClientRemote>(
      client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  response_client_->client()->set_connection_error_handler(
      base::BindSingleUse(&MdnsListener::OnConnectionError, this));
  cancellation_callback_ = std::move(cancellation_callback);
  return rv;
}

void MdnsListener::OnAddressUpdate(UpdateType update, net::DnsQueryType type,
                                   net::IPEndPoint address) {
  const MdnsUpdateKind update_kind = update;
  (*response_client_)
      ->OnAddressUpdate(static_cast<int32_t>(update_kind),
                        static_cast<int32_t>(type), ToRecord(address));
}

void MdnsListener::OnTextUpdate(UpdateType update, net::DnsQueryType type,
                                std::vector<std::string> text) {
  (*response_client_)
      ->OnTextUpdate(static_cast<int32_t>(update), static_cast<int32_t>(type),
                     text);
}

void MdnsListener::OnHostnameUpdate(UpdateType update, net::DnsQueryType type,
                                    net::HostAndPort host) {
  (*response_client_)
      ->OnHostPortUpdate(static_cast<int32_t>(update),
                         static_cast<int32_t>(type), ToRecord(host));
}

void MdnsListener::OnUnhandledUpdate(UpdateType update,
                                     net::DnsQueryType type) {
  (*response_client_)
      ->OnUnhandledUpdate(static_cast<int32_t>(update),
                          static_cast<int32_t>(type));
}

void MdnsListener::OnConnectionError() {
  // Stops the updates first, as nobody is left to receive them. The callback comes last because it
  // hands this object over for destruction.
  internal_listener_.reset();
  std::move(cancellation_callback_).Run();
}

}  // namespace network

/*
 * Turns each client call into an object that owns one piece of work, a ResolveHostRequest or an
 * MdnsListener, and keeps it in a set only while that work goes on. Each object reports its end
 * through a callback bound to its raw pointer, and that pointer finds it in the set again. It is
 * then destroyed from a posted task, because the ending call is still running inside it. When the
 * client's pipe breaks, the waiting requests go first and the owner is told from a later task.
 */
#include "services/network/host_resolver/host_resolver.h"

#include <string>
#include <utility>
#include <variant>

#include "base/check.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "services/network/host_resolver/resolver_records.h"
#include "services/network/loader/request_setup.h"

namespace network {

namespace {

HostResolver::ResolveHostObserverHook* g_resolve_host_observer_hook = nullptr;

ResolveHostRequest::Host ToHost(const lumom::HostResolverHost& host) {
  if (const auto* triple = std::get_if<lumom::SchemeHostPortRecord>(&host)) {
    return url::SchemeHostPortTuple(triple->scheme, triple->host, triple->port,
                                    url::SchemeHostPortTuple::kCheckCanonicalization);
  }
  const auto& pair = std::get<lumom::HostPortRecord>(host);
  return net::HostAndPort(pair.host, pair.port);
}

std::string HostName(const ResolveHostRequest::Host& host) {
  if (const auto* triple = std::get_if<url::SchemeHostPortTuple>(&host))
    return triple->host();
  return std::get<net::HostAndPort>(host).host();
}

// Releases `object` from a task of its own, out of the call that ended it.
template <typename T>
void DestroySoon(std::unique_ptr<T> object) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("HostResolver", __FILE__, __LINE__),
      base::BindSingleUse([](std::unique_ptr<T>) {}, std::move(object)));
}

// The set is ordered by owning pointers, so a raw pointer is looked up by walking it. Set elements
// are const; extracting the node is what allows the unique_ptr to be moved out. An object that is
// not in the set gives null, and DestroySoon then frees nothing.
template <typename T>
std::unique_ptr<T> TakeFrom(std::set<std::unique_ptr<T>>& set, T* object) {
  for (auto it = set.begin(); it != set.end(); ++it) {
    if (it->get() != object) continue;
    auto node = set.extract(it);
    return std::move(node.value());
  }
  return nullptr;
}

}  // namespace

HostResolver::HostResolver(lumo::PendingReceiverHandle receiver,
                           ConnectionShutdownCallback shutdown,
                           net::HostResolver* resolver,
                           std::unique_ptr<net::HostResolver> owned_resolver,
                           net::NetLog* net_log)
    : pending_receiver_(std::move(receiver)),
      connection_shutdown_callback_(std::move(shutdown)),
      owned_internal_resolver_(std::move(owned_resolver)),
      internal_resolver_(resolver),
      net_log_(net_log) {
  CHECK(!owned_internal_resolver_ ||
        owned_internal_resolver_.get() == internal_resolver_);
  // The weak handle covers a resolver destroyed before the task runs: the task then finds null and
  // binds nothing.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("HostResolver", __FILE__, __LINE__),
      base::BindSingleUse(
          [](const base::WeakHandle<HostResolver>& self) {
            if (HostResolver* resolver = self.get()) resolver->AsyncBind();
          },
          weak_factory_.GetWeakHandle()));
}

HostResolver::HostResolver(net::HostResolver* resolver, net::NetLog* net_log)
    : internal_resolver_(resolver), net_log_(net_log) {}

HostResolver::~HostResolver() {
  // The receiver goes first so that no call arrives while the sets are emptied. The sets are
  // emptied by hand because members die in reverse order of declaration, which would destroy
  // owned_internal_resolver_ before the listeners and requests made from it.
  receiver_.reset();
  listeners_.clear();
  requests_.clear();
}

void HostResolver::SetResolveHostObserverHookForTesting(
    ResolveHostObserverHook* hook) {
  g_resolve_host_observer_hook = hook;
}

void HostResolver::AsyncBind() {
  if (!pending_receiver_.is_valid()) return;
  receiver_ = std::make_unique<lumom::HostResolverReceiver>(
      this, pending_receiver_.PassPipe(),
      base::GetCurrentSequencedTaskRunner());
  receiver_->client()->set_connection_error_handler(
      base::BindSingleUse(&HostResolver::OnConnectionError, this));
}

void HostResolver::ResolveHost(
    const lumom::HostResolverHost& host,
    const lumom::NetworkAnonymizationKey& anonymization_key,
    std::optional<lumom::ResolveHostParameters> options,
    lumo::PendingRemoteHandle client) {
  const ResolveHostRequest::Host target = ToHost(host);
  if (g_resolve_host_observer_hook) g_resolve_host_observer_hook->Run(HostName(target));
  std::optional<net::ResolveOptions> resolve_options;
  lumo::PendingReceiverHandle control_handle;
  if (options) {
    // The options are read before the control handle is moved out of them. Without options, both
    // locals stay empty.
    resolve_options = ToResolveOptions(*options);
    control_handle = std::move(options->control_handle);
  }
  auto request = std::make_unique<ResolveHostRequest>(
      internal_resolver_, target,
      AnonymizationKeyFromRecord(anonymization_key),
      resolve_options, net_log_);
  ResolveHostRequest* raw = request.get();
  const int rv = raw->Start(
      std::move(control_handle), std::move(client),
      base::BindSingleUse(&HostResolver::OnResolveHostComplete, this, raw));
  // Only a pending request needs an owner beyond this call. With any other result it has already
  // finished, never enters the set and dies on return.
  if (rv == net::ERR_IO_PENDING) requests_.insert(std::move(request));
}

void HostResolver::MdnsListen(const lumom::HostPortRecord& host,
                              int32_t query_type,
                              lumo::PendingRemoteHandle client,
                              MdnsListenCallback callback) {
  auto listener = std::make_unique<MdnsListener>(
      internal_resolver_, net::HostAndPort(host.host, host.port),
      static_cast<net::DnsQueryType>(query_type));
  MdnsListener* raw = listener.get();
  const int rv = raw->Start(
      std::move(client),
      base::BindSingleUse(&HostResolver::OnMdnsListenerCancelled, this, raw));
  // Here OK means the listener is running and must be kept, whereas in ResolveHost it means the
  // work is over. The callback gets the result in both cases.
  if (rv == net::OK) listeners_.insert(std::move(listener));
  std::move(callback).Run(rv);
}

void HostResolver::OnConnectionError() {
  requests_.clear();
  // The receiver whose disconnection runs this dies with the resolver, so
  // the owner is told from a task of its own.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("HostResolver", __FILE__, __LINE__),
      base::BindSingleUse(
          [](const base::WeakHandle<HostResolver>& self) {
            HostResolver* resolver = self.get();
            // The callback is empty in a resolver made without a pipe. The owner may destroy the
            // resolver inside Run, so nothing touches it afterwards.
            if (!resolver || !resolver->connection_shutdown_callback_) return;
            std::move(resolver->connection_shutdown_callback_).Run(resolver);
          },
          weak_factory_.GetWeakHandle()));
}

void HostResolver::OnResolveHostComplete(ResolveHostRequest* request,
                                         int /*error*/) {
  // The request leaves the set at once, so the outstanding count drops here, before the object
  // itself is destroyed.
  DestroySoon(TakeFrom(requests_, request));
}

void HostResolver::OnMdnsListenerCancelled(MdnsListener* listener) {
  DestroySoon(TakeFrom(listeners_, listener));
}

}  // namespace network

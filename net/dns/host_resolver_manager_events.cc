// The manager's reactions to network and configuration changes, its
// reachability probes and its DNS-over-HTTPS probe requests.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_probe_runner.h"
#include "net/dns/dns_transaction.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/loopback_only.h"
#include "net/dns/resolve_context.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/socket_factory.h"

namespace net {

namespace {

constexpr uint16_t kGloballyReachableCheckPort = 443;

uint16_t GloballyReachableCheckPort() {
  if (!base::IsFeatureEnabled(kUseAlternativePortForGloballyReachableCheck)) {
    return kGloballyReachableCheckPort;
  }
  const int32_t port = base::ReadFeatureParamInt(
      kUseAlternativePortForGloballyReachableCheck,
      "AlternativePortForGloballyReachableCheck", kGloballyReachableCheckPort);
  return port > 0 && port <= 0xffff ? static_cast<uint16_t>(port)
                                    : kGloballyReachableCheckPort;
}

// The route the kernel picked says whether the destination is reachable
// from a global address: link-local and Teredo (2001::/32) sources do not
// count.
int FinishGloballyReachableCheck(DatagramClientSocket* socket, int rv) {
  if (rv != OK) return ERR_FAILED;
  IPEndPoint local;
  if (socket->GetLocalAddress(&local) != OK) return ERR_FAILED;
  const IPAddress& address = local.address();
  if (IsLinkLocalAddress(address)) return ERR_FAILED;
  static constexpr uint8_t kTeredoPrefix[] = {0x20, 0x01, 0x00, 0x00};
  if (address.IsIPv6() &&
      std::equal(std::begin(kTeredoPrefix), std::end(kTeredoPrefix),
                 address.bytes().begin())) {
    return ERR_FAILED;
  }
  return OK;
}

// Keeps the probe socket alive until its connect completes.
struct ReachabilityProbe {
  std::unique_ptr<DatagramClientSocket> socket;
  NetCompletionCallback callback;
};

}  // namespace

// Keeps the context's DNS-over-HTTPS servers probed for as long as it
// lives, starting again whenever a server becomes unavailable.
class HostResolverManager::DohProbeRequestImpl final
    : public DohProbeRequest,
      public ResolveContext::DohStatusObserver {
 public:
  DohProbeRequestImpl(base::WeakHandle<ResolveContext> context,
                      base::WeakHandle<HostResolverManager> resolver)
      : context_(std::move(context)), resolver_(std::move(resolver)) {}
  DohProbeRequestImpl(const DohProbeRequestImpl&) = delete;
  DohProbeRequestImpl& operator=(const DohProbeRequestImpl&) = delete;

  ~DohProbeRequestImpl() override {
    if (started_ && context_) context_->UnregisterDohStatusObserver(this);
    weak_factory_.InvalidateAll();
    runner_.reset();
  }

  int Start() override {
    CHECK(!started_) << "a DoH probe request is started once";
    if (!context_) return ERR_CONTEXT_SHUT_DOWN;
    started_ = true;
    context_->RegisterDohStatusObserver(this);
    StartRunner(/*network_change=*/false);
    return ERR_IO_PENDING;
  }

  // ResolveContext::DohStatusObserver.
  void OnSessionChanged() override {
    // The runner probes the old session's servers; it goes, and so do the
    // starts already posted for it.
    if (runner_) {
      base::GetCurrentSequencedTaskRunner()->DeleteSoon(
          base::SourceLocation("CancelRunner", __FILE__, __LINE__),
          std::move(runner_));
    }
    weak_factory_.InvalidateAll();
  }
  void OnDohServerUnavailable(bool network_change) override {
    // Never inside the notification: the context is in the middle of a
    // change.
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(&DohProbeRequestImpl::StartRunner,
                            weak_factory_.GetWeakHandle(), network_change));
  }

 private:
  void StartRunner(bool network_change) {
    if (!context_) return;
    if (!runner_ && resolver_ && resolver_->dns_client() &&
        resolver_->dns_client()->CanUseSecureDnsTransactions()) {
      runner_ = resolver_->dns_client()
                    ->GetTransactionFactory()
                    ->CreateDohProbeRunner(context_.get());
    }
    if (runner_) runner_->Start(network_change);
  }

  const base::WeakHandle<ResolveContext> context_;
  const base::WeakHandle<HostResolverManager> resolver_;
  std::unique_ptr<DnsProbeRunner> runner_;
  bool started_ = false;
  base::WeakHandleFactory<DohProbeRequestImpl> weak_factory_{this};
};

std::unique_ptr<DohProbeRequest> HostResolverManager::CreateDohProbeRequestImpl(
    ResolveContext* resolve_context) {
  return std::make_unique<DohProbeRequestImpl>(resolve_context->GetWeakHandle(),
                                               GetWeakHandle());
}

void HostResolverManager::OnIPAddressChanged() {
  last_ipv6_probe_time_ = base::MonotonicTime();
  ++ipv6_probe_generation_;
  InvalidateAllCaches(/*network_change=*/false);
  RunLoopbackProbeJob();
  AbortJobsWithoutTargetNetwork(/*in_progress_only=*/true);
}

void HostResolverManager::OnSystemDnsConfigChanged(
    std::optional<DnsConfig> config) {
  bool changed = false;
  bool transactions_allowed_before = false;
  if (dns_client_) {
    transactions_allowed_before =
        dns_client_->CanUseSecureDnsTransactions() ||
        dns_client_->CanUseInsecureDnsTransactions();
    changed = dns_client_->SetSystemConfig(std::move(config));
  }
  InvalidateAllCaches(/*network_change=*/false);
  if (changed && transactions_allowed_before) UpdateJobsForChangedConfig();
}

bool HostResolverManager::HasTargetNetwork(const ResolveJobKey& key) const {
  const ResolveContext* context = key.resolve_context.get();
  return context && context->GetTargetNetwork() != kInvalidNetworkHandle;
}

void HostResolverManager::AbortJobsWithoutTargetNetwork(
    bool in_progress_only) {
  // Out of the map first: a request callback may make a new job for the
  // same key while the old one is aborted.
  std::vector<std::unique_ptr<HostResolverManagerJob>> to_abort;
  for (auto it = job_map_.begin(); it != job_map_.end();) {
    auto current = it++;
    if (HasTargetNetwork(current->first)) continue;
    if (in_progress_only && !current->second->is_running()) continue;
    to_abort.push_back(RemoveJob(current));
  }
  const DispatcherLimits saved = dispatcher_->GetLimits();
  dispatcher_->SetLimits(DispatcherLimits(saved.reserved_slots.size(), 0));
  base::WeakHandle<HostResolverManager> self = GetWeakHandle();
  for (std::unique_ptr<HostResolverManagerJob>& job : to_abort) {
    if (!self) return;
    job->Abort();
  }
  if (self) dispatcher_->SetLimits(saved);
}

void HostResolverManager::UpdateJobsForChangedConfig() {
  base::WeakHandle<HostResolverManager> self = GetWeakHandle();
  AbortJobsWithoutTargetNetwork(/*in_progress_only=*/false);
  if (self) TryServingAllJobsFromHosts();
}

void HostResolverManager::TryServingAllJobsFromHosts() {
  if (!dns_client_ || !dns_client_->GetEffectiveConfig()) return;
  // By key: a job served from the hosts table leaves the map.
  std::vector<ResolveJobKey> keys;
  for (const auto& [key, job] : job_map_) keys.push_back(key);
  base::WeakHandle<HostResolverManager> self = GetWeakHandle();
  for (const ResolveJobKey& key : keys) {
    if (!self) return;
    auto found = job_map_.find(key);
    if (found != job_map_.end()) found->second->ServeFromHosts();
  }
}

void HostResolverManager::OnFallbackResolve(int /*dns_task_error*/) {
  if (!dns_client_ || dns_client_->FallbackFromInsecureTransactionPreferred()) {
    return;
  }
  dns_client_->IncrementInsecureFallbackFailures();
  if (dns_client_->FallbackFromInsecureTransactionPreferred()) {
    AbortInsecureDnsWork(ERR_FAILED, /*fallback_only=*/true);
  }
}

void HostResolverManager::RunLoopbackProbeJob() {
  // The interface walk runs on the thread pool; a manager made where there
  // is none (a bare unit test) keeps the flag it has.
  if (!base::ThreadPool::Get()) return;
  RunHaveOnlyLoopbackAddressesJob(base::BindSingleUse(
      &HostResolverManager::SetHaveOnlyLoopbackAddressesFromProbe,
      GetWeakHandle()));
}

void HostResolverManager::SetHaveOnlyLoopbackAddressesFromProbe(
    bool only_loopback) {
  SetHaveOnlyLoopbackAddresses(only_loopback);
}

int HostResolverManager::StartGloballyReachableCheck(
    const IPAddress& address, const SourcedNetLog& net_log,
    SocketFactory* socket_factory, NetCompletionCallback callback) {
  auto probe = std::make_shared<ReachabilityProbe>();
  probe->socket = socket_factory->CreateDatagramClientSocket(
      DatagramBindKind::DefaultBind, net_log.net_log(), net_log.source());
  probe->callback = std::move(callback);
  DatagramClientSocket* socket = probe->socket.get();
  const int rv = socket->ConnectAsync(
      IPEndPoint(address, GloballyReachableCheckPort()),
      base::BindSingleUse(
          [](std::shared_ptr<ReachabilityProbe> probe, int rv) {
            const int result =
                FinishGloballyReachableCheck(probe->socket.get(), rv);
            // Not inside its own completion: the socket goes later.
            base::GetCurrentSequencedTaskRunner()->DeleteSoon(
                FROM_HERE, std::move(probe->socket));
            NetCompletionCallback callback = std::move(probe->callback);
            std::move(callback).Run(result);
          },
          probe));
  if (rv == ERR_IO_PENDING) return ERR_IO_PENDING;
  return FinishGloballyReachableCheck(socket, rv);
}

}  // namespace net

/*
 * Matches subresource loads with the bundle that answers them and counts the bundle bytes of each
 * process. A load whose key has a factory goes straight to it; otherwise it is parked under the
 * key until CreateBundleFactory hands the parked loads to the new factory, so a key is not in both
 * maps at once. Each factory charges its bytes through a quota consumer that points weakly at the
 * manager. A factory leaves when the owner's handle disconnects or the manager is destroyed.
 */
#include "services/network/web_bundle/web_bundle_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"

namespace network {

namespace {

// Charges a bundle's bytes to one process while the manager lives, and
// gives them back when it goes.
class ManagerQuotaConsumer : public BundleMemoryQuotaConsumer {
 public:
  ManagerQuotaConsumer(base::WeakHandle<WebBundleManager> manager,
                       int32_t process_id)
      : manager_(std::move(manager)), process_id_(process_id) {}
  ~ManagerQuotaConsumer() override {
    // Gives back the sum of all grants at once. A factory waiting in DeleteSoon may outlive the
    // manager, and then there is no count left to correct.
    if (manager_) manager_->ReleaseProcessMemory(process_id_, granted_);
  }

  bool AllocateMemory(uint64_t bytes) override {
    if (!manager_ || !manager_->AllocateProcessMemory(process_id_, bytes)) {
      return false;
    }
    // Counted only after the manager has agreed, so a refused amount is not given back later.
    granted_ += bytes;
    return true;
  }

 private:
  base::WeakHandle<WebBundleManager> manager_;
  const int32_t process_id_;
  uint64_t granted_ = 0;
};

}  // namespace

int32_t BundleProcessId(const lumom::OriginatingProcessId& process) {
  if (const auto* child = std::get_if<lumom::ChildProcessIdRecord>(&process)) {
    return child->process_id;
  }
  return 0;
}

BundleKey BundleKey::For(const BundleTokenParams& params, int32_t process_id) {
  return BundleKey{process_id == 0 ? params.render_process_id : process_id,
                   base::RandomToken(params.token.high, params.token.low)};
}

WebBundleManager::WebBundleManager() = default;

// The factories go first, while the quota map they give bytes back to is
// still there. Loads still waiting for their bundle fail as the loads
// waiting in a factory do: none is left without an answer.
WebBundleManager::~WebBundleManager() {
  factories_.clear();
  // Moved to a local first: a loader that ends here may call OnPendingLoaderDeleted, which must
  // not change the lists being walked.
  auto pending = std::move(pending_loaders_);
  pending_loaders_.clear();
  for (auto& [key, loaders] : pending) {
    for (auto& loader : loaders) {
      if (loader) loader->CompleteWithError(net::ERR_FAILED);
    }
  }
}

base::WeakHandle<WebBundleURLLoaderFactory> WebBundleManager::CreateBundleFactory(
    const url::CanonicalURL& bundle_url, BundleTokenParams& params,
    int32_t process_id, const lumom::EmbedderPolicyRecord& embedder_policy,
    CorpViolationReporter* embedder_policy_reporter) {
  const BundleKey key = BundleKey::For(params, process_id);
  auto runner = base::GetCurrentSequencedTaskRunner();

  std::unique_ptr<lumom::WebBundleHandleRemote> handle;
  if (params.web_bundle_handle.is_valid()) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::WebBundleHandleRemote owner(params.web_bundle_handle.PassPipe(), runner);
    owner->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
    handle = std::make_unique<lumom::WebBundleHandleRemote>(std::move(ours),
                                                            runner);
  }
  // The quota consumer gets the plain process_id, not the key's. With process_id 0 and
  // render_process_id 7, the key holds 7 while the bytes count against 0.
  auto factory = std::make_unique<WebBundleURLLoaderFactory>(
      bundle_url, url::CanonicalURL(params.bundle_url.url), std::move(handle),
      std::make_unique<ManagerQuotaConsumer>(weak_factory_.GetWeakHandle(),
                                             process_id),
      embedder_policy, embedder_policy_reporter);

  auto pending = pending_loaders_.find(key);
  if (pending != pending_loaders_.end()) {
    std::vector<base::WeakHandle<BundleSubresourceLoader>> loaders =
        std::move(pending->second);
    // The entry goes before any loader starts, so a loader deleted by StartLoader finds no list to
    // edit while this loop runs.
    pending_loaders_.erase(pending);
    for (auto& loader : loaders) factory->StartLoader(std::move(loader));
  }

  base::WeakHandle<WebBundleURLLoaderFactory> weak = factory->GetWeakHandle();
  // Checked before the handler below is bound, so a refused factory never holds a callback that
  // would remove the live one under the same key.
  if (factories_.count(key)) return base::WeakHandle<WebBundleURLLoaderFactory>();
  // The owner dropping its handle ends the factory.
  if (lumom::WebBundleHandleRemote* remote = factory->bundle_handle()) {
    remote->client()->set_connection_error_handler(base::BindSingleUse(
        &WebBundleManager::RemoveFactory, weak_factory_.GetWeakHandle(), key));
  }
  factories_[key] = std::move(factory);
  return weak;
}

void WebBundleManager::RemoveFactory(const BundleKey& key) {
  auto it = factories_.find(key);
  if (it == factories_.end()) return;
  // Destroyed from a task of its own: this runs inside the handle's
  // disconnection.
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(
      base::SourceLocation("RemoveFactory", __FILE__, __LINE__),
      std::move(it->second));
  // The key is free from here on, though the old factory lives until its task runs.
  factories_.erase(it);
}

void WebBundleManager::StartSubresourceLoad(
    lumo::PendingReceiverHandle receiver, const lumom::ResourceRequest& request,
    lumo::PendingRemoteHandle client, int32_t process_id,
    lumo::PendingRemoteHandle trusted_header_client) {
  CHECK(request.web_bundle_params);
  const BundleKey key = BundleKey::For(*request.web_bundle_params, process_id);
  const base::MonotonicTime arrival = base::MonotonicNow();
  const base::WallTime arrival_wall = base::WallClockNow();

  auto it = factories_.find(key);
  if (it != factories_.end()) {
    // This loader was never parked, so its deletion callback has nothing to tidy up.
    it->second->StartLoader(BundleSubresourceLoader::Create(
        std::move(receiver), request, std::move(client),
        std::move(trusted_header_client), arrival, arrival_wall,
        BundleSubresourceLoader::WillBeDeleted(
            base::BindSingleUse([](BundleSubresourceLoader*) {}))));
    return;
  }
  base::WeakHandle<BundleSubresourceLoader> loader =
      BundleSubresourceLoader::Create(
          std::move(receiver), request, std::move(client),
          std::move(trusted_header_client), arrival, arrival_wall,
          base::BindSingleUse(&WebBundleManager::OnPendingLoaderDeleted,
                              weak_factory_.GetWeakHandle(), key));
  pending_loaders_[key].push_back(std::move(loader));
}

void WebBundleManager::OnPendingLoaderDeleted(const BundleKey& key,
                                              BundleSubresourceLoader* loader) {
  auto it = pending_loaders_.find(key);
  if (it == pending_loaders_.end()) return;
  std::vector<base::WeakHandle<BundleSubresourceLoader>>& list = it->second;
  // Dead handles are swept out together with this loader, whose own handle may already be null by
  // now.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [loader](const auto& handle) {
                              return !handle || handle.get() == loader;
                            }),
             list.end());
  // HasPendingLoaders looks only for the key, so an empty list must not stay behind.
  if (list.empty()) pending_loaders_.erase(it);
}

bool WebBundleManager::AllocateProcessMemory(int32_t process_id,
                                             uint64_t bytes) {
  uint64_t& usage = memory_usage_[process_id];
  // Usage never exceeds the maximum, so the subtraction cannot wrap, while adding a huge request
  // to the usage could. With 10485759 of 10485760 bytes used, 1 more is granted and 2 are refused.
  if (bytes > kMaxMemoryPerProcess - usage) {
    // The lookup above may have just created this entry; a refusal leaves no zero entry behind.
    if (usage == 0) memory_usage_.erase(process_id);
    return false;
  }
  usage += bytes;
  uint64_t& peak = peak_usage_[process_id];
  peak = std::max(peak, usage);
  return true;
}

void WebBundleManager::ReleaseProcessMemory(int32_t process_id,
                                            uint64_t bytes) {
  auto it = memory_usage_.find(process_id);
  if (it == memory_usage_.end()) return;
  // Giving back more than is counted stops at zero instead of wrapping round.
  it->second -= std::min(it->second, bytes);
  if (it->second != 0) return;
  memory_usage_.erase(it);
  auto peak = peak_usage_.find(process_id);
  if (peak == peak_usage_.end()) return;
  // The peak is recorded once the process holds nothing, and is then forgotten, so the next
  // allocation starts a new peak.
  base::RecordHistogramCustomCounts(
      "SubresourceWebBundles.MaxMemoryUsagePerProcess",
      static_cast<int32_t>(
          std::min<uint64_t>(peak->second, std::numeric_limits<int32_t>::max())),
      1, 50000000, 50);
  peak_usage_.erase(peak);
}

uint64_t WebBundleManager::MemoryUsage(int32_t process_id) const {
  auto it = memory_usage_.find(process_id);
  return it == memory_usage_.end() ? 0 : it->second;
}

}  // namespace network

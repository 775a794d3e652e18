/*
 * Hands each load either to a matching prefetched entry or to the owned CORS factory.
 * CreateLoaderAndStart asks IsEligible first and ServeFromCache second, and starts an ordinary
 * load when neither settles the request. Lifetime depends on two things: pipes, kept in
 * receivers_, and loaders, kept by the CORS factory. When the pipes run out, DeleteIfUnused lets
 * the CORS factory decide whether to end, and it ends through DestroyCorsURLLoaderFactory, which
 * has the network context destroy this object. Code that may reach that path must touch no member
 * afterwards.
 */
#include "services/network/prefetch/prefetch_serving_url_loader_factory.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"
#include "services/network/prefetch/prefetch_cache.h"
#include "services/network/prefetch/prefetch_features.h"
#include "services/network/prefetch/prefetch_matches.h"

namespace network {

PrefetchServingURLLoaderFactory::PrefetchServingURLLoaderFactory(
    NetworkContext* context, lumom::URLLoaderFactoryParams params,
    SchedulerClientRef scheduler_client, lumo::PendingReceiverHandle receiver,
    const cors::OriginAccessRules* origin_access_list, PrefetchCache* cache)
    : context_(context),
      cache_(cache),
      keep_bindings_on_reset_(params.keep_bindings_on_reset),
      use_matches_(IsNetworkContextPrefetchUseMatchesEnabled()) {
  // `params` is moved from here, so keep_bindings_on_reset_ has to be read earlier, in the
  // initializer list.
  cors_factory_ = std::make_unique<cors::CorsURLLoaderFactory>(
      context, std::move(params), std::move(scheduler_client),
      origin_access_list, this);
  receivers_.set_disconnect_handler(base::BindReusable(
      &PrefetchServingURLLoaderFactory::OnReceiverGone,
      weak_factory_.GetWeakHandle()));
  // The first pipe is added last, so that a call or a disconnect on it finds the CORS factory and
  // the handler in place.
  AddReceiver(std::move(receiver));
}

PrefetchServingURLLoaderFactory::~PrefetchServingURLLoaderFactory() {
  // Pipes close before the CORS factory goes. Left to member order, cors_factory_ would be
  // destroyed first, because it is declared after receivers_.
  receivers_.Clear();
  cors_factory_.reset();
}

void PrefetchServingURLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  // The call may end in this factory's destruction (its last loader gone
  // with no pipe left): nothing of it is touched afterwards.
  if (cache_) {
    bool reported = false;
    const bool eligible = IsEligible(request, &reported);
    // IsEligible returns false both for a refusal and for a request that merely bypasses the
    // cache; only `reported` tells them apart.
    if (reported) {
      // A renderer that breaks the lock rules gets nothing loaded.
      CompleteRefusedLoad(std::move(client), net::ERR_INVALID_ARGUMENT);
      CloseReceiverOfCurrentMessage();
      return;
    }
    // Both handles go in by reference and are moved from only when an entry takes the load, so
    // after a false they are still whole for the call below.
    if (eligible && ServeFromCache(loader, request, client)) return;
  }
  cors_factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                      request, std::move(client),
                                      traffic_annotation);
}

bool PrefetchServingURLLoaderFactory::IsEligible(
    const lumom::ResourceRequest& request, bool* reported) {
  *reported = false;
  // These requests bypass the cache without being reported, and go on to the CORS factory.
  if (std::holds_alternative<lumom::BrowserProcessMarker>(
          cors_factory_->originating_process()) ||
      request.trusted_params) {
    return false;
  }
  // A navigation is checked with the origin of the URL it goes to.
  std::optional<url::SecurityOrigin> initiator;
  if (request.mode == 4) {
    initiator = url::SecurityOrigin(cors::ToCanonicalURL(request.url));
  } else {
    initiator = cors::ToSecurityOrigin(request.request_initiator);
  }
  const cors::InitiatorLockVerdict verdict = CheckInitiatorLock(
      cors::ToSecurityOrigin(cors_factory_->initiator_lock()), initiator);
  const char* bad_message = nullptr;
  switch (verdict) {
    case cors::InitiatorLockVerdict::kCompatible:
      return true;
    case cors::InitiatorLockVerdict::kNoInitiator:
      bad_message = "CorsURLLoaderFactory: no initiator in a renderer request";
      break;
    case cors::InitiatorLockVerdict::kMismatch:
      bad_message = "CorsURLLoaderFactory: lock VS initiator mismatch";
      break;
    case cors::InitiatorLockVerdict::kNoLock:
      // Renderer factories always carry a lock; without one nothing is
      // served from the cache and the CORS factory decides.
      return false;
  }
  LOG(WARNING) << bad_message;
  // A direct call has no message to blame, so it is only logged; the load is refused either way.
  if (lumo::MessageDispatchContext::Current()) {
    lumo::ReportBadMessageForCurrent(bad_message);
  }
  *reported = true;
  return false;
}

bool PrefetchServingURLLoaderFactory::ServeFromCache(
    lumo::PendingReceiverHandle& loader, const lumom::ResourceRequest& request,
    lumo::PendingRemoteHandle& client) {
  // The key is the factory's own isolation info, not anything the request claims, together with
  // the exact URL string.
  PrefetchCacheEntry* entry = cache_->Lookup(
      cors::ToNetworkIsolationKey(cors_factory_->factory_isolation_info()),
      request.url.url);
  if (!entry) return false;
  // A differing request uses up the entry: it is erased, and a later request that would have
  // matched loads on its own too.
  if (!PrefetchRequestMatches(entry->request(), request)) {
    cache_->Erase(entry);
    return false;
  }
  if (!use_matches_) {
    cache_->EraseAfterGrace(entry);
    return false;
  }
  entry->Consume(std::move(loader), std::move(client));
  return true;
}

void PrefetchServingURLLoaderFactory::CloseReceiverOfCurrentMessage() {
  const lumo::ReceiverId id = receivers_.current_receiver();
  // With id 0 there is no pipe to close.
  if (id == 0) return;
  // The receiver is inside its own dispatch: it goes in a task, and takes
  // the factory along if it was the last pipe and no loader is alive.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<PrefetchServingURLLoaderFactory> factory,
             lumo::ReceiverId id) {
            // The factory may be gone before the task runs, hence the weak handle.
            if (factory && factory->receivers_.Remove(id))
              factory->OnReceiverGone();
          },
          weak_factory_.GetWeakHandle(), id));
}

void PrefetchServingURLLoaderFactory::Clone(
    lumo::PendingReceiverHandle receiver) {
  AddReceiver(std::move(receiver));
}

void PrefetchServingURLLoaderFactory::ClearBindings() {
  // Clearing comes first so that HasReceivers() is already false when the CORS factory considers
  // ending.
  receivers_.Clear();
  // May destroy this factory.
  cors_factory_->DeleteIfUnused();
}

void PrefetchServingURLLoaderFactory::DestroyCorsURLLoaderFactory(
    cors::CorsURLLoaderFactory* factory) {
  CHECK_EQ(factory, cors_factory_.get());
  // Destroys this factory.
  context_->DestroyURLLoaderFactory(this);
}

void PrefetchServingURLLoaderFactory::AddReceiver(
    lumo::PendingReceiverHandle receiver) {
  receivers_.Add(std::move(receiver));
}

void PrefetchServingURLLoaderFactory::OnReceiverGone() {
  // May destroy this factory.
  if (receivers_.empty()) cors_factory_->DeleteIfUnused();
}

}  // namespace network

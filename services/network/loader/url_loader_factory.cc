/*
 * Turns a load request into one of three outcomes: a handover to the context's web-bundle manager,
 * an immediate error completion, or a URLLoader that is given to the owner. Both public entry
 * points meet in CreateLoaderAndStartWithSyncClient, which makes that choice. A loader keeps a
 * reference to this factory and reaches shared services through the getters at the end, which
 * forward to the network context, to the owner or to remotes bound in the constructor. The
 * factory, its context and its owner must therefore outlive the loaders.
 */
#include "services/network/loader/url_loader_factory.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/token.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/net_errors.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/load_completion_status.h"
#include "services/network/web_bundle/web_bundle_manager.h"

namespace network {

void CompleteRefusedLoad(lumo::PendingRemoteHandle client, int32_t error) {
  lumom::URLLoaderClientBindableRemote remote(std::move(client));
  // A client handle without a pipe leaves the remote unbound, and the load then ends silently.
  // Otherwise the local remote closes the pipe on return, after the completion has been sent.
  if (!remote.is_bound()) return;
  remote->OnComplete(lumom::CompletionStatusForError(error));
}

// Members are initialised in the order the class declares them, not the order written here.
// `params` must stay declared before `header_client_`, whose initialiser moves a handle out of it;
// the other way round it would read a pointer not yet set.
URLLoaderFactory::URLLoaderFactory(NetworkContext* context,
                                   lumom::URLLoaderFactoryParams params_in,
                                   SchedulerClientRef scheduler_client,
                                   Owner* owner)
    : context(context),
      params(std::make_unique<lumom::URLLoaderFactoryParams>(
          std::move(params_in))),
      scheduler_client_(std::move(scheduler_client)),
      header_client_(std::move(params->header_client)),
      cors_factory(owner) {
  CHECK(context);
  CHECK(owner);
  // An observer handle that is not valid leaves its remote null, and the matching getter then
  // returns null. A valid one is bound to the sequence that runs this constructor.
  if (params->cookie_observer.is_valid()) {
    cookie_observer_ = std::make_unique<lumom::CookieAccessObserverRemote>(
        params->cookie_observer.PassPipe(),
        base::GetCurrentSequencedTaskRunner());
  }
  if (params->trust_token_observer.is_valid()) {
    trust_token_observer_ =
        std::make_unique<lumom::TrustTokenAccessObserverRemote>(
            params->trust_token_observer.PassPipe(),
            base::GetCurrentSequencedTaskRunner());
  }
  if (params->dizirire_observer.is_valid()) {
    dizirire_observer_ = std::make_unique<lumom::DizIrireObserverRemote>(
        params->dizirire_observer.PassPipe(),
        base::GetCurrentSequencedTaskRunner());
  }
  // The holder is shared because its getter hands out copies, and such a copy can keep it alive
  // after the factory is gone.
  if (params->device_bound_session_observer.is_valid()) {
    device_bound_session_observer_holder_ =
        std::make_shared<DeviceBoundSessionObserverHolder>(
            std::move(params->device_bound_session_observer));
  }
  // A missing frame id is filled once, so all loads of this factory see the same random token,
  // while an id the caller supplied is kept.
  if (!params->top_frame_id) {
    const base::RandomToken token = base::RandomToken::CreateRandom();
    params->top_frame_id = lumom::TokenRecord{token.high(), token.low()};
  }
}

URLLoaderFactory::~URLLoaderFactory() = default;

void URLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  // The empty weak handle means there is no in-process client, so the loader reports to `client`.
  CreateLoaderAndStartWithSyncClient(std::move(loader), request_id, options,
                                     request, std::move(client),
                                     base::WeakHandle<lumom::URLLoaderClient>(),
                                     traffic_annotation);
}

void URLLoaderFactory::Clone(lumo::PendingReceiverHandle) {
  // A peer's message never stops the process: the message is reported and
  // the receiver it brought is closed.
  if (lumo::MessageDispatchContext::Current()) {
    // Only a call that arrived as a message has a sender to report; a direct call returns without
    // a report.
    lumo::ReportBadMessageForCurrent("URLLoaderFactory: Clone is not supported");
  }
}

void URLLoaderFactory::CreateLoaderAndStartWithSyncClient(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client,
    base::WeakHandle<lumom::URLLoaderClient> sync_client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  // A web-bundle subresource is answered from its bundle by the context's
  // bundle manager; no URL loader is made for it.
  if (request.web_bundle_params &&
      request.destination != kWebBundleDestination) {
    // This path comes before the loader limit and the keep-alive histogram, so neither applies to
    // it. A request whose destination is the bundle itself skips this branch and gets an ordinary
    // loader.
    StartWebBundleSubresourceLoad(std::move(loader), request_id, options,
                                  request, std::move(client));
    return;
  }
  // No keep-alive statistics recorder exists without a network service, so
  // only the per-process loader count limits keep-alive requests.
  const bool can_create = context->CanCreateLoader(params->process_id);
  // Recorded before the limit is applied, so a keep-alive request that is then refused is counted
  // too.
  if (request.keepalive) {
    base::RecordHistogramExactLinear("FetchKeepAlive.Requests2.Network", 0, 2);
  }
  if (!can_create) {
    CompleteRefusedLoad(std::move(client), net::ERR_INSUFFICIENT_RESOURCES);
    // The loader receiver closes here.
    return;
  }
  Owner* owner = cors_factory;
  // The delete callback binds the owner, not the factory, since the owner holds the loaders. The
  // recorder is read here, so a later set_body_recorder() affects only loaders made after it.
  auto url_loader = std::make_unique<URLLoader>(
      *this,
      base::BindSingleUse(
          [](Owner* owner, URLLoader* loader) { owner->DestroyURLLoader(loader); },
          owner),
      std::move(loader), options, request, std::move(client),
      std::move(sync_client), traffic_annotation, request_id,
      /*keepalive_request_size=*/0, body_recorder_);
  // Until this call the local pointer owns the loader; DestroyURLLoader() is meant for loaders the
  // owner has already taken.
  owner->AddURLLoader(std::move(url_loader));
}

void URLLoaderFactory::StartWebBundleSubresourceLoad(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    const lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client) {
  // With the header client asked for, the loader gets a header client of
  // its own, attached through the factory's.
  lumo::PendingRemoteHandle header_client;
  // Without both a bound factory header client and the option bit, `header_client` stays empty and
  // is passed on that way. `request_id` and `options` serve only this step.
  if (header_client_.is_bound() && (options & UseHeaderClient)) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    header_client_->AttachHeaderClient(
        request_id, lumo::PendingReceiverHandle(std::move(theirs)));
    header_client = lumo::PendingRemoteHandle(std::move(ours), 0);
  }
  context->web_bundle_manager()->StartSubresourceLoad(
      std::move(loader), request, std::move(client),
      BundleProcessId(params->process_id), std::move(header_client));
}

bool URLLoaderFactory::IsolationRequired() const {
  return context->isolation_required();
}

const cors::OriginAccessRules* URLLoaderFactory::GetOriginAccessList() const {
  return context->origin_access_list();
}

lumom::CrossOriginEmbedderPolicyReporter* URLLoaderFactory::GetCoepReporter() {
  return cors_factory->GetCoepReporter();
}

lumom::DocumentIsolationPolicyReporter* URLLoaderFactory::GetDipReporter() {
  return cors_factory->GetDipReporter();
}

lumom::NetworkContextClient* URLLoaderFactory::GetNetworkContextClient() {
  return context->client();
}

PervasiveResourceChecker* URLLoaderFactory::GetPervasiveResourceChecker() {
  // The context's recency tracker is the object that loaders know as the pervasive-resource
  // checker.
  return context->main_frame_origin_recency_tracker();
}

SharedDictionaryManager* URLLoaderFactory::GetSharedDictionaryManager() {
  return context->shared_dictionary_manager();
}

DurableMessageCollectorManager*
URLLoaderFactory::GetDurableMessageCollectorManager() {
  return context->durable_message_collector_manager();
}

const CookieSettings* URLLoaderFactory::GetCookieSettings() {
  return context->cookie_settings();
}

lumom::TrustedURLLoaderHeaderClient*
URLLoaderFactory::GetUrlLoaderHeaderClient() {
  // The handle was moved out of `params` at construction, so loaders must ask here and not look in
  // GetFactoryParams().
  return header_client_.is_bound() ? header_client_.get() : nullptr;
}

net::URLRequestContext* URLLoaderFactory::GetUrlRequestContext() const {
  return context->url_request_context();
}

}  // namespace network

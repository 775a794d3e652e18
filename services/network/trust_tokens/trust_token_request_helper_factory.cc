/*
 * Takes a request through a chain of checks and ends with either a helper and Ok, or a null helper
 * and the status of the refusal. The authorizer, the request's headers and the top frame are
 * checked at once; the rest waits until the token store is there. Issuance and redemption helpers
 * then come from the makers given at construction, while signing first has its issuers checked.
 * One network event spans the whole decision, so each path must record its outcome exactly once,
 * before it runs the callback.
 */
#include "services/network/trust_tokens/trust_token_request_helper_factory.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/log/net_log_event_type.h"
#include "services/network/trust_tokens/operation_timing_wrapper.h"

namespace network {

namespace {

// Every helper goes out inside the wrapper that times its steps.
std::unique_ptr<TrustTokenRequestHelper> Timed(
    TrustTokenOperationType type, std::unique_ptr<TrustTokenRequestHelper> helper) {
  // The recorder and the helper must be of the same operation type, so callers pass the type they
  // switched on. The wrapper takes ownership of both.
  return std::make_unique<OperationTimingWrapper>(
      std::make_unique<OperationMetricsRecorder>(type), std::move(helper));
}

}  // namespace

// `pending_store` is borrowed and must outlive the factory; the callbacks are owned.
TrustTokenRequestHelperFactory::TrustTokenRequestHelperFactory(
    PendingTokenStore* pending_store, Authorizer authorizer,
    HelperMaker issuance_helper_maker, HelperMaker redemption_helper_maker)
    : pending_store_(pending_store),
      authorizer_(std::move(authorizer)),
      issuance_helper_maker_(std::move(issuance_helper_maker)),
      redemption_helper_maker_(std::move(redemption_helper_maker)) {}

TrustTokenRequestHelperFactory::~TrustTokenRequestHelperFactory() = default;

// Besides counting the outcome, this ends the event that `CreateTrustTokenHelperForRequest()`
// began. A second call for one request would count it twice and end the event again.
void TrustTokenRequestHelperFactory::Record(
    TrustTokenOperationType type, RequestHelperFactoryOutcome outcome,
    net::SourcedNetLog& net_log) {
  base::RecordHistogramExactLinear(FactoryOutcomeHistogramName(type),
                                   static_cast<int32_t>(outcome),
                                   kRequestHelperFactoryOutcomeCount);
  net_log.EndEventWithStringParams(
      net::NetLogEventType::TRUST_TOKEN_OPERATION_REQUESTED, "outcome",
      FactoryOutcomeText(outcome));
}

// For refusals only: the status follows from the outcome and the helper is null. Successes call
// `Record()` and then run `done` themselves.
void TrustTokenRequestHelperFactory::Finish(TrustTokenOperationType type,
                                            RequestHelperFactoryOutcome outcome,
                                            net::SourcedNetLog& net_log,
                                            Done done) {
  Record(type, outcome, net_log);
  std::move(done).Run(FactoryOutcomeStatus(outcome), nullptr);
}

void TrustTokenRequestHelperFactory::CreateTrustTokenHelperForRequest(
    const url::SecurityOrigin& top_frame_origin,
    const std::vector<std::string>& request_header_names,
    const TokenOperationParams& params, net::SourcedNetLog net_log,
    Done done) {
  // Begun before the first check so that refusals are logged too.
  net_log.BeginEventWithIntParams(
      net::NetLogEventType::TRUST_TOKEN_OPERATION_REQUESTED,
      "Operation type (lumom.TrustTokenOperationType)",
      static_cast<int32_t>(params.type));
  if (!authorizer_.Run()) {
    Finish(params.type, RequestHelperFactoryOutcome::kRejectedByAuthorizer,
           net_log, std::move(done));
    return;
  }
  // The order of the checks decides which outcome is recorded: a request with such a header and an
  // unsuitable top frame counts as the header's refusal.
  if (FindInternalHeader(request_header_names)) {
    Finish(params.type,
           RequestHelperFactoryOutcome::
               kRequestRejectedDueToBearingAnInternalTrustTokensHeader,
           net_log, std::move(done));
    return;
  }
  std::optional<TrustTokenSuitableOrigin> top_frame =
      TrustTokenSuitableOrigin::Create(top_frame_origin);
  if (!top_frame) {
    Finish(params.type, RequestHelperFactoryOutcome::kUnsuitableTopFrameOrigin,
           net_log, std::move(done));
    return;
  }
  // The store may come after this call has returned, so the arguments are bound as values, not as
  // references to the caller's objects. The wait can also outlast the factory, hence the weak
  // handle.
  pending_store_->RunWithStore(base::BindSingleUse(
      &TrustTokenRequestHelperFactory::CreateWithStore,
      weak_factory_.GetWeakHandle(), std::move(*top_frame), params,
      std::move(net_log), std::move(done)));
}

void TrustTokenRequestHelperFactory::CreateWithStore(
    TrustTokenSuitableOrigin top_frame, TokenOperationParams params,
    net::SourcedNetLog net_log, Done done, TokenStore* store) {
  switch (params.type) {
    // The request's event ends before the maker runs, so the steps the new helper logs come after
    // the decision and not inside it.
    case TrustTokenOperationType::kIssuance:
      Record(params.type,
             RequestHelperFactoryOutcome::kSuccessfullyCreatedAnIssuanceHelper,
             net_log);
      std::move(done).Run(
          TrustTokenOperationStatus::kOk,
          Timed(params.type,
                issuance_helper_maker_.Run(top_frame, params, store, net_log)));
      return;
    case TrustTokenOperationType::kRedemption:
      Record(params.type,
             RequestHelperFactoryOutcome::kSuccessfullyCreatedARedemptionHelper,
             net_log);
      std::move(done).Run(
          TrustTokenOperationStatus::kOk,
          Timed(params.type,
                redemption_helper_maker_.Run(top_frame, params, store, net_log)));
      return;
    case TrustTokenOperationType::kSigning:
      break;
  }
  // Reached by signing alone; the other two types have returned, so an empty issuer list does not
  // stop them here.
  if (params.issuers.empty()) {
    Finish(params.type, RequestHelperFactoryOutcome::kEmptyIssuersParameter,
           net_log, std::move(done));
    return;
  }
  std::vector<TrustTokenSuitableOrigin> issuers;
  // All or nothing: with two suitable issuers and an unsuitable third, the request is refused
  // instead of being signed for the first two.
  for (const url::SecurityOrigin& issuer : params.issuers) {
    std::optional<TrustTokenSuitableOrigin> suitable =
        TrustTokenSuitableOrigin::Create(issuer);
    if (!suitable) {
      Finish(params.type,
             RequestHelperFactoryOutcome::kUnsuitableIssuerInIssuersParameter,
             net_log, std::move(done));
      return;
    }
    issuers.push_back(std::move(*suitable));
  }
  // Has to come before the log is moved into the helper below, since it still ends the event on
  // it.
  Record(params.type,
         RequestHelperFactoryOutcome::kSuccessfullyCreatedASigningHelper,
         net_log);
  std::move(done).Run(
      TrustTokenOperationStatus::kOk,
      Timed(params.type, std::make_unique<TrustTokenRequestSigningHelper>(
                             store,
                             TrustTokenRequestSigningHelper::Params{
                                 std::move(issuers), std::move(top_frame)},
                             std::move(net_log))));
}

}  // namespace network

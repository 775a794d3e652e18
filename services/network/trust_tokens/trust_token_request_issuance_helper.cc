/*
 * Runs one issuance from the request headers to the stored tokens. Begin derives the issuer from
 * the URL and has the store prepare the headers; Finalize takes the token header out of the
 * response, has the cryptographer confirm it on a pool worker and passes the tokens on to the
 * store. Begin must have accepted the issuer before Finalize is called, because Store dereferences
 * it. Each phase opens one net log event and closes it before running its callback.
 */
#include "services/network/trust_tokens/trust_token_request_issuance_helper.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/thread_pool.h"
#include "services/network/trust_tokens/trust_token_request_redemption_helper.h"

namespace network {

namespace {

constexpr char kTokenHeader[] = "Sec-Private-State-Token";
constexpr net::NetLogEventType kBeginEvent =
    net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_ISSUANCE;
constexpr net::NetLogEventType kFinalizeEvent =
    net::NetLogEventType::TRUST_TOKEN_OPERATION_FINALIZE_ISSUANCE;

}  // namespace

TrustTokenRequestIssuanceHelper::TrustTokenRequestIssuanceHelper(
    TrustTokenSuitableOrigin top_frame_origin, IssuanceStore* store,
    KeyCommitmentSource* key_commitments,
    std::unique_ptr<IssuanceCryptographer> cryptographer,
    net::SourcedNetLog net_log)
    : top_frame_origin_(std::move(top_frame_origin)),
      store_(store),
      key_commitments_(key_commitments),
      cryptographer_(std::move(cryptographer)),
      net_log_(std::move(net_log)) {}

TrustTokenRequestIssuanceHelper::~TrustTokenRequestIssuanceHelper() = default;

void TrustTokenRequestIssuanceHelper::Begin(const url::CanonicalURL& url,
                                            BeginDone done) {
  net_log_.BeginEvent(kBeginEvent);
  // Kept for Finalize and for the report. After a refused URL it stays empty, so the report
  // carries no issuer.
  issuer_ = TrustTokenSuitableOrigin::Create(url);
  if (!issuer_) {
    EndTokenOperationEvent(net_log_, kBeginEvent, "Unsuitable issuer URL");
    std::move(done).Run(std::nullopt, TrustTokenOperationStatus::kInvalidArgument);
    return;
  }
  IssuanceStore::Prepared prepared = store_->PrepareIssuance(
      *issuer_, top_frame_origin_, key_commitments_, cryptographer_.get());
  // Ended before the status is looked at, so a failed preparation also logs a plain end; its
  // reason reaches the caller only through done.
  EndTokenOperationEvent(net_log_, kBeginEvent);
  if (prepared.status != TrustTokenOperationStatus::kOk) {
    std::move(done).Run(std::nullopt, prepared.status);
    return;
  }
  std::move(done).Run(std::move(prepared.headers), TrustTokenOperationStatus::kOk);
}

void TrustTokenRequestIssuanceHelper::Finalize(
    TrustTokenResponseHeaders* headers, FinalizeDone done) {
  net_log_.BeginEvent(kFinalizeEvent);
  // Taken as a string of its own, so it survives the removal of the header lines below.
  std::optional<std::string> value = FirstResponseHeaderValue(*headers, kTokenHeader);
  if (!value) {
    EndTokenOperationEvent(net_log_, kFinalizeEvent,
                           "Response missing Trust Tokens header");
    std::move(done).Run(TrustTokenOperationStatus::kBadResponse);
    return;
  }
  // The client never sees the tokens.
  RemoveResponseHeader(headers, kTokenHeader);
  // An empty value needs no confirmation: it skips the worker, goes to the store as tokens without
  // a key, and is answered before Finalize returns.
  if (value->empty()) {
    Store(std::move(done), IssuedTokens());
    return;
  }
  // The cryptographer is away while an earlier response is being confirmed, so a second non-empty
  // response in that time stops here instead of sending a null pointer to the worker.
  CHECK(cryptographer_);
  // The cryptographer is lent to the worker and handed back with the
  // result; a reply that finds the helper gone drops both.
  struct Confirmation {
    std::unique_ptr<IssuanceCryptographer> cryptographer;
    std::string response;
    std::optional<IssuedTokens> tokens;
  };
  auto confirmation = std::make_unique<Confirmation>();
  confirmation->cryptographer = std::move(cryptographer_);
  confirmation->response = std::move(*value);
  // Taken before the move below empties the unique_ptr. The reply owns the object and the worker
  // only borrows it.
  Confirmation* raw = confirmation.get();
  base::PostTaskToThreadPoolAndReply(
      base::SourceLocation("ProcessIssuanceResponse", __FILE__, __LINE__), {},
      base::BindSingleUse(
          [](Confirmation* c) {
            // Touches nothing but the Confirmation, so the helper may be destroyed on its own
            // sequence while this runs.
            c->tokens = c->cryptographer->ConfirmIssuance(c->response);
          },
          raw),
      base::BindSingleUse(
          [](base::WeakHandle<TrustTokenRequestIssuanceHelper> helper,
             FinalizeDone done, std::unique_ptr<Confirmation> c) {
            if (!helper) return;
            helper->OnConfirmed(std::move(done), std::move(c->cryptographer),
                                std::move(c->tokens));
          },
          weak_factory_.GetWeakHandle(), std::move(done),
          std::move(confirmation)));
}

void TrustTokenRequestIssuanceHelper::OnConfirmed(
    FinalizeDone done, std::unique_ptr<IssuanceCryptographer> cryptographer,
    std::optional<IssuedTokens> tokens) {
  // Put back before the tokens are checked, so a rejected response leaves the helper with its
  // cryptographer too.
  cryptographer_ = std::move(cryptographer);
  if (!tokens) {
    EndTokenOperationEvent(
        net_log_, kFinalizeEvent,
        "Response rejected during processing (perhaps malformed?)");
    std::move(done).Run(TrustTokenOperationStatus::kBadResponse);
    return;
  }
  Store(std::move(done), std::move(*tokens));
}

// Common end of the empty and the confirmed path; the outcome reported is the store's own status.
void TrustTokenRequestIssuanceHelper::Store(FinalizeDone done,
                                            IssuedTokens tokens) {
  IssuanceStore::Stored stored = store_->StoreIssuedTokens(*issuer_, std::move(tokens));
  // Set before done runs, so a callback that calls BuildOperationResult already sees the count.
  issued_token_count_ = stored.issued_token_count;
  EndTokenOperationEvent(net_log_, kFinalizeEvent);
  std::move(done).Run(stored.status);
}

// Can be called at any stage: the issuer is left out unless Begin accepted one, and the token
// count is empty until Store has run.
TokenOperationReport TrustTokenRequestIssuanceHelper::BuildOperationResult(
    TrustTokenOperationStatus status) {
  TokenOperationReport report;
  report.type = TrustTokenOperationType::kIssuance;
  report.status = status;
  report.top_level_origin = top_frame_origin_.origin();
  if (issuer_) report.issuer = issuer_->origin();
  report.issued_token_count = issued_token_count_;
  return report;
}

}  // namespace network

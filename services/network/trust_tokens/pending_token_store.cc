/*
 * Holds back work that needs the token store until a store is given, and answers clients'
 * questions about tokens and redemption records through that gate. A query is first checked for a
 * suitable issuer and a gate, and fails at once without them; otherwise it runs now or waits in
 * the queue. Neither class owns the pointer it is given, so the store and the gate must outlive
 * their use.
 */
#include "services/network/trust_tokens/pending_token_store.h"

#include <utility>

#include "base/functional/bind.h"

namespace network {

PendingTokenStore::PendingTokenStore() = default;
PendingTokenStore::~PendingTokenStore() = default;

void PendingTokenStore::RunWithStore(StoreClosure closure) {
  if (store_) {
    std::move(closure).Run(store_);
    return;
  }
  queue_.push_back(std::move(closure));
}

// A null store keeps the queue as it is, and later closures go on queuing.
void PendingTokenStore::SetStore(TokenStore* store) {
  store_ = store;
  // The store is tested again on each turn because a closure may itself call SetStore; after
  // SetStore(nullptr) the rest stay queued.
  while (store_ && !queue_.empty()) {
    // Taken off the queue before it runs, so a closure that re-enters the gate does not find
    // itself still queued.
    StoreClosure closure = std::move(queue_.front());
    queue_.pop_front();
    std::move(closure).Run(store_);
  }
}

TrustTokenQueryAnswerer::TrustTokenQueryAnswerer(
    TrustTokenSuitableOrigin top_frame_origin, PendingTokenStore* pending_store)
    : top_frame_origin_(std::move(top_frame_origin)),
      pending_store_(pending_store) {}

TrustTokenQueryAnswerer::~TrustTokenQueryAnswerer() = default;

void TrustTokenQueryAnswerer::QueryTokens(const url::SecurityOrigin& issuer,
                                          QueryCallback reply) {
  Query(issuer, false, std::move(reply));
}

void TrustTokenQueryAnswerer::QueryRedemptionRecord(
    const url::SecurityOrigin& issuer, QueryCallback reply) {
  Query(issuer, true, std::move(reply));
}

void TrustTokenQueryAnswerer::Query(const url::SecurityOrigin& issuer,
                                    bool record, QueryCallback reply) {
  std::optional<TrustTokenSuitableOrigin> suitable =
      TrustTokenSuitableOrigin::Create(issuer);
  if (!suitable) {
    std::move(reply).Run({TrustTokenOperationStatus::kInvalidArgument, false});
    return;
  }
  if (!pending_store_) {
    std::move(reply).Run(
        {TrustTokenOperationStatus::kFailedPrecondition, false});
    return;
  }
  // The weak handle covers a wait in the queue: if the answerer is destroyed first, the closure
  // does nothing and the reply is not run.
  pending_store_->RunWithStore(base::BindSingleUse(
      &TrustTokenQueryAnswerer::AnswerFromStore, weak_factory_.GetWeakHandle(),
      std::move(*suitable), record, std::move(reply)));
}

void TrustTokenQueryAnswerer::AnswerFromStore(TrustTokenSuitableOrigin issuer,
                                              bool record, QueryCallback reply,
                                              TokenStore* store) {
  // Records are looked up per issuer and top frame, tokens per issuer alone.
  const bool answer = record
                          ? store->HasRedemptionRecord(issuer, top_frame_origin_)
                          : store->HasTokens(issuer);
  std::move(reply).Run({TrustTokenOperationStatus::kOk, answer});
}

}  // namespace network

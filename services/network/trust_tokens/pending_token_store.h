// The gate in front of the token store, and the answerer of clients'
// questions about tokens and redemption records. The store itself is not
// part of this system; `TokenStore` is the face it would show.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_PENDING_TOKEN_STORE_H_
#define SERVICES_NETWORK_TRUST_TOKENS_PENDING_TOKEN_STORE_H_

#include <deque>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "services/network/trust_tokens/suitable_origin.h"
#include "services/network/trust_tokens/trust_token_types.h"

namespace network {

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual bool HasTokens(const TrustTokenSuitableOrigin& issuer) = 0;
  virtual bool HasRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                                   const TrustTokenSuitableOrigin& top_level) = 0;
  // The body of the issuer's record in `top_level`, or nothing.
  virtual std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin& issuer,
      const TrustTokenSuitableOrigin& top_level) = 0;
};

class PendingTokenStore {
 public:
  using StoreClosure = base::SingleUseCallback<void(TokenStore*)>;

  PendingTokenStore();
  ~PendingTokenStore();

  // Runs `closure` with the store now, or queues it until a store is given.
  void RunWithStore(StoreClosure closure);
  // Gives the gate its store and runs the queued closures in their order.
  void SetStore(TokenStore* store);

  size_t queued() const { return queue_.size(); }

 private:
  TokenStore* store_ = nullptr;
  std::deque<StoreClosure> queue_;
};

struct TokenQueryResult {
  TrustTokenOperationStatus status = TrustTokenOperationStatus::kOk;
  bool answer = false;
};

class TrustTokenQueryAnswerer {
 public:
  using QueryCallback = base::SingleUseCallback<void(TokenQueryResult)>;

  // `pending_store` may be null: then a suitable query is answered at once
  // with {FailedPrecondition, false}, where waiting for a store that never
  // comes would leave the client without an answer.
  TrustTokenQueryAnswerer(TrustTokenSuitableOrigin top_frame_origin,
                          PendingTokenStore* pending_store);
  ~TrustTokenQueryAnswerer();

  void QueryTokens(const url::SecurityOrigin& issuer, QueryCallback reply);
  void QueryRedemptionRecord(const url::SecurityOrigin& issuer,
                             QueryCallback reply);

 private:
  void Query(const url::SecurityOrigin& issuer, bool record,
             QueryCallback reply);
  void AnswerFromStore(TrustTokenSuitableOrigin issuer, bool record,
                       QueryCallback reply, TokenStore* store);

  TrustTokenSuitableOrigin top_frame_origin_;
  PendingTokenStore* pending_store_;
  base::WeakHandleFactory<TrustTokenQueryAnswerer> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_PENDING_TOKEN_STORE_H_

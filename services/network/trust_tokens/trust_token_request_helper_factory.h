// Decides whether a request may perform its private-state-token operation
// and creates the helper that performs it. Each decision is recorded in
// "Net.TrustTokens.RequestHelperFactoryOutcome." plus the operation's name.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_HELPER_FACTORY_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_HELPER_FACTORY_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/log/sourced_net_log.h"
#include "services/network/trust_tokens/pending_token_store.h"
#include "services/network/trust_tokens/trust_token_request_helper.h"

namespace network {

struct TokenOperationParams {
  TrustTokenOperationType type = TrustTokenOperationType::kIssuance;
  int32_t redemption_option = 0;
  std::vector<url::SecurityOrigin> issuers;
};

class TrustTokenRequestHelperFactory {
 public:
  // Whether the operation is allowed for the request at all.
  using Authorizer = base::ReusableCallback<bool()>;
  // Makes the issuance or redemption helper, which sits on the store and
  // key steps of whoever provides the token store and writes its steps to
  // the request's network event log.
  using HelperMaker = base::ReusableCallback<std::unique_ptr<TrustTokenRequestHelper>(
      const TrustTokenSuitableOrigin&, const TokenOperationParams&, TokenStore*,
      const net::SourcedNetLog&)>;
  using Done = base::SingleUseCallback<void(
      TrustTokenOperationStatus, std::unique_ptr<TrustTokenRequestHelper>)>;

  TrustTokenRequestHelperFactory(PendingTokenStore* pending_store,
                                 Authorizer authorizer,
                                 HelperMaker issuance_helper_maker,
                                 HelperMaker redemption_helper_maker);
  ~TrustTokenRequestHelperFactory();

  // The decision is the "TRUST_TOKEN_OPERATION_REQUESTED" event of
  // `net_log`, which ends with its outcome text.
  void CreateTrustTokenHelperForRequest(
      const url::SecurityOrigin& top_frame_origin,
      const std::vector<std::string>& request_header_names,
      const TokenOperationParams& params, net::SourcedNetLog net_log,
      Done done);

 private:
  void Record(TrustTokenOperationType type, RequestHelperFactoryOutcome outcome,
              net::SourcedNetLog& net_log);
  void Finish(TrustTokenOperationType type, RequestHelperFactoryOutcome outcome,
              net::SourcedNetLog& net_log, Done done);
  void CreateWithStore(TrustTokenSuitableOrigin top_frame,
                       TokenOperationParams params, net::SourcedNetLog net_log,
                       Done done, TokenStore* store);

  PendingTokenStore* pending_store_;
  Authorizer authorizer_;
  HelperMaker issuance_helper_maker_;
  HelperMaker redemption_helper_maker_;
  base::WeakHandleFactory<TrustTokenRequestHelperFactory> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_HELPER_FACTORY_H_

// Issuance: asks an issuer for new tokens and keeps the signed tokens its
// response carries in "Sec-Private-State-Token". Which keys, batch size and
// token count apply and where the tokens go belong to the token store and
// the issuers' key commitments, reached through `IssuanceStore` and
// `KeyCommitmentSource`. Confirming the issuer's answer, the costly step,
// runs on a thread-pool worker.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_ISSUANCE_HELPER_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_ISSUANCE_HELPER_H_

#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_handle.h"
#include "services/network/trust_tokens/cryptographers.h"
#include "services/network/trust_tokens/trust_token_request_helper.h"

namespace network {

// The issuers' key commitments: keys and batch sizes. Not part of this
// system; the store steps consult it.
class KeyCommitmentSource {
 public:
  virtual ~KeyCommitmentSource() = default;
};

// The store and key steps of issuance.
class IssuanceStore {
 public:
  struct Prepared {
    TrustTokenOperationStatus status;
    // With Ok: the headers carrying the issuance request.
    std::optional<net::HttpRequestHeaders> headers;
  };
  struct Stored {
    TrustTokenOperationStatus status;
    std::optional<int> issued_token_count;
  };
  virtual ~IssuanceStore() = default;
  // Initializes the cryptographer with the issuer's keys and batch size and
  // begins issuance.
  virtual Prepared PrepareIssuance(const TrustTokenSuitableOrigin& issuer,
                                   const TrustTokenSuitableOrigin& top_frame,
                                   KeyCommitmentSource* keys,
                                   IssuanceCryptographer* cryptographer) = 0;
  // Keeps the tokens for the issuer; an empty value of the header reaches
  // it as tokens without a key.
  virtual Stored StoreIssuedTokens(const TrustTokenSuitableOrigin& issuer,
                                   IssuedTokens tokens) = 0;
};

class TrustTokenRequestIssuanceHelper : public TrustTokenRequestHelper {
 public:
  TrustTokenRequestIssuanceHelper(
      TrustTokenSuitableOrigin top_frame_origin, IssuanceStore* store,
      KeyCommitmentSource* key_commitments,
      std::unique_ptr<IssuanceCryptographer> cryptographer,
      net::SourcedNetLog net_log = {});
  ~TrustTokenRequestIssuanceHelper() override;

  void Begin(const url::CanonicalURL& url, BeginDone done) override;
  void Finalize(TrustTokenResponseHeaders* headers, FinalizeDone done) override;
  TokenOperationReport BuildOperationResult(
      TrustTokenOperationStatus status) override;


 private:
  void OnConfirmed(FinalizeDone done,
                   std::unique_ptr<IssuanceCryptographer> cryptographer,
                   std::optional<IssuedTokens> tokens);
  void Store(FinalizeDone done, IssuedTokens tokens);

  TrustTokenSuitableOrigin top_frame_origin_;
  IssuanceStore* store_;
  KeyCommitmentSource* key_commitments_;
  // Absent while lent to the thread pool.
  std::unique_ptr<IssuanceCryptographer> cryptographer_;
  std::optional<TrustTokenSuitableOrigin> issuer_;
  std::optional<int> issued_token_count_;
  net::SourcedNetLog net_log_;
  base::WeakHandleFactory<TrustTokenRequestIssuanceHelper> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_REQUEST_ISSUANCE_HELPER_H_

// Serves a client's questions about private state tokens over
// "network.lumom.TrustTokenQueryAnswerer", for the one top-frame origin the
// client was bound with: whether tokens of an issuer exist, and whether a
// redemption record of an issuer exists for that top frame.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_TRUST_TOKEN_QUERY_SERVICE_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_TRUST_TOKEN_QUERY_SERVICE_H_


#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/trust_tokens/pending_token_store.h"
#include "services/network/trust_tokens/suitable_origin.h"

namespace network {

class TrustTokenQueryService : public lumom::TrustTokenQueryAnswerer {
 public:
  // `pending_store` may be null (see TrustTokenQueryAnswerer).
  TrustTokenQueryService(TrustTokenSuitableOrigin top_frame_origin,
                         PendingTokenStore* pending_store);
  TrustTokenQueryService(const TrustTokenQueryService&) = delete;
  TrustTokenQueryService& operator=(const TrustTokenQueryService&) = delete;
  ~TrustTokenQueryService() override;

  // Whether the issuer's tokens exist.
  void AnswerFirstIssuerQuery(const lumom::OriginRecord& issuer,
                              AnswerFirstIssuerQueryCallback callback) override;
  // Whether the issuer's redemption record for the top frame exists.
  void AnswerSecondIssuerQuery(
      const lumom::OriginRecord& issuer,
      AnswerSecondIssuerQueryCallback callback) override;

 private:
  network::TrustTokenQueryAnswerer answerer_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_TRUST_TOKEN_QUERY_SERVICE_H_

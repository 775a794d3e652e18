#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_TRUST_TOKEN_QUERY_ANSWERER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_TRUST_TOKEN_QUERY_ANSWERER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/web_transport.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.TrustTokenQueryAnswerer" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct TrustTokenQueryAnswererRows {
  using Interface = TrustTokenQueryAnswerer;
  using Remote = TrustTokenQueryAnswererRemote;
  using Receiver = TrustTokenQueryAnswererReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 0x58B3A01C, "AnswerFirstIssuerQuery", true},
      {1, 0x2AF46D90, "AnswerSecondIssuerQuery", true},
  };

  class Echoing : public TrustTokenQueryAnswerer, public EchoLog {
   public:
    void AnswerFirstIssuerQuery(const OriginRecord& issuer, AnswerFirstIssuerQueryCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeTrustTokenQueryAnswererAnswerFirstIssuerQueryParams(&written, issuer);
      Keep(0, std::move(written));
      std::move(callback).Run(Sample<TrustTokenQueryResult>());
    }
    void AnswerSecondIssuerQuery(const OriginRecord& issuer, AnswerSecondIssuerQueryCallback callback) override {
      lumo::Message written(0, 0, 0);
      SerializeTrustTokenQueryAnswererAnswerSecondIssuerQueryParams(&written, issuer);
      Keep(1, std::move(written));
      std::move(callback).Run(Sample<TrustTokenQueryResult>());
    }
  };

  static void Call(int row, TrustTokenQueryAnswerer& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto issuer = Sample<OriginRecord>();
        callee.AnswerFirstIssuerQuery(issuer, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const TrustTokenQueryResult& result) { lumo::Message reply(0, 0, 0); SerializeTrustTokenQueryAnswererAnswerFirstIssuerQueryResponseParams(&reply, result); (*replies)[0] = std::move(reply); }, replies));
        return;
      }
      case 1: {
        auto issuer = Sample<OriginRecord>();
        callee.AnswerSecondIssuerQuery(issuer, base::BindSingleUse([](std::map<int, lumo::Message>* replies, const TrustTokenQueryResult& result) { lumo::Message reply(0, 0, 0); SerializeTrustTokenQueryAnswererAnswerSecondIssuerQueryResponseParams(&reply, result); (*replies)[1] = std::move(reply); }, replies));
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto issuer = Sample<OriginRecord>();
        SerializeTrustTokenQueryAnswererAnswerFirstIssuerQueryParams(message, issuer);
        return;
      }
      case 1: {
        auto issuer = Sample<OriginRecord>();
        SerializeTrustTokenQueryAnswererAnswerSecondIssuerQueryParams(message, issuer);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto result = Sample<TrustTokenQueryResult>();
        SerializeTrustTokenQueryAnswererAnswerFirstIssuerQueryResponseParams(message, result);
        return true;
      }
      case 1: {
        auto result = Sample<TrustTokenQueryResult>();
        SerializeTrustTokenQueryAnswererAnswerSecondIssuerQueryResponseParams(message, result);
        return true;
      }
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_TRUST_TOKEN_QUERY_ANSWERER_ROWS_H_

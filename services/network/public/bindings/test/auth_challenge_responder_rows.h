#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_AUTH_CHALLENGE_RESPONDER_ROWS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_AUTH_CHALLENGE_RESPONDER_ROWS_H_

#include <map>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "lumo/bindings/message.h"
#include "services/network/public/bindings/client_responders.lumom.h"
#include "services/network/public/bindings/test/interface_rows.h"
#include "services/network/public/bindings/test/samples.h"

namespace network::lumom::test {

// "network.lumom.AuthChallengeResponder" as the network service's method table gives it, an echoing
// implementation and sample calls of every method (see interface_rows.h).
struct AuthChallengeResponderRows {
  using Interface = AuthChallengeResponder;
  using Remote = AuthChallengeResponderRemote;
  using Receiver = AuthChallengeResponderReceiver;

  static constexpr InterfaceRow kRows[] = {
      {0, 857653336, "AnswerAuthChallenge", false},
  };

  class Echoing : public AuthChallengeResponder, public EchoLog {
   public:
    void AnswerAuthChallenge(const std::optional<AuthCredentialsRecord>& credentials) override {
      lumo::Message written(0, 0, 0);
      SerializeAuthChallengeResponderAnswerAuthChallengeParams(&written, credentials);
      Keep(0, std::move(written));
    }
  };

  static void Call(int row, AuthChallengeResponder& callee,
                   std::map<int, lumo::Message>* replies) {
    switch (row) {
      case 0: {
        auto credentials = Sample<std::optional<AuthCredentialsRecord>>();
        callee.AnswerAuthChallenge(credentials);
        return;
      }
    }
    (void)callee;
    (void)replies;
  }

  static void WriteParams(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
      case 0: {
        auto credentials = Sample<std::optional<AuthCredentialsRecord>>();
        SerializeAuthChallengeResponderAnswerAuthChallengeParams(message, credentials);
        return;
      }
    }
  }

  static bool WriteReply(int row, [[maybe_unused]] lumo::Message* message) {
    switch (row) {
    }
    return false;
  }
};

}  // namespace network::lumom::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_AUTH_CHALLENGE_RESPONDER_ROWS_H_

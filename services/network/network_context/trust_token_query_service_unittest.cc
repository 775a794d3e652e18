// The private-state-token question answerers: what they answer, for which
// issuer and top frame, and how the network context binds them.

#include "services/network/network_context/trust_token_query_service.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"

namespace network {
namespace {

lumom::OriginRecord Origin(std::string scheme, std::string host,
                           uint16_t port) {
  lumom::OriginRecord record;
  record.scheme = std::move(scheme);
  record.host = std::move(host);
  record.port = port;
  return record;
}

// An opaque origin: it is an origin, but no issuer.
lumom::OriginRecord Opaque() {
  lumom::OriginRecord record;
  record.nonce = lumom::TokenRecord{1, 2};
  return record;
}

TrustTokenSuitableOrigin Suitable(const char* url) {
  return *TrustTokenSuitableOrigin::Create(
      url::SecurityOrigin(url::CanonicalURL(url)));
}

// A store that holds tokens of some issuers and records of some
// (issuer, top frame) pairs, by serialised origin.
class FixedStore : public TokenStore {
 public:
  bool HasTokens(const TrustTokenSuitableOrigin& issuer) override {
    return tokens.count(issuer.Serialize()) > 0;
  }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                           const TrustTokenSuitableOrigin& top) override {
    return records.count(issuer.Serialize() + " " + top.Serialize()) > 0;
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin&,
      const TrustTokenSuitableOrigin&) override {
    return std::nullopt;
  }
  std::set<std::string> tokens;
  std::set<std::string> records;
};

// Each answer as "status answer".
using Answers = std::vector<std::string>;

base::SingleUseCallback<void(const lumom::TrustTokenQueryResult&)> Note(
    Answers* answers) {
  return base::BindSingleUse(
      [](Answers* answers, const lumom::TrustTokenQueryResult& result) {
        answers->push_back(std::to_string(result.status) +
                           (result.answer ? " true" : " false"));
      },
      answers);
}

TEST(TrustTokenQueryServiceTest, AnswersTokensAndRecordsOfSuitableIssuers) {
  FixedStore store;
  store.tokens = {"https://issuer.test"};
  store.records = {"https://issuer.test https://top.test",
                   "https://other.test https://elsewhere.test"};
  PendingTokenStore pending;
  pending.SetStore(&store);
  TrustTokenQueryService service(Suitable("https://top.test/"), &pending);
  struct Case {
    lumom::OriginRecord issuer;
    bool record;
    std::string answer;
  } cases[] = {
      {Origin("https", "issuer.test", 443), false, "0 true"},
      {Origin("https", "issuer.test", 443), true, "0 true"},
      {Origin("https", "other.test", 443), false, "0 false"},
      // A record of another top frame is not this one's.
      {Origin("https", "other.test", 443), true, "0 false"},
      // The local host over http is potentially trustworthy.
      {Origin("http", "localhost", 80), false, "0 false"},
      // Unsuitable issuers are refused at once, whatever the store holds.
      {Origin("http", "issuer.test", 80), false, "1 false"},
      {Origin("http", "issuer.test", 80), true, "1 false"},
      {Origin("file", "", 0), false, "1 false"},
      {Opaque(), true, "1 false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.issuer.scheme + "://" + c.issuer.host +
                 (c.record ? " record" : " tokens"));
    Answers answers;
    if (c.record) {
      service.AnswerSecondIssuerQuery(c.issuer, Note(&answers));
    } else {
      service.AnswerFirstIssuerQuery(c.issuer, Note(&answers));
    }
    EXPECT_EQ(answers, Answers{c.answer});
  }
}

TEST(TrustTokenQueryServiceTest, ASuitableQueryWaitsForTheStore) {
  PendingTokenStore pending;
  TrustTokenQueryService service(Suitable("https://top.test/"), &pending);
  Answers answers;
  service.AnswerFirstIssuerQuery(Origin("https", "issuer.test", 443),
                                 Note(&answers));
  service.AnswerSecondIssuerQuery(Origin("http", "issuer.test", 80),
                                  Note(&answers));
  // Only the unsuitable issuer is answered before a store exists.
  EXPECT_EQ(answers, Answers{"1 false"});
  FixedStore store;
  store.tokens = {"https://issuer.test"};
  pending.SetStore(&store);
  EXPECT_EQ(answers, (Answers{"1 false", "0 true"}));
}

bool PeerClosed(const lumo::ScopedHandle& handle) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(handle.get(), &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

using NetworkContextTrustTokenQueryTest = NetworkContextOverServerStackTest;

TEST_F(NetworkContextTrustTokenQueryTest, ASuitableTopFrameGetsAnAnswerer) {
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  (*remote_)->BindPrivateStateTokenQueryAnswerer(
      lumo::PendingReceiverHandle(std::move(theirs)),
      Origin("https", "top.test", 443));
  Settle();
  EXPECT_EQ(context_->trust_token_query_answerer_count(), 1u);

  auto answerer = std::make_unique<lumom::TrustTokenQueryAnswererRemote>(
      std::move(ours), executor_.GetTaskRunner());
  Answers answers;
  (*answerer)->AnswerFirstIssuerQuery(Origin("http", "issuer.test", 80),
                                      Note(&answers));
  (*answerer)->AnswerSecondIssuerQuery(Origin("https", "issuer.test", 443),
                                       Note(&answers));
  (*answerer)->AnswerFirstIssuerQuery(Origin("https", "issuer.test", 443),
                                      Note(&answers));
  for (int i = 0; i < 200 && answers.size() < 3; ++i) Settle();
  // The unsuitable issuer is refused; the context has no token store, so a
  // suitable issuer learns that nothing can be answered yet.
  EXPECT_EQ(answers, (Answers{"1 false", "3 false", "3 false"}));

  // Closing the client's end destroys the answerer.
  answerer.reset();
  Settle();
  EXPECT_EQ(context_->trust_token_query_answerer_count(), 0u);
}

// An issuer whose parts make no origin is not a question: the answerer's
// reader refuses it and its pipe closes unanswered.
TEST_F(NetworkContextTrustTokenQueryTest, AnIssuerThatIsNoOriginClosesThePipe) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "second" : "first");
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    (*remote_)->BindPrivateStateTokenQueryAnswerer(
        lumo::PendingReceiverHandle(std::move(theirs)),
        Origin("https", "top.test", 443));
    Settle();
    ASSERT_EQ(context_->trust_token_query_answerer_count(), 1u);
    auto answerer = std::make_unique<lumom::TrustTokenQueryAnswererRemote>(
        std::move(ours), executor_.GetTaskRunner());
    Answers answers;
    const lumom::OriginRecord none = Origin("sample", "sample", 1);
    if (second) {
      (*answerer)->AnswerSecondIssuerQuery(none, Note(&answers));
    } else {
      (*answerer)->AnswerFirstIssuerQuery(none, Note(&answers));
    }
    for (int i = 0;
         i < 200 && context_->trust_token_query_answerer_count() != 0; ++i) {
      Settle();
    }
    EXPECT_EQ(context_->trust_token_query_answerer_count(), 0u);
    EXPECT_TRUE(answers.empty());
  }
}

TEST_F(NetworkContextTrustTokenQueryTest, AnUnsuitableTopFrameGetsNone) {
  const lumom::OriginRecord unsuitable[] = {
      Origin("http", "top.test", 80),
      Origin("file", "", 0),
      Origin("", "", 0),
  };
  for (const lumom::OriginRecord& top : unsuitable) {
    SCOPED_TRACE(top.scheme + "://" + top.host);
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    (*remote_)->BindPrivateStateTokenQueryAnswerer(
        lumo::PendingReceiverHandle(std::move(theirs)), top);
    for (int i = 0; i < 200 && !PeerClosed(ours); ++i) Settle();
    EXPECT_TRUE(PeerClosed(ours));
    EXPECT_EQ(context_->trust_token_query_answerer_count(), 0u);
  }
  // The context itself stays usable.
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  (*remote_)->BindPrivateStateTokenQueryAnswerer(
      lumo::PendingReceiverHandle(std::move(theirs)),
      Origin("http", "localhost", 8080));
  Settle();
  EXPECT_EQ(context_->trust_token_query_answerer_count(), 1u);
  EXPECT_FALSE(PeerClosed(ours));
}

}  // namespace
}  // namespace network

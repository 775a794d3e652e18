// The rows whose helper this program's context never creates (domain
// reliability, shared dictionaries, private state tokens, the SCT auditing
// handler, the user-agent settings it would link,
// device-bound sessions, reporting observers without a Reporting service):
// each replies at once, in order, with its empty answer, over a real pipe
// on the server's request context; pipe ends handed in are closed.

#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"

namespace network {
namespace {

using NetworkContextAbsentHelpersTest = NetworkContextOverServerStackTest;

// A dictionary key of two origins that are not opaque: readers refuse any
// other.
lumom::SiteAndTopSiteRecord Key() {
  const lumom::OriginRecord origin{"https", "a.test", 443, std::nullopt};
  return lumom::SiteAndTopSiteRecord{origin, lumom::SiteRecord{origin}};
}

bool PeerClosed(const lumo::ScopedHandle& handle) {
  LumoHandleSignalsState state{};
  lumo::SystemThunks::QueryHandleSignalsState(handle.get(), &state);
  return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
}

TEST_F(NetworkContextAbsentHelpersTest, EachRowRepliesAtOnceWithItsEmptyAnswer) {
  std::vector<std::string> answers;
  auto note = [&answers](const char* name) {
    return base::BindSingleUse(
        [](std::vector<std::string>* answers, const char* name) {
          answers->push_back(name);
        },
        &answers, name);
  };
  auto count = [&answers](const char* name) {
    return [&answers, name](size_t size) {
      answers.push_back(std::string(name) + " " + std::to_string(size));
    };
  };
  lumo::ScopedHandle observer_ours, observer_theirs, manager_ours,
      manager_theirs, preload_ours, preload_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(observer_ours, observer_theirs),
            LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(manager_ours, manager_theirs),
            LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(preload_ours, preload_theirs),
            LUMO_RESULT_OK);

  // Rows without a reply first: they must not stop the rows after them.
  (*remote_)->SetAcceptLanguage("de");
  (*remote_)->SetDelegateSwitch(true);
  (*remote_)->SetSctAuditingMode(1);
  (*remote_)->SetSharedDictionaryCacheLimit(1000);
  (*remote_)->FlushHttpCacheBackend();
  (*remote_)->AddReportingApiObserver(
      lumo::PendingRemoteHandle(std::move(observer_theirs), 0));
  (*remote_)->BindDeviceBoundSessionManager(
      lumo::PendingReceiverHandle(std::move(manager_theirs)));
  (*remote_)->PreloadSharedDictionaries(
      {{"https://a.test/d"}}, lumo::PendingReceiverHandle(std::move(preload_theirs)));

  (*remote_)->ClearPrivateStateTokenData(std::nullopt, note("tokens cleared"));
  (*remote_)->ClearSessionOnlyPrivateStateTokenData(base::BindSingleUse(
      [](std::vector<std::string>* answers, bool value) {
        answers->push_back("session tokens " + std::to_string(value));
      },
      &answers));
  (*remote_)->ClearDomainReliability(std::nullopt, 0, note("reliability cleared"));
  (*remote_)->ClearSharedDictionaryCache({}, {}, std::nullopt,
                                         note("dictionaries cleared"));
  (*remote_)->ClearSharedDictionaryCacheForKey(Key(), note("key cleared"));
  (*remote_)->SaveProxyAuthCacheEntries(base::BindSingleUse(
      [](std::vector<std::string>* answers, const lumom::TokenRecord& token) {
        // The copier is there: a save always hands back a real token.
        answers->push_back(token.high | token.low ? "saved" : "saved 0");
      },
      &answers));
  (*remote_)->LoadProxyAuthCacheEntries({5, 6}, note("loaded"));
  (*remote_)->AddDomainReliabilityContext({}, {"https://collector.test/"},
                                          note("reliability added"));
  (*remote_)->ForceDomainReliabilityUploads(note("uploads forced"));
  (*remote_)->GetSharedDictionaryUsage(base::BindSingleUse(
      [](decltype(count("")) count,
         const std::vector<lumom::DictionaryUsageRecord>& usage) {
        count(usage.size());
      },
      count("usage")));
  (*remote_)->GetSharedDictionaries(Key(), base::BindSingleUse(
      [](decltype(count("")) count,
         const std::vector<lumom::SharedDictionaryInfoRecord>& dictionaries) {
        count(dictionaries.size());
      },
      count("dictionaries")));
  (*remote_)->GetSharedDictionaryOrigins({}, {}, base::BindSingleUse(
      [](decltype(count("")) count, const std::vector<lumom::OriginRecord>& origins) {
        count(origins.size());
      },
      count("origins")));
  (*remote_)->HasPreloadedSharedDictionaries(base::BindSingleUse(
      [](std::vector<std::string>* answers, bool value) {
        answers->push_back("preloaded " + std::to_string(value));
      },
      &answers));
  (*remote_)->ClearHttpCache({}, {}, std::nullopt, note("cache cleared"));
  (*remote_)->ComputeHttpCacheSize({}, {}, base::BindSingleUse(
      [](std::vector<std::string>* answers, bool ok, int64_t size) {
        answers->push_back("cache size " + std::to_string(ok) + " " +
                           std::to_string(size));
      },
      &answers));
  for (int i = 0; i < 200 && answers.size() < 15; ++i) Settle();
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "tokens cleared", "session tokens 0",
                         "reliability cleared", "dictionaries cleared",
                         "key cleared", "saved", "loaded",
                         "reliability added", "uploads forced", "usage 0",
                         "dictionaries 0", "origins 0", "preloaded 0",
                         "cache cleared", "cache size 0 0"}));
  // Nobody serves the pipe ends handed in.
  EXPECT_TRUE(PeerClosed(observer_ours));
  EXPECT_TRUE(PeerClosed(manager_ours));
  EXPECT_TRUE(PeerClosed(preload_ours));
}

}  // namespace
}  // namespace network

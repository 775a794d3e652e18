// The network context's cookie rows over real pipes: the cookie manager it
// binds serves the request context's store, and a context without a store
// closes the pipe.

#include <memory>
#include <optional>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "base/values.h"
#include "services/network/cookies/content_setting_pattern.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/cookie_manager.lumom.h"

namespace network {
namespace {

// Makes contexts by hand and calls them directly, so that each test can choose the request context
// behind them, or give none at all.
class NetworkContextCookiesTest : public testing::Test {
 protected:
  // The thunks have to be in place before the first message pipe is made, which MakeContext does.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  void Settle() { base::RunLoop().RunUntilIdle(); }

  // The request context is borrowed: it may be null, and otherwise has to outlive the result. The
  // near end of the pipe is kept in a member so that the new context does not see its client
  // vanish. A second call would replace that end and close the first context's pipe.
  std::unique_ptr<NetworkContext> MakeContext(net::URLRequestContext* context) {
    lumo::ScopedHandle ours, theirs;
    EXPECT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    context_pipe_ = std::move(ours);
    return std::make_unique<NetworkContext>(std::move(theirs), context,
                                            std::vector<std::string>());
  }

  // Declared first, so it is destroyed last and the thread still has its executor while the pipe
  // closes.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  lumo::ScopedHandle context_pipe_;
};

TEST_F(NetworkContextCookiesTest, TheBoundCookieManagerServesTheStore) {
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  std::unique_ptr<net::URLRequestContext> request_context =
      builder.BuildRequestContext();
  ASSERT_TRUE(request_context->cookie_store());
  std::unique_ptr<NetworkContext> context = MakeContext(request_context.get());
  ASSERT_TRUE(context->cookie_manager());

  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  context->BindCookieManager(lumo::PendingReceiverHandle(std::move(theirs)));
  lumom::CookieManagerRemote manager(std::move(ours), executor_.GetTaskRunner());
  std::optional<size_t> listed;
  manager->GetAllCookies(base::BindSingleUse(
      [](std::optional<size_t>* listed,
         const std::vector<lumom::StoredCookieRecord>& cookies) {
        *listed = cookies.size();
      },
      &listed));
  bool flushed = false;
  manager->FlushCookieStore(
      base::BindSingleUse([](bool* flushed) { *flushed = true; }, &flushed));
  // One idle run may not bring both replies, so the loop is repeated up to 100 times. If a reply
  // never comes, the checks below fail instead of the test hanging.
  for (int i = 0; i < 100 && !(listed && flushed); ++i) Settle();
  // The optional tells an empty store, listed as 0 cookies, from a reply that never came.
  EXPECT_EQ(listed, 0u);
  EXPECT_TRUE(flushed);
  // The context goes before the request context it borrows, and Settle then runs the tasks its
  // teardown may have posted.
  context.reset();
  Settle();
}

// A load's storage-access status is the context's cookie settings' answer for
// its URL under its site for cookies and top frame.
TEST_F(NetworkContextCookiesTest, StorageAccessStatusFollowsTheCookieSettings) {
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(std::make_unique<net::FixedProxyConfigService>(
      net::CreateDirectProxyConfig()));
  std::unique_ptr<net::URLRequestContext> request_context =
      builder.BuildRequestContext();
  std::unique_ptr<NetworkContext> context = MakeContext(request_context.get());
  ASSERT_TRUE(context->cookie_manager());
  // A reference into the context's own settings, so the changes made below take effect on the next
  // status query. It must not be used after the context is reset.
  CookieSettings& settings = context->cookie_manager()->cookie_settings();

  const lumom::OriginRecord top{"https", "top.test", 443, {}};
  // The loads share top.test as their site for cookies and differ only in URL, so the URL alone
  // decides which of them is third-party.
  auto load_of = [&top](const char* url) {
    lumom::URLRequestRecord load;
    load.url.url = url;
    load.site_for_cookies.site.site = top;
    load.site_for_cookies.schemefully_same = true;
    return load;
  };
  const lumom::URLRequestRecord request = load_of("https://other.test/frame");
  const lumom::URLRequestRecord first_party = load_of("https://top.test/page");

  EXPECT_EQ(context->GetStorageAccessStatus(first_party, top, 0, 0), 0);
  // The same other.test load is asked about three times: kActive while third-party cookies are
  // allowed, kNone once they are blocked, and kInactive when a rule grants access.
  EXPECT_EQ(context->GetStorageAccessStatus(request, top, 0, 0),
            static_cast<int32_t>(StorageAccessStatus::kActive));
  settings.set_block_third_party_cookies(true);
  EXPECT_EQ(context->GetStorageAccessStatus(request, top, 0, 0),
            static_cast<int32_t>(StorageAccessStatus::kNone));
  SettingPatternParts other = SettingPatternParts::Wildcard();
  other.host = "other.test";
  SettingPatternParts top_site = SettingPatternParts::Wildcard();
  top_site.host = "top.test";
  // The first pattern matches the embedded other.test and the second the top.test page around it.
  // The grant lifts the status only to kInactive, since this load has the permission but does not
  // yet make use of it.
  ASSERT_TRUE(settings.ReplaceRules(
      STORAGE_ACCESS,
      {ContentRuleSource(SettingPattern(other, true), SettingPattern(top_site, true),
                         base::ValueFromInt(SETTING_ALLOW), SettingRuleMetadata(),
                         0, false)}));
  EXPECT_EQ(context->GetStorageAccessStatus(request, top, 0, 0),
            static_cast<int32_t>(StorageAccessStatus::kInactive));
  // A load whose URL is no URL gets none.
  EXPECT_EQ(context->GetStorageAccessStatus(load_of("not a url"), top, 0, 0), 0);
  context.reset();
  Settle();
}

TEST_F(NetworkContextCookiesTest, WithoutAStoreTheCookiePipesClose) {
  std::unique_ptr<NetworkContext> context = MakeContext(nullptr);
  EXPECT_FALSE(context->cookie_manager());
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  context->BindCookieManager(lumo::PendingReceiverHandle(std::move(theirs)));
  LumoHandleSignalsState state{};
  // The signals are queried without running the loop first, so the pipe must already have been
  // closed within the BindCookieManager call.
  lumo::SystemThunks::QueryHandleSignalsState(ours.get(), &state);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

}  // namespace
}  // namespace network

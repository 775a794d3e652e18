#include "services/network/loader/request_setup.h"

#include "gtest/gtest.h"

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

TEST(RequestSetupTest, ChooseIsolationInfo) {
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:9222/json/version";
  const lumom::IsolationInfo empty;
  // The front end's fetch: no record from this rule.
  EXPECT_EQ(ChooseIsolationInfo(empty, false, request), std::nullopt);

  const std::optional<lumom::IsolationInfo> assigned =
      ChooseIsolationInfo(empty, true, request);
  ASSERT_TRUE(assigned);
  EXPECT_EQ(assigned->request_type, 2);
  EXPECT_EQ(assigned->top_frame_origin, Origin("http", "127.0.0.1", 9222));
  EXPECT_EQ(assigned->frame_origin, Origin("http", "127.0.0.1", 9222));
  EXPECT_FALSE(assigned->nonce);

  request.trusted_params.emplace();
  request.trusted_params->isolation_info.top_frame_origin =
      Origin("https", "t.test", 443);
  EXPECT_EQ(ChooseIsolationInfo(empty, true, request)->top_frame_origin,
            Origin("https", "t.test", 443));

  lumom::IsolationInfo factory;
  factory.top_frame_origin = Origin("https", "f.test", 443);
  EXPECT_EQ(ChooseIsolationInfo(factory, true, request)->top_frame_origin,
            Origin("https", "f.test", 443));
}

TEST(RequestSetupTest, CookieHeaderAndClientSecurityState) {
  lumom::HttpRequestHeadersRecord headers;
  lumom::HttpRequestHeadersRecord exempt;
  EXPECT_EQ(FindCookieHeader(headers, exempt), std::nullopt);
  headers.headers.push_back({"cookie", {"a=1"}});
  EXPECT_EQ(FindCookieHeader(headers, exempt), "a=1");
  exempt.headers.push_back({"Cookie", {"b=2"}});
  EXPECT_EQ(FindCookieHeader(headers, exempt), "b=2");

  lumom::ClientSecurityStateRecord request_state;
  lumom::ClientSecurityStateRecord factory_state;
  EXPECT_EQ(ChooseClientSecurityState(&request_state, &factory_state),
            &request_state);
  EXPECT_EQ(ChooseClientSecurityState(nullptr, &factory_state), &factory_state);
  EXPECT_EQ(ChooseClientSecurityState(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace network

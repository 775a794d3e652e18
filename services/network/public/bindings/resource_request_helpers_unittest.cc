#include "services/network/public/bindings/resource_request_helpers.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"

namespace network::lumom {
namespace {

OriginRecord Https(std::string host) {
  return OriginRecord{"https", std::move(host), 443, std::nullopt};
}

RedirectDescriptor Redirect() {
  RedirectDescriptor redirect;
  redirect.status_code = 303;
  redirect.new_method = "GET";
  redirect.new_url = "https://b.test/next?q";
  redirect.new_site_for_cookies = SiteForCookiesRecord{SiteRecord{Https("b.test")}, true};
  redirect.new_referrer = "https://a.test/from";
  redirect.new_referrer_policy = 5;
  return redirect;
}

ResourceRequest Posted() {
  ResourceRequest request;
  request.url.url = "https://a.test/form";
  request.method = "POST";
  request.referrer.url = "https://a.test/";
  request.referrer_policy = 2;
  request.priority = 4;
  request.resource_type = 6;
  request.request_initiator = Https("a.test");
  request.headers.headers = {{"X-Kept", {"1"}}};
  return request;
}

TEST(ApplyRedirectToRequestTest, ChangesOnlyTheRedirectedMembers) {
  ResourceRequest request = Posted();
  ApplyRedirectToRequest(&request, Redirect());
  EXPECT_EQ(request.url.url, "https://b.test/next?q");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.referrer.url, "https://a.test/from");
  EXPECT_EQ(request.referrer_policy, 5);
  EXPECT_EQ(request.site_for_cookies, Redirect().new_site_for_cookies);
  const ResourceRequest before = Posted();
  EXPECT_EQ(request.priority, before.priority);
  EXPECT_EQ(request.resource_type, before.resource_type);
  EXPECT_EQ(request.request_initiator, before.request_initiator);
  EXPECT_EQ(request.headers, before.headers);
  EXPECT_EQ(request.mode, before.mode);
  EXPECT_EQ(request.credentials_mode, before.credentials_mode);
  EXPECT_FALSE(request.trusted_params);

  // A referrer that does not parse is no referrer.
  RedirectDescriptor redirect = Redirect();
  redirect.new_referrer = "not a url";
  ApplyRedirectToRequest(&request, redirect);
  EXPECT_EQ(request.referrer.url, "");
}

TEST(ApplyRedirectToRequestTest, IsolationFollowsTheNewOriginByRequestType) {
  const struct {
    int32_t request_type;
    bool top_moves;
    bool frame_moves;
  } cases[] = {{0, true, true}, {1, false, true}, {2, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request_type);
    ResourceRequest request = Posted();
    request.trusted_params.emplace();
    IsolationInfo& info = request.trusted_params->isolation_info;
    info.request_type = c.request_type;
    info.top_frame_origin = Https("top.test");
    info.frame_origin = Https("frame.test");
    ApplyRedirectToRequest(&request, Redirect());
    EXPECT_EQ(info.top_frame_origin,
              c.top_moves ? Https("b.test") : Https("top.test"));
    EXPECT_EQ(info.frame_origin,
              c.frame_moves ? Https("b.test") : Https("frame.test"));
    EXPECT_EQ(request.url.url, "https://b.test/next?q");
  }
}

TEST(RequestCrashKeysTest, DescribeTheRequest) {
  ResourceRequest request = Posted();
  EXPECT_EQ(RequestCrashKeys::UrlText(request), "https://a.test/form");
  EXPECT_EQ(RequestCrashKeys::InitiatorText(request), "https://a.test");
  EXPECT_EQ(RequestCrashKeys::ResourceTypeText(request), "6");
  request.request_initiator.reset();
  EXPECT_EQ(RequestCrashKeys::InitiatorText(request), "nullptr");
  request.request_initiator =
      OriginRecord{"https", "a.test", 443, TokenRecord{5, 6}};
  EXPECT_EQ(RequestCrashKeys::InitiatorText(request), "null");
  // Setting and clearing the annotations is safe with no crash reporter.
  { const RequestCrashKeys keys(request); }
}

}  // namespace
}  // namespace network::lumom

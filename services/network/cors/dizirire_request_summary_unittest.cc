#include "services/network/cors/dizirire_request_summary.h"

#include <memory>

#include "gtest/gtest.h"
#include "net/log/sourced_net_log.h"
#include "services/network/cors/preflight_controller.h"

namespace network::cors {
namespace {

// A request whose summarised fields all differ from their defaults and
// from each other, and whose neighbouring flags are set too, so a field
// taken from the wrong place shows.
lumom::ResourceRequest BusyRequest() {
  lumom::ResourceRequest request;
  request.method = "PUT";
  request.url.url = "https://api.test/items?x=1";
  request.load_flags = 9;
  request.resource_type = 17;
  request.priority = 4;
  request.referrer_policy = 6;
  request.keepalive = true;
  request.aux_flag_7 = true;
  request.shared_storage_writable = true;
  request.aux_flag_9 = true;
  request.report_load_timing = true;
  request.allow_dictionary_registration = true;
  request.is_ad_request = true;
  request.client_side_content_decoding_enabled = true;
  lumom::TrustTokenParamsRecord params;
  params.operation = 2;
  params.additional_signed_headers = {"sec-time"};
  request.trust_token_params = params;
  return request;
}

TEST(DizIrireRequestSummaryTest, CopiesTheEightFieldsFromTheirPlaces) {
  lumom::ResourceRequest request = BusyRequest();
  std::unique_ptr<DizIrireRequestSummary> summary =
      SummarizeRequestForDizIrire(request);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->method, "PUT");
  EXPECT_EQ(summary->url.url, "https://api.test/items?x=1");
  EXPECT_EQ(summary->priority, 4);
  EXPECT_EQ(summary->referrer_policy, 6);
  EXPECT_EQ(summary->resource_type, 17);
  EXPECT_TRUE(summary->post_body);
  EXPECT_TRUE(summary->is_ad_request);
  ASSERT_TRUE(summary->trust_token_params.has_value());
  EXPECT_EQ(*summary->trust_token_params, *request.trust_token_params);

  // The copy stands alone: changing the request leaves the summary as it
  // was, and the request is not changed by summarising.
  request.trust_token_params->additional_signed_headers.push_back("x");
  EXPECT_EQ(summary->trust_token_params->additional_signed_headers.size(), 1u);
  EXPECT_EQ(request.method, "PUT");

  // Each flag is its own: clearing one clears only its summary flag.
  lumom::ResourceRequest only_post = BusyRequest();
  only_post.is_ad_request = false;
  std::unique_ptr<DizIrireRequestSummary> post =
      SummarizeRequestForDizIrire(only_post);
  EXPECT_TRUE(post->post_body);
  EXPECT_FALSE(post->is_ad_request);
  lumom::ResourceRequest only_ad = BusyRequest();
  only_ad.aux_flag_9 = false;
  std::unique_ptr<DizIrireRequestSummary> ad =
      SummarizeRequestForDizIrire(only_ad);
  EXPECT_FALSE(ad->post_body);
  EXPECT_TRUE(ad->is_ad_request);

  // Without token parameters the summary has none.
  lumom::ResourceRequest plain = BusyRequest();
  plain.trust_token_params.reset();
  EXPECT_FALSE(SummarizeRequestForDizIrire(plain)->trust_token_params);
}

TEST(DizIrireRequestSummaryTest, APreflightKeepsFourFieldsOfTheTriggeringRequest) {
  const lumom::ResourceRequest triggering = BusyRequest();
  std::unique_ptr<lumom::URLRequestRecord> preflight =
      PreflightLoader::CreatePreflightRequest(triggering, /*tainted=*/false,
                                              net::SourcedNetLog::Unbound(),
                                              std::nullopt);
  ASSERT_NE(preflight, nullptr);
  std::unique_ptr<DizIrireRequestSummary> summary =
      SummarizeRequestForDizIrire(*preflight);
  EXPECT_EQ(summary->method, "OPTIONS");
  EXPECT_EQ(summary->url.url, triggering.url.url);
  EXPECT_EQ(summary->priority, 4);
  EXPECT_EQ(summary->referrer_policy, 6);
  EXPECT_EQ(summary->resource_type, 17);
  EXPECT_FALSE(summary->post_body);
  EXPECT_FALSE(summary->is_ad_request);
  EXPECT_FALSE(summary->trust_token_params);
}

}  // namespace
}  // namespace network::cors

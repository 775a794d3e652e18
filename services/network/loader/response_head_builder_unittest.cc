#include "services/network/loader/response_head_builder.h"

#include <memory>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/url_request/url_request_test_util.h"

namespace network {
namespace {

class NullDelegate : public net::URLRequestDelegate {
  void OnResponseStarted(net::URLRequest*, int) override {}
  void OnReadCompleted(net::URLRequest*, int) override {}
};

class ResponseHeadBuilderTest : public testing::Test {
 protected:
  std::unique_ptr<net::URLRequest> NewRequest() {
    return context_.CreateRequest(
        url::CanonicalURL("http://127.0.0.1:9222/json/version"),
        net::NetRequestPriority::LOWEST, &delegate_, net::TrafficAnnotation{},
        false, net::NetLogSource());
  }

  base::ThreadTaskExecutor executor_;
  net::test::FakeURLRequestContext context_;
  NullDelegate delegate_;
};

TEST_F(ResponseHeadBuilderTest, TheHeadCarriesTheLoadsInputs) {
  auto request = NewRequest();
  net::HttpRequestHeaders headers;
  headers.Put("range", "bytes=0-1");
  request->SetExtraRequestHeaders(headers);
  ResponseHeadInputs inputs;
  inputs.returned_cookies = {{"a", "1"}, {"b", "2"}};
  inputs.response_address_space = IPAddressSpace::kLoopback;
  inputs.client_address_space = IPAddressSpace::kPublic;
  inputs.activate_storage_access = true;
  std::unique_ptr<lumom::URLResponseInfo> head =
      BuildResponseHeadFromRequest(*request, inputs);
  // Nothing has arrived: no header block and an unknown length.
  EXPECT_FALSE(head->headers);
  EXPECT_EQ(head->content_length, -1);
  EXPECT_EQ(head->encoded_data_length, 0);
  // A lower-case "range" still counts as a Range request.
  EXPECT_TRUE(head->has_range_requested);
  ASSERT_EQ(head->string_pairs.size(), 2u);
  EXPECT_EQ(head->string_pairs[1].first, "b");
  EXPECT_EQ(head->string_pairs[1].second, "2");
  EXPECT_EQ(head->address_space, 0);
  EXPECT_EQ(head->second_address_space, 2);
  EXPECT_TRUE(head->activate_storage_access);
  // Credentials are allowed by default, and the load's proxy chain is
  // direct.
  EXPECT_TRUE(head->request_include_credentials);
  ASSERT_TRUE(head->proxy_chain.proxy_servers);
  EXPECT_TRUE(head->proxy_chain.proxy_servers->empty());

  request->DisallowCredentials();
  request->SetExtraRequestHeaders(net::HttpRequestHeaders());
  head = BuildResponseHeadFromRequest(*request, ResponseHeadInputs());
  EXPECT_FALSE(head->request_include_credentials);
  EXPECT_FALSE(head->has_range_requested);
  EXPECT_EQ(head->address_space, 3);
}

TEST(ResponseHeadBuilderTimeTest, TimesAreMicrosecondsFromTheOrigin) {
  const base::WallTime wall =
      base::WallTime() + base::TimeDelta::FromMicroseconds(1234567);
  EXPECT_EQ(ToTimeRecord(wall).microseconds, 1234567);
}

// SendTlsInfoWithResponse copies the TLS state always; the error-only
// option copies it for a status with a bit outside the informational
// bits 16-23.
TEST(ResponseHeadBuilderTlsTest, TheOptionsDecideWhetherTheTlsStateTravels) {
  struct Case {
    uint32_t options;
    uint32_t cert_status;
    bool copied;
  } cases[] = {
      {0, 0x4, false},
      {SendTlsInfoWithResponse, 0, true},
      {SendTlsInfoWithResponse, 0x00FF0000, true},
      {SendTlsInfoForCertificateError, 0, false},
      {SendTlsInfoForCertificateError, 0x00FF0000, false},
      {SendTlsInfoForCertificateError, 0x00010004, true},
      {SendTlsInfoForCertificateError, 0x01000000, true},
      {SniffMimeType, 0x4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.cert_status);
    EXPECT_EQ(ShouldCopyTlsInfo(c.options, c.cert_status), c.copied);
  }
}

}  // namespace
}  // namespace network

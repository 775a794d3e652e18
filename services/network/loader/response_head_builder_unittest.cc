/*
 * Builds response heads from requests that are never started and checks which fields come from the
 * request and which from the inputs passed beside it. Requests of the fake context cover the
 * inputs and defaults, a request subclass with settable facts stands for a load that has something
 * to report, and a built request context covers device-bound session use. The builder reads the
 * request's current state at each call, so a test can change the request or the inputs and build
 * again. The closing tests check the time conversion and the TLS copying rule by themselves.
 */
#include "services/network/loader/response_head_builder.h"

#include <memory>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/host_port_pair.h"
#include "net/base/proxy_endpoint.h"
#include "net/url_request/device_bound_session_records.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/url_request_test_util.h"
#include "services/network/network_context/network_context_test_fixture.h"

namespace network {
namespace {

// A request needs a delegate, but no test here starts one, so both events can be ignored.
class NullDelegate : public net::URLRequestDelegate {
  void OnResponseStarted(net::URLRequest*, int) override {}
  void OnReadCompleted(net::URLRequest*, int) override {}
};

// A request whose response information, load timing and proxy chain the
// test sets.
class InfoRequest : public net::test::FakeURLRequest {
 public:
  InfoRequest(net::test::FakeURLRequestContext* context,
              net::URLRequestDelegate* delegate)
      : FakeURLRequest(context, url::CanonicalURL("https://127.0.0.1/x"),
                       net::NetRequestPriority::LOWEST, delegate,
                       net::TrafficAnnotation{}, false, net::NetLogSource()) {}
  // These overrides hand out the public members by reference, so a value set on the request after
  // construction is what the next build reads.
  const net::HttpResponseInfo& http_response_info() const override {
    return info;
  }
  const net::LoadTimingRecord& load_timing() const override { return timing; }
  const net::ProxyChain& proxy_chain() const override { return chain; }

  net::HttpResponseInfo info;
  net::LoadTimingRecord timing;
  // A direct chain is the starting value, so a test that leaves it alone describes a load without
  // proxies.
  net::ProxyChain chain = net::ProxyChain::Direct();
};

class ResponseHeadBuilderTest : public testing::Test {
 protected:
  std::unique_ptr<net::URLRequest> NewRequest() {
    return context_.CreateRequest(
        url::CanonicalURL("http://127.0.0.1:9222/json/version"),
        net::NetRequestPriority::LOWEST, &delegate_, net::TrafficAnnotation{},
        false, net::NetLogSource());
  }

  // Members are destroyed in reverse order, so the executor outlives the context and the delegate.
  // Requests are locals of the test bodies and go before all three.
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
  // Two pairs rather than one, so that the checks below can also see that the order is kept.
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
  ASSERT_EQ(head->returned_cookies.size(), 2u);
  EXPECT_EQ(head->returned_cookies[1].first, "b");
  EXPECT_EQ(head->returned_cookies[1].second, "2");
  // The head carries address spaces as plain integers: kLoopback arrives as 0 and kPublic as 2.
  // Different values for the two fields would expose a swap.
  EXPECT_EQ(head->address_space, 0);
  EXPECT_EQ(head->client_address_space, 2);
  EXPECT_TRUE(head->activate_storage_access);
  // Credentials are allowed by default, and the load's proxy chain is
  // direct.
  EXPECT_TRUE(head->request_include_credentials);
  // The list is optional, and a direct chain gives a list that is present but empty. The assertion
  // stops the test before the next line dereferences a missing one.
  ASSERT_TRUE(head->proxy_chain.proxy_servers);
  EXPECT_TRUE(head->proxy_chain.proxy_servers->empty());

  request->DisallowCredentials();
  // An empty header set replaces the earlier one, which takes the range header away again. The
  // second head therefore shows that nothing is remembered from the first build.
  request->SetExtraRequestHeaders(net::HttpRequestHeaders());
  head = BuildResponseHeadFromRequest(*request, ResponseHeadInputs());
  EXPECT_FALSE(head->request_include_credentials);
  EXPECT_FALSE(head->has_range_requested);
  // Default inputs leave the address space unset by the test, and that default is carried as 3,
  // distinct from the 0 seen above.
  EXPECT_EQ(head->address_space, 3);
}

// Each numeric fact gets a different value (3, 4, 77, 3128), so a field filled from the wrong
// source fails its check.
TEST_F(ResponseHeadBuilderTest, TheResponseInformationsFactsAreCopied) {
  InfoRequest request(&context_, &delegate_);
  request.info.was_cached = true;
  request.info.network_accessed = true;
  request.info.was_fetched_via_spdy = true;
  request.info.was_alpn_negotiated = true;
  request.info.did_use_http_auth = true;
  request.info.restricted_prefetch = true;
  request.info.alpn_negotiated_protocol = "h2";
  request.info.alternate_protocol_usage = 3;
  request.info.connection_info = 4;
  request.info.original_response_time =
      base::WallTime() + base::TimeDelta::FromMicroseconds(77);
  request.chain = net::ProxyChain({net::ProxyEndpoint(
      net::ProxyEndpointScheme::Http, net::HostAndPort("proxy.test", 3128))});
  // Gives a time the stated number of microseconds after the clock's origin, so the records in the
  // head can be compared with small whole numbers.
  const auto at = [](int64_t us) {
    return base::MonotonicTime() + base::TimeDelta::FromMicroseconds(us);
  };
  request.timing.connect_timing = {at(1), at(2), at(3), at(4), at(5), at(6)};
  request.timing.send_start = at(9);

  std::unique_ptr<lumom::URLResponseInfo> head =
      BuildResponseHeadFromRequest(request, ResponseHeadInputs());
  EXPECT_TRUE(head->was_cached);
  EXPECT_TRUE(head->network_accessed);
  EXPECT_TRUE(head->was_fetched_via_spdy);
  EXPECT_TRUE(head->was_alpn_negotiated);
  EXPECT_TRUE(head->did_use_http_auth);
  EXPECT_TRUE(head->restricted_prefetch);
  // The test never sets this flag. It guards against a builder that turns on every flag once some
  // are true.
  EXPECT_FALSE(head->is_validated);
  EXPECT_EQ(head->alpn_negotiated_protocol, "h2");
  EXPECT_EQ(head->alternate_protocol_usage, 3);
  EXPECT_EQ(head->connection_info, 4u);
  EXPECT_EQ(head->original_response_time.microseconds, 77);
  // These three assertions run from the outside in: the list exists, it has one entry, and that
  // entry has a host and port. Without them a failure would dereference an empty optional.
  ASSERT_TRUE(head->proxy_chain.proxy_servers);
  ASSERT_EQ(head->proxy_chain.proxy_servers->size(), 1u);
  ASSERT_TRUE((*head->proxy_chain.proxy_servers)[0].host_port);
  EXPECT_EQ((*head->proxy_chain.proxy_servers)[0].host_port->host,
            "proxy.test");
  EXPECT_EQ((*head->proxy_chain.proxy_servers)[0].host_port->port, 3128);
  // Neither timing was asked for.
  EXPECT_EQ(head->load_timing, lumom::LoadTimingRecord());
  EXPECT_FALSE(head->trusted_connect_timing);

  // A load with trusted parameters gets the connect part on its own; with
  // load timing the whole record.
  ResponseHeadInputs trusted;
  trusted.include_trusted_timing = true;
  head = BuildResponseHeadFromRequest(request, trusted);
  ASSERT_TRUE(head->trusted_connect_timing);
  // The first and last of the six connect times are enough to show that the order survived: at(1)
  // is read back from c1 and at(6) from c6.
  EXPECT_EQ(head->trusted_connect_timing->c1.microseconds, 1);
  EXPECT_EQ(head->trusted_connect_timing->c6.microseconds, 6);
  EXPECT_EQ(head->load_timing, lumom::LoadTimingRecord());
  // Fresh inputs rather than the changed ones from above, so only load timing is asked for and the
  // trusted part has to stay empty.
  ResponseHeadInputs timed;
  timed.include_load_timing = true;
  head = BuildResponseHeadFromRequest(request, timed);
  EXPECT_FALSE(head->trusted_connect_timing);
  EXPECT_EQ(head->load_timing.connect_timing.c3.microseconds, 3);
  // The send start set to at(9) above is read back from t5.
  EXPECT_EQ(head->load_timing.t5.microseconds, 9);
}

// The head names the deepest use the request made of a device-bound
// session, and "no usage" when it met none.
TEST(ResponseHeadBuilderSessionTest, TheDeepestSessionUseIsCarried) {
  // This test has no fixture, so it makes its own executor, ahead of the context and the request
  // that are built after it.
  base::ThreadTaskExecutor executor;
  net::RequestContextBuilder builder;
  ConfigureAsTheServer(builder);
  std::unique_ptr<net::URLRequestContextImpl> context =
      builder.BuildRequestContext();
  NullDelegate delegate;
  std::unique_ptr<net::URLRequestImpl> request = net::CreateURLRequest(
      context.get(), url::CanonicalURL("http://127.0.0.1:9222/json/version"),
      net::NetRequestPriority::LOWEST, &delegate, net::TrafficAnnotation{});
  // Built before any session is reported, which gives the baseline value.
  EXPECT_EQ(BuildResponseHeadFromRequest(*request, ResponseHeadInputs())->value_272,
            static_cast<int32_t>(net::SessionUseLevel::kNoUsage));
  net::DeviceSessionKey first, second;
  first.session_id = "a";
  second.session_id = "b";
  // The deeper use is raised first and the shallower one second, on another session. Expecting
  // kInScope shows that the later call does not win and that the level is taken across sessions.
  request->RaiseDeviceBoundSessionUsage(first, net::SessionUseLevel::kInScope);
  request->RaiseDeviceBoundSessionUsage(second, net::SessionUseLevel::kSameSite);
  EXPECT_EQ(BuildResponseHeadFromRequest(*request, ResponseHeadInputs())->value_272,
            static_cast<int32_t>(net::SessionUseLevel::kInScope));
}

TEST(ResponseHeadBuilderTimeTest, TimesAreMicrosecondsFromTheOrigin) {
  const base::WallTime wall =
      base::WallTime() + base::TimeDelta::FromMicroseconds(1234567);
  // 1234567 is not a whole number of milliseconds, so any rounding on the way would show.
  EXPECT_EQ(ToTimeRecord(wall).microseconds, 1234567);
}

// SendTlsInfoWithResponse copies the TLS state always; the error-only
// option copies it for a status with a bit outside the informational
// bits 16-23.
TEST(ResponseHeadBuilderTlsTest, TheOptionsDecideWhetherTheTlsStateTravels) {
  // The rows probe the edges of the mask 0x00FF0000. With the error-only option, 0x00FF0000 has
  // nothing outside it and is not copied; 0x00010004 also has bit 2 set, and 0x01000000 is bit 24,
  // just above the mask, so both are copied. An unrelated option copies nothing, whatever the
  // status.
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
    // Names the failing row by its two inputs, printed in decimal, since all rows share one
    // expectation.
    SCOPED_TRACE(testing::Message() << c.options << " " << c.cert_status);
    EXPECT_EQ(ShouldCopyTlsInfo(c.options, c.cert_status), c.copied);
  }
}

}  // namespace
}  // namespace network

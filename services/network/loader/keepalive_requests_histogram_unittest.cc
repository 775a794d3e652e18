// Keep-alive loads are counted twice in "FetchKeepAlive.Requests2.Network":
// bucket 0 when the factory takes the request, bucket 1 when its response
// starts. Other loads are not counted.

#include "services/network/loader/test/url_loader_fixture.h"

#include "base/metrics/histogram_functions.h"

namespace network {
namespace {

constexpr char kKeepAliveRequests[] = "FetchKeepAlive.Requests2.Network";

int64_t InBucket(int64_t bucket) {
  const auto samples = base::GetHistogramSamplesForTesting(kKeepAliveRequests);
  const auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

lumom::URLRequestRecord Get(const std::string& url, bool keepalive) {
  lumom::URLRequestRecord request;
  request.url.url = url;
  request.method = "GET";
  request.keepalive = keepalive;
  return request;
}

TEST_F(URLLoaderRealRoadTest, KeepAliveLoadsAreCountedAtTheStartAndAtTheResponse) {
  struct Case {
    bool keepalive;
    int64_t taken;
    int64_t started;
  } cases[] = {{true, 1, 1}, {false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepalive);
    const int64_t taken = InBucket(0), started = InBucket(1);
    TestClient client;
    StartRequest(&client, Get(server_.Url("/ok"), c.keepalive));
    EXPECT_EQ(InBucket(0), taken + c.taken);
    EXPECT_EQ(InBucket(1), started);
    Wait(&client);
    ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(InBucket(0), taken + c.taken);
    EXPECT_EQ(InBucket(1), started + c.started);
  }
}

// A keep-alive load whose response never starts is counted only once.
class KeepAliveScriptedTest : public URLLoaderTest {
 protected:
  net::test::FakeURLRequestContext scripted_;
};

TEST_F(KeepAliveScriptedTest, AResponseThatNeverStartsIsNotCountedAgain) {
  scripted_.set_responder([](const net::test::SentRequest&) {
    net::test::FakeResponse response;
    response.hang = true;
    return response;
  });
  MakeFactory(&scripted_);
  const int64_t taken = InBucket(0), started = InBucket(1);
  TestClient client;
  StartRequest(&client, Get("http://127.0.0.1:1/hang", /*keepalive=*/true));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 1u);
  EXPECT_EQ(InBucket(0), taken + 1);
  EXPECT_EQ(InBucket(1), started);
}

}  // namespace
}  // namespace network

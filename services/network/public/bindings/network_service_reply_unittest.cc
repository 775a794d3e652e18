#include "services/network/public/bindings/network_service_reply.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/validation_context.h"
#include "services/network/public/bindings/network_context_client.lumom.h"

namespace network::lumom {
namespace {

class NetworkServiceReplyTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A reply of method 28 holding `params`.
  static lumo::Message Reply(
      const NetworkServiceParseHeadersResponseParams& params) {
    lumo::Message reply(1, lumo::kMessageIsResponse, 0);
    SerializeNetworkServiceParseHeadersResponseParams(params, &reply);
    return reply;
  }

  struct Seen {
    bool ran = false;
    std::unique_ptr<ParsedHeaderSet> headers;
  };
  static NetworkServiceParseHeadersResponseForwarder::Callback Keep(
      Seen* seen) {
    return base::BindSingleUse(
        [](Seen* seen, std::unique_ptr<ParsedHeaderSet> headers) {
          seen->ran = true;
          seen->headers = std::move(headers);
        },
        seen);
  }
};

// A null pointer at offset 8 is accepted and gives the callback no
// parsed-header object.
TEST_F(NetworkServiceReplyTest, AReplyWithoutHeadersRunsTheCallbackEmpty) {
  Seen seen;
  NetworkServiceParseHeadersResponseForwarder forwarder(Keep(&seen));
  lumo::Message reply = Reply({});
  lumo::ValidationContext context(&reply, kNetworkServiceName,
                                  lumo::ValidationContext::kResponse);
  ASSERT_TRUE(
      ValidateNetworkServiceParseHeadersResponseParams(reply.payload(), &context));
  EXPECT_TRUE(forwarder.Accept(&reply));
  EXPECT_TRUE(seen.ran);
  EXPECT_EQ(seen.headers, nullptr);
}

// The parsed headers arrive as they were written, in an object of their own.
TEST_F(NetworkServiceReplyTest, TheHeadersArriveAsWritten) {
  NetworkServiceParseHeadersResponseParams params;
  params.parsed_headers.emplace();
  params.parsed_headers->cross_origin_embedder_policy.value = 2;
  params.parsed_headers->cross_origin_opener_policy.third_value = 4;
  Seen seen;
  NetworkServiceParseHeadersResponseForwarder forwarder(Keep(&seen));
  lumo::Message reply = Reply(params);
  EXPECT_TRUE(forwarder.Accept(&reply));
  ASSERT_TRUE(seen.ran);
  ASSERT_NE(seen.headers, nullptr);
  EXPECT_EQ(*seen.headers, *params.parsed_headers);
}

// The callback runs once; a second reply through the same forwarder finds
// it gone and runs nothing.
TEST_F(NetworkServiceReplyTest, TheCallbackRunsOnce) {
  int runs = 0;
  NetworkServiceParseHeadersResponseForwarder forwarder(base::BindSingleUse(
      [](int* runs, std::unique_ptr<ParsedHeaderSet>) { ++*runs; }, &runs));
  lumo::Message first = Reply({});
  lumo::Message second = Reply({});
  EXPECT_TRUE(forwarder.Accept(&first));
  EXPECT_TRUE(forwarder.Accept(&second));
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace network::lumom

#include "net/http/http_response_info.h"

#include <vector>

#include "gtest/gtest.h"
#include "net/base/host_port_pair.h"
#include "net/base/proxy_chain.h"
#include "net/base/proxy_endpoint.h"

namespace net {
namespace {

TEST(HttpResponseInfoTest, WasFetchedViaQuicFollowsTheProtocolTable) {
  const struct {
    int32_t protocol;
    bool quic;
  } cases[] = {{0, false}, {1, false}, {4, false}, {5, true},  {6, false},
               {9, false}, {10, true}, {22, true}, {42, true}};
  for (const auto& c : cases) {
    HttpResponseInfo info;
    info.connection_info = c.protocol;
    EXPECT_EQ(c.quic, info.WasFetchedViaQuic()) << c.protocol;
  }
}

TEST(HttpResponseInfoTest, WasFetchedViaProxyNeedsAHop) {
  HttpResponseInfo info;
  EXPECT_FALSE(info.WasFetchedViaProxy());  // no chain at all
  info.proxy_chain = ProxyChain(std::vector<ProxyEndpoint>{});
  EXPECT_FALSE(info.WasFetchedViaProxy());  // direct
  info.proxy_chain = ProxyChain(std::vector<ProxyEndpoint>{
      ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort("proxy", 8080))});
  EXPECT_TRUE(info.WasFetchedViaProxy());
}

}  // namespace
}  // namespace net

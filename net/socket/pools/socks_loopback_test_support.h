// A SOCKS connect job run for real on loopback: through a proxy on
// 127.0.0.1 to a destination, then one HTTP GET over the socket it hands
// back. Shared by the tests against the scripted proxy and against the
// Debian proxies. Tests only.

#ifndef NET_SOCKET_POOLS_SOCKS_LOOPBACK_TEST_SUPPORT_H_
#define NET_SOCKET_POOLS_SOCKS_LOOPBACK_TEST_SUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/socket_test_support.h"

namespace net::test {

// The job's result for `destination_host`:`destination_port` through the
// `scheme` proxy at 127.0.0.1:`proxy_port`; when it connects, the response
// to "GET / HTTP/1.0", read to the end of the stream, goes to `response`.
// Runs the current thread's tasks (an IO executor) until the job is done.
[[nodiscard]] inline int ConnectThroughSocksAndGet(
    ConnectJobCommonParams* common, ProxyEndpointScheme scheme,
    uint16_t proxy_port, const std::string& destination_host,
    uint16_t destination_port, std::string* response) {
  ConnectJobFactory factory;
  ProxyChain chain(
      {ProxyEndpoint(scheme, HostAndPort("127.0.0.1", proxy_port))});
  struct Waiter : ConnectJobDelegate {
    void OnConnectJobComplete(int rv, ConnectJob*) override {
      result = rv;
      loop.Quit();
    }
    void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                          base::SingleUseClosure, ConnectJob*) override {}
    int result = ERR_IO_PENDING;
    base::RunLoop loop;
  } waiter;
  auto job = factory.CreateConnectJob(
      url::SchemeHostPortTuple("http", destination_host, destination_port,
                               url::SchemeHostPortTuple::kAlreadyCanonicalized),
      chain, TrafficAnnotation(), {}, AlpnMode::kHttpAll, false,
      PrivacyMode::kDisabled, HostResolutionCallback(), NetRequestPriority::LOW,
      SocketTag(), NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, false,
      common, kInvalidNetworkHandle, &waiter);
  int rv = job->Connect();
  if (rv == ERR_IO_PENDING) {
    waiter.loop.Run();
    rv = waiter.result;
  }
  if (rv != OK) return rv;
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  TestCompletionCallback callback;
  auto request =
      MakeNetBuffer<StringNetBuffer>(std::string("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(request->size(), callback.GetResult(socket->Write(
                                 request.get(), request->size(),
                                 callback.callback(), TrafficAnnotation())));
  auto buffer = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4096));
  while (true) {
    int n = callback.GetResult(
        socket->Read(buffer.get(), buffer->size(), callback.callback()));
    if (n <= 0) break;
    response->append(buffer->data(), n);
  }
  EXPECT_TRUE(socket->WasUsed());
  return rv;
}

}  // namespace net::test

#endif  // NET_SOCKET_POOLS_SOCKS_LOOPBACK_TEST_SUPPORT_H_

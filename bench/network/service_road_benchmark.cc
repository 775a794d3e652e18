// The network service road: the server's own fetch (a SimpleURLLoader
// through the network context's URL loader factory, over message pipes
// and a data pipe, the caller blocking on the IO thread's answer) of a
// 1 KB and a 1 MB document from nginx, beside the same GETs through a URL
// request of a context of the same recipe directly. Fetches one after
// another on one keep-alive connection; requests per second for the small
// document, MB/s for the big one, the ratio line their geometric mean.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/network/bench_support.h"
#include "bench/network/benchmarks.h"
#include "bench/network/fetch_loop.h"
#include "bench/network/nginx_peer.h"
#include "bench/network/request_contexts.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "webdriver/net/fetch_factory_for_testing.h"
#include "webdriver/net/http_fetch.h"

namespace bench {
namespace {

constexpr size_t kSmallBytes = 1024;
constexpr size_t kBigBytes = 1024 * 1024;

// `count` fetches of `url` through the service; the seconds they took, 0
// when one failed or came back short.
double ServiceSeconds(webdriver::URLLoaderFactoryWrapper* factory,
                      const std::string& url, int count, size_t bytes) {
  const Stopwatch watch;
  for (int i = 0; i < count; ++i) {
    std::string body;
    if (!webdriver::FetchUrlText(url, factory, &body) || body.size() != bytes) {
      fprintf(stderr, "service-road: the fetch of %s failed (%zu bytes)\n",
              url.c_str(), body.size());
      return 0;
    }
  }
  return watch.Seconds();
}

}  // namespace

int RunServiceRoadBenchmark(const BenchOptions& options) {
  const int small_count = options.smoke ? 20 : 5000;
  const int big_count = options.smoke ? 3 : 300;
  ScratchDir dir("service-road");
  const uint16_t port = FreeTcpPort();
  PeerProcess nginx;
  if (!dir.ok() || !dir.Write("small.bin", std::string(kSmallBytes, 's')) ||
      !dir.Write("big.bin", std::string(kBigBytes, 'b')) ||
      !StartNginx(dir, port, &nginx)) {
    fprintf(stderr, "service-road: nginx did not start\n");
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  printf("service-road: nginx %s\n", VersionOf({"nginx", "-v"}).c_str());

  webdriver::FetchFactoryForTesting service;
  if (!service.Start()) return 1;
  std::unique_ptr<net::URLRequestContextImpl> direct = BuildPlainContext();
  BestRate ours_small, ours_big, direct_small, direct_big;
  int failures = 0;
  for (int round = 0; round < options.rounds; ++round) {
    const double small_seconds = ServiceSeconds(
        service.factory(), origin + "/small.bin", small_count, kSmallBytes);
    const double big_seconds = ServiceSeconds(
        service.factory(), origin + "/big.bin", big_count, kBigBytes);
    if (small_seconds == 0 || big_seconds == 0) ++failures;
    if (small_seconds > 0) ours_small.Add(small_count / small_seconds);
    if (big_seconds > 0) ours_big.Add(big_count * (kBigBytes / 1e6) / big_seconds);

    const FetchTotals small = FetchAll(
        direct.get(),
        std::vector<std::string>(static_cast<size_t>(small_count),
                                 origin + "/small.bin"),
        1);
    const FetchTotals big = FetchAll(
        direct.get(),
        std::vector<std::string>(static_cast<size_t>(big_count),
                                 origin + "/big.bin"),
        1);
    if (small.failed || big.failed) ++failures;
    direct_small.Add(small.requests_per_second());
    direct_big.Add(big.megabytes_per_second());
  }
  direct.reset();
  nginx.Stop();
  printf("service-road 1 KB: through the service %.0f req/s, direct %.0f "
         "req/s\n",
         ours_small.best, direct_small.best);
  printf("service-road 1 MB: through the service %.0f MB/s, direct %.0f MB/s\n",
         ours_big.best, direct_big.best);
  const double ratio =
      direct_small.best > 0 && direct_big.best > 0
          ? std::sqrt(ours_small.best / direct_small.best *
                      (ours_big.best / direct_big.best))
          : 0.0;
  PrintRatioValue("service road", "direct", ratio);
  return failures == 0 && ratio > 0 ? 0 : 1;
}

}  // namespace bench

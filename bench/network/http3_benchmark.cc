// HTTP/3: GETs through the real QUIC backend against gtlsserver, beside
// the QUIC library's own example client (gtlsclient) making the same
// requests over one connection. Both keep up to 100 requests in flight;
// requests per second count for a 1 KB file, MB/s for a 1 MB one, and the
// ratio line is their geometric mean. Each side's time includes its one
// handshake.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/network/bench_support.h"
#include "bench/network/benchmarks.h"
#include "bench/network/fetch_loop.h"
#include "bench/network/request_contexts.h"
#include "net/url_request/stack/url_request_context_impl.h"

namespace bench {
namespace {

constexpr char kHost[] = "quic.test";
constexpr int kInFlight = 100;
constexpr size_t kSmallBytes = 1024;
constexpr size_t kBigBytes = 1024 * 1024;

// gtlsclient fetching `count` times `path` over one connection: the
// seconds it took, 0 when it failed.
double GtlsclientSeconds(uint16_t port, const std::string& path, int count) {
  const CommandResult result = RunCommand(
      {"gtlsclient", "--quiet", "--no-quic-dump", "--no-http-dump",
       "--exit-on-all-streams-close",
       "--max-streams-bidi=" + std::to_string(kInFlight),
       "-n", std::to_string(count), "127.0.0.1", std::to_string(port),
       std::string("https://") + kHost + path});
  if (result.exit_code != 0) {
    fprintf(stderr, "gtlsclient failed (%d):\n%s\n", result.exit_code,
            result.output.substr(0, 2000).c_str());
    return 0;
  }
  return result.seconds;
}

}  // namespace

int RunHttp3Benchmark(const BenchOptions& options) {
  const int small_count = options.smoke ? 20 : 5000;
  const int big_count = options.smoke ? 3 : 200;
  ScratchDir dir("http3");
  if (!dir.ok() || !MakeCertificates(dir.path(), kHost)) return 1;
  const std::string htdocs = dir.path() + "/htdocs";
  if (mkdir(htdocs.c_str(), 0755) != 0 ||
      !dir.Write("htdocs/small.bin", std::string(kSmallBytes, 's')) ||
      !dir.Write("htdocs/big.bin", std::string(kBigBytes, 'b'))) {
    return 1;
  }
  // Another program may take the free port before gtlsserver binds it
  // (on a busy machine every UDP client draws its port from the same
  // range); gtlsserver then exits, and a fresh port is tried.
  uint16_t port = 0;
  PeerProcess server;
  for (int attempt = 0; attempt < 3 && !server.running(); ++attempt) {
    port = FreeUdpPort();
    if (!server.Start({"gtlsserver", "--quiet", "-d", htdocs, "127.0.0.1",
                       std::to_string(port), dir.path() + "/server.key",
                       dir.path() + "/server.pem"},
                      dir.path() + "/gtlsserver.log") ||
        !WaitForUdpPort(port)) {
      server.Stop();
    }
  }
  if (!server.running()) {
    fprintf(stderr, "http3: gtlsserver did not start\n");
    return 1;
  }
  printf("http3: gtlsserver and gtlsclient of ngtcp2 %s\n",
         VersionOf({"dpkg-query", "-W", "-f=${Version}", "ngtcp2-client"})
             .c_str());

  BestRate ours_small, ours_big, theirs_small, theirs_big;
  int failures = 0;
  const std::string origin = std::string("https://") + kHost;
  const std::vector<std::string> small_urls(static_cast<size_t>(small_count),
                                            origin + "/small.bin");
  const std::vector<std::string> big_urls(static_cast<size_t>(big_count),
                                          origin + "/big.bin");
  const std::string ca_der = ReadFile(dir.path() + "/ca.der");
  for (int round = 0; round < options.rounds; ++round) {
    // A new context each round, so that ours too pays for its handshake.
    for (int big = 0; big < 2; ++big) {
      std::unique_ptr<net::URLRequestContextImpl> context =
          BuildTlsContext(ca_der, port, kHost);
      if (!context) return 1;
      // At the default HTTP/3 priority (urgency 3, not incremental) no
      // request sends a priority update, as gtlsclient sends none: the same
      // work on both sides. An incremental request would send one each.
      // (The peer's HTTP/3 library, Debian's nghttp3 0.8, also aborts when a
      // packet happens to end a priority update's bytes right after its
      // stream id, which a control stream full of them meets now and then.)
      const FetchTotals totals =
          FetchAll(context.get(), big ? big_urls : small_urls, kInFlight,
                   net::NetRequestPriority::LOWEST, /*incremental=*/false);
      if (totals.failed) {
        fprintf(stderr, "http3: %d fetches failed, first error %d\n",
                totals.failed, totals.first_error);
        ++failures;
      }
      if (big) {
        ours_big.Add(totals.megabytes_per_second());
      } else {
        ours_small.Add(totals.requests_per_second());
      }
    }
    if (const double s = GtlsclientSeconds(port, "/small.bin", small_count))
      theirs_small.Add(small_count / s);
    if (const double s = GtlsclientSeconds(port, "/big.bin", big_count))
      theirs_big.Add(big_count * (kBigBytes / 1e6) / s);
  }
  server.Stop();
  printf("http3 1 KB: ours %.0f req/s, gtlsclient %.0f req/s\n",
         ours_small.best, theirs_small.best);
  printf("http3 1 MB: ours %.1f MB/s, gtlsclient %.1f MB/s\n", ours_big.best,
         theirs_big.best);
  const double ratio =
      theirs_small.best > 0 && theirs_big.best > 0
          ? std::sqrt(ours_small.best / theirs_small.best *
                      (ours_big.best / theirs_big.best))
          : 0.0;
  PrintRatioValue("http3", "gtlsclient", ratio);
  return failures == 0 && ratio > 0 ? 0 : 1;
}

}  // namespace bench

// HTTP/2: 100 streams at a time over one TLS connection, URL requests of a
// built context against nghttpd, beside h2load with the same streams over
// one connection. Requests per second count for a 1 KB file, MB/s for a
// 1 MB one; the ratio line is their geometric mean.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Used for our fetches in flight, h2load's -m and nghttpd's -m alike, so both clients run at the
// same concurrency and the server's limit matches it.
constexpr int kStreams = 100;
constexpr size_t kSmallBytes = 1024;
constexpr size_t kBigBytes = 1024 * 1024;

// h2load's requests per second, or 0 when it failed or lost a request.
double H2loadRate(uint16_t port, const std::string& path, int count) {
  const CommandResult result = RunCommand(
      {"h2load", "-n", std::to_string(count), "-c", "1", "-m",
       std::to_string(kStreams),
       "https://127.0.0.1:" + std::to_string(port) + path});
  const size_t finished = result.output.find("finished in ");
  // Requiring "20000 succeeded" for a count of 20000 turns a run that lost requests into 0 instead
  // of a flattering rate.
  const std::string done = std::to_string(count) + " succeeded";
  if (result.exit_code != 0 || finished == std::string::npos ||
      result.output.find(done) == std::string::npos) {
    fprintf(stderr, "h2load failed:\n%s\n", result.output.c_str());
    return 0;
  }
  // The rate follows the first comma after the time: in "finished in 1.25s, 16000.00 req/s" the
  // pointer moves past ", " and atof reads 16000, stopping at the space.
  const size_t comma = result.output.find(", ", finished);
  return comma == std::string::npos
             ? 0
             : std::atof(result.output.c_str() + comma + 2);
}

}  // namespace

int RunHttp2Benchmark(const BenchOptions& options) {
  const int small_count = options.smoke ? 200 : 20000;
  // The smoke run has fewer big files than kStreams, so FetchAll has at most 10 of them in flight.
  const int big_count = options.smoke ? 10 : 500;
  ScratchDir dir("http2");
  if (!dir.ok() || !MakeCertificates(dir.path(), "h2.test")) return 1;
  // Only this subdirectory is served, which keeps the server's key and the logs beside it out of
  // the document root. It must exist before the two files are written into it.
  const std::string htdocs = dir.path() + "/htdocs";
  if (mkdir(htdocs.c_str(), 0755) != 0 ||
      !dir.Write("htdocs/small.bin", std::string(kSmallBytes, 's')) ||
      !dir.Write("htdocs/big.bin", std::string(kBigBytes, 'b'))) {
    return 1;
  }
  const uint16_t port = FreeTcpPort();
  PeerProcess server;
  if (!server.Start({"nghttpd", "-a", "127.0.0.1", "-d", htdocs, "-m",
                     std::to_string(kStreams), std::to_string(port),
                     dir.path() + "/server.key", dir.path() + "/server.pem"},
                    dir.path() + "/nghttpd.log") ||
      !WaitForTcpPort(port)) {
    fprintf(stderr, "http2: nghttpd did not start\n");
    return 1;
  }
  printf("http2: %s, %s\n", VersionOf({"nghttpd", "--version"}).c_str(),
         VersionOf({"h2load", "--version"}).c_str());
  // The URLs below name the certificate's host and no port; the port nghttpd listens on is handed
  // over here, along with the CA certificate.
  std::unique_ptr<net::URLRequestContextImpl> context =
      BuildTlsContext(ReadFile(dir.path() + "/ca.der"), port);
  if (!context) return 1;

  const std::vector<std::string> small_urls(static_cast<size_t>(small_count),
                                            "https://h2.test/small.bin");
  const std::vector<std::string> big_urls(static_cast<size_t>(big_count),
                                          "https://h2.test/big.bin");
  BestRate ours_small, ours_big, theirs_small, theirs_big;
  // Counts failed steps, not fetches: a round adds at most one however many of its fetches failed,
  // and any value above 0 makes the exit code 1.
  int failures = 0;
  // The first fetch makes the connection; the rounds then share it.
  if (FetchAll(context.get(), {"https://h2.test/small.bin"}, 1).completed != 1)
    ++failures;
  for (int round = 0; round < options.rounds; ++round) {
    const FetchTotals small = FetchAll(context.get(), small_urls, kStreams);
    const FetchTotals big = FetchAll(context.get(), big_urls, kStreams);
    if (small.failed || big.failed) {
      fprintf(stderr, "http2: %d fetches failed, first error %d\n",
              small.failed + big.failed,
              small.failed ? small.first_error : big.first_error);
      ++failures;
    }
    ours_small.Add(small.requests_per_second());
    ours_big.Add(big.megabytes_per_second());
    theirs_small.Add(H2loadRate(port, "/small.bin", small_count));
    // Requests per second become MB/s of 1e6 bytes, the unit of megabytes_per_second(): 1000 req/s
    // of 1048576 bytes give 1048.576. A failed run's 0 stays 0.
    theirs_big.Add(H2loadRate(port, "/big.bin", big_count) * kBigBytes / 1e6);
  }
  // The context goes before the server, so that our side is torn down while its peer still runs.
  context.reset();
  server.Stop();
  printf("http2 1 KB, %d streams: ours %.0f req/s, h2load %.0f req/s\n",
         kStreams, ours_small.best, theirs_small.best);
  printf("http2 1 MB, %d streams: ours %.0f MB/s, h2load %.0f MB/s\n", kStreams,
         ours_big.best, theirs_big.best);
  // The units cancel within each quotient, so req/s and MB/s can be combined: twice h2load's rate
  // on small files and half on big ones give sqrt(2 * 0.5) = 1. Without both h2load figures the
  // ratio is 0, which avoids dividing by zero and also makes the benchmark return 1.
  const double ratio =
      theirs_small.best > 0 && theirs_big.best > 0
          ? std::sqrt(ours_small.best / theirs_small.best *
                      (ours_big.best / theirs_big.best))
          : 0.0;
  PrintRatioValue("http2", "h2load", ratio);
  return failures == 0 && ratio > 0 ? 0 : 1;
}

}  // namespace bench

// HTTP/1.1 GETs over one keep-alive connection: URL requests of a built
// context (no cache) against nginx serving a 1 KB and a 1 MB file, beside
// curl fetching the same URLs over one connection and Node's http client
// with a keep-alive agent of one socket. Requests per second count for the
// small file, MB/s for the big one; the ratio line is their geometric mean.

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

namespace bench {
namespace {

constexpr size_t kSmallBytes = 1024;
constexpr size_t kBigBytes = 1024 * 1024;

struct Workload {
  int small_count;
  int big_count;
};

std::vector<std::string> Repeat(const std::string& url, int count) {
  return std::vector<std::string>(static_cast<size_t>(count), url);
}

// curl with every URL in one config file, so one process fetches them all
// over its one connection. Returns the seconds taken, 0 on failure.
double CurlSeconds(const ScratchDir& dir, const std::string& url, int count) {
  std::string config;
  for (int i = 0; i < count; ++i)
    config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  if (!dir.Write("curl.config", config)) return 0;
  const CommandResult result = RunCommand(
      {"curl", "--silent", "--show-error", "--fail", "--config",
       dir.path() + "/curl.config"});
  if (result.exit_code != 0) {
    fprintf(stderr, "curl failed: %s\n", result.output.c_str());
    return 0;
  }
  return result.seconds;
}

// Node's http client, one keep-alive socket, the GETs one after another;
// the script times itself so node's start does not count.
double NodeSeconds(const ScratchDir& dir, const std::string& url, int count) {
  const std::string script = R"JS(
const http = require('http');
const [url, count] = [process.argv[2], Number(process.argv[3])];
const agent = new http.Agent({keepAlive: true, maxSockets: 1});
let done = 0;
const start = process.hrtime.bigint();
function next() {
  if (done === count) {
    console.log(Number(process.hrtime.bigint() - start) / 1e9);
    agent.destroy();
    return;
  }
  http.get(url, {agent}, (res) => {
    if (res.statusCode !== 200) { console.error('status ' + res.statusCode); process.exit(1); }
    res.on('data', () => {});
    res.on('end', () => { ++done; next(); });
  }).on('error', (e) => { console.error(e.message); process.exit(1); });
}
next();
)JS";
  if (!dir.Write("client.js", script)) return 0;
  const CommandResult result = RunCommand(
      {"node", dir.path() + "/client.js", url, std::to_string(count)});
  if (result.exit_code != 0) {
    fprintf(stderr, "node failed: %s\n", result.output.c_str());
    return 0;
  }
  return std::atof(result.output.c_str());
}

}  // namespace

int RunHttp1Benchmark(const BenchOptions& options) {
  const Workload work = options.smoke ? Workload{20, 3} : Workload{5000, 300};
  ScratchDir dir("http1");
  const uint16_t port = FreeTcpPort();
  PeerProcess nginx;
  if (!dir.ok() || !dir.Write("small.bin", std::string(kSmallBytes, 's')) ||
      !dir.Write("big.bin", std::string(kBigBytes, 'b')) ||
      !StartNginx(dir, port, &nginx)) {
    fprintf(stderr, "http1: nginx did not start\n");
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string small_url = origin + "/small.bin";
  const std::string big_url = origin + "/big.bin";
  printf("http1: nginx %s, %s, node %s\n",
         VersionOf({"nginx", "-v"}).c_str(),
         VersionOf({"curl", "--version"}).c_str(),
         VersionOf({"node", "--version"}).c_str());

  std::unique_ptr<net::URLRequestContextImpl> context = BuildPlainContext();
  BestRate ours_small, ours_big, curl_small, curl_big, node_small, node_big;
  int failures = 0;
  for (int round = 0; round < options.rounds; ++round) {
    const FetchTotals small =
        FetchAll(context.get(), Repeat(small_url, work.small_count), 1);
    const FetchTotals big =
        FetchAll(context.get(), Repeat(big_url, work.big_count), 1);
    if (small.failed || big.failed) {
      fprintf(stderr, "http1: %d fetches failed, first error %d\n",
              small.failed + big.failed,
              small.failed ? small.first_error : big.first_error);
      ++failures;
    }
    ours_small.Add(small.requests_per_second());
    ours_big.Add(big.megabytes_per_second());
    if (const double s = CurlSeconds(dir, small_url, work.small_count))
      curl_small.Add(work.small_count / s);
    if (const double s = CurlSeconds(dir, big_url, work.big_count))
      curl_big.Add(work.big_count * (kBigBytes / 1e6) / s);
    if (const double s = NodeSeconds(dir, small_url, work.small_count))
      node_small.Add(work.small_count / s);
    if (const double s = NodeSeconds(dir, big_url, work.big_count))
      node_big.Add(work.big_count * (kBigBytes / 1e6) / s);
  }
  context.reset();
  nginx.Stop();

  printf("http1 1 KB: ours %.0f req/s, curl %.0f req/s, node %.0f req/s\n",
         ours_small.best, curl_small.best, node_small.best);
  printf("http1 1 MB: ours %.0f MB/s, curl %.0f MB/s, node %.0f MB/s\n",
         ours_big.best, curl_big.best, node_big.best);
  const auto mean_ratio = [](double a1, double b1, double a2, double b2) {
    return (b1 > 0 && b2 > 0) ? std::sqrt((a1 / b1) * (a2 / b2)) : 0.0;
  };
  const double to_curl =
      mean_ratio(ours_small.best, curl_small.best, ours_big.best, curl_big.best);
  const double to_node =
      mean_ratio(ours_small.best, node_small.best, ours_big.best, node_big.best);
  PrintRatioValue("http1", "curl", to_curl);
  PrintRatioValue("http1", "node", to_node);
  return failures == 0 && to_curl > 0 && to_node > 0 ? 0 : 1;
}

}  // namespace bench

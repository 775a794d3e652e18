// One cookie change told to every watch of its key, by the number of
// watches: the cost of a change should grow linearly with them (the
// complexity line reports the fit). Run by hand; not a test.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/cookies/cookie_change_notifier.h"
#include "url/canonical_url.h"

namespace {

void BM_DispatchToOneKey(benchmark::State& state) {
  net::CookieChangeNotifier notifier;
  const url::CanonicalURL url("https://www.a.test/");
  int64_t delivered = 0;
  std::vector<std::unique_ptr<net::CookieChangeWatch>> watches;
  for (int64_t i = 0; i < state.range(0); ++i) {
    watches.push_back(notifier.AddCallbackForUrl(
        url, std::nullopt,
        [&delivered](const net::CookieChange&) { ++delivered; }));
  }
  std::optional<net::StoredCookie> cookie = net::CreateStoredCookie(
      url, "n=1", base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000),
      std::nullopt, std::nullopt, net::CookieSourceKind::kHttp, nullptr);
  if (!cookie) {
    state.SkipWithError("no cookie");
    return;
  }
  const net::CookieChange change{*cookie, net::CookieAccessOutcome(),
                                 net::CookieChangeKind::kInserted};
  for (auto _ : state) notifier.DispatchChange(change, false);
  if (delivered != state.range(0) * static_cast<int64_t>(state.iterations())) {
    state.SkipWithError("a watch missed a change");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DispatchToOneKey)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

// The network benchmarks, each run by `network_benchmark NAME`. Every one
// starts its peers, measures our side and the anchor's in turns, prints
// the raw figures and its ratio line, stops its peers and returns 0 when
// both sides did their work.

#ifndef BENCH_NETWORK_BENCHMARKS_H_
#define BENCH_NETWORK_BENCHMARKS_H_

#include "bench/network/bench_support.h"

namespace bench {

int RunHttp1Benchmark(const BenchOptions& options);
int RunHttp2Benchmark(const BenchOptions& options);
int RunTlsBenchmark(const BenchOptions& options);
int RunHttp3Benchmark(const BenchOptions& options);
int RunDnsBenchmark(const BenchOptions& options);
// The DNS benchmark's measuring half, run by the benchmark itself inside
// the network namespace it made.
int RunDnsBenchmarkInNamespace(const BenchOptions& options);
int RunIpcBenchmark(const BenchOptions& options);
int RunServiceRoadBenchmark(const BenchOptions& options);

// The far end of the IPC benchmark, in a process of its own.
int RunIpcBenchmarkChild(int argc, char** argv);

}  // namespace bench

#endif  // BENCH_NETWORK_BENCHMARKS_H_

// network_benchmark: the client network stack, the IPC system and the
// network service timed against the tools people already use.
//
//   network_benchmark [--smoke] [--rounds=N] NAME...
//
// NAME is http1, http2, tls, http3, dns, ipc, service-road or all. Each
// prints its raw figures and one "NAME ratio to ANCHOR: R" line (higher is
// better for us). --smoke does a few requests only, to show each road
// still works. The exit status is 0 when every benchmark did its work.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "bench/network/benchmarks.h"
#include "bench/network/request_contexts.h"
#include "lumo/bindings/core_init.h"

namespace {

struct Entry {
  const char* name;
  int (*run)(const bench::BenchOptions&);
};

constexpr Entry kBenchmarks[] = {
    {"http1", bench::RunHttp1Benchmark},
    {"http2", bench::RunHttp2Benchmark},
    {"tls", bench::RunTlsBenchmark},
    {"http3", bench::RunHttp3Benchmark},
    {"dns", bench::RunDnsBenchmark},
    {"ipc", bench::RunIpcBenchmark},
    {"service-road", bench::RunServiceRoadBenchmark},
};

// Not listed: what the dns benchmark runs of itself in its namespace.
constexpr Entry kDnsInner = {"dns-inner", bench::RunDnsBenchmarkInNamespace};

int Usage() {
  fprintf(stderr,
          "usage: network_benchmark [--smoke] [--rounds=N] NAME...\n"
          "NAME: all");
  for (const Entry& entry : kBenchmarks) fprintf(stderr, " %s", entry.name);
  fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ipc-child") == 0)
    return bench::RunIpcBenchmarkChild(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  bench::BenchOptions options;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      options.smoke = true;
      options.rounds = 1;
    } else if (arg.rfind("--rounds=", 0) == 0) {
      options.rounds = std::atoi(arg.c_str() + 9);
      if (options.rounds < 1) return Usage();
    } else if (arg == "all") {
      for (const Entry& entry : kBenchmarks) names.push_back(entry.name);
    } else {
      names.push_back(arg);
    }
  }
  if (names.empty()) return Usage();

  // The IPC core comes up while the process has one thread, as in the
  // server; this process is its node's broker, for the IPC benchmark's
  // child to join.
  lumo::core::Configuration ipc;
  ipc.is_broker = true;
  lumo::core::Init(ipc);
  // Before any thread exists: the environment changes only here.
  bench::UseScratchCertificateHome();
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO,
                                    /*is_main_thread=*/true);
  base::ThreadPool::CreateAndStartInstance("network_benchmark");
  int failed = 0;
  for (const std::string& name : names) {
    const Entry* found = nullptr;
    for (const Entry& entry : kBenchmarks)
      if (name == entry.name) found = &entry;
    if (name == kDnsInner.name) found = &kDnsInner;
    if (!found) return Usage();
    if (found->run(options) != 0) {
      printf("%s: failed\n", name.c_str());
      ++failed;
    }
    fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}

// The cost of the text of one stack trace, as an error reply pays it: the
// first text (which reads the modules' symbol and line tables), a repeated
// one (tables kept) and Print's way, which reads the tables every time
// because it must stay safe in a signal handler. Run by hand; prints the
// ratio of the first text to a repeated one at the end.
//
//   stack_trace_benchmark [benchmark flags]

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/debug/stack_trace.h"
#include "benchmark/benchmark.h"

namespace {

// A trace some frames deep, like one made inside a command handler.
__attribute__((noinline)) base::StackTrace CaptureNested(int depth) {
  if (depth == 0) return base::StackTrace();
  base::StackTrace trace = CaptureNested(depth - 1);
  asm volatile("" ::: "memory");
  return trace;
}

const base::StackTrace& Trace() {
  static const base::StackTrace trace = CaptureNested(12);
  return trace;
}

double MicrosecondsOf(void (*work)(), int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) work();
  const std::chrono::duration<double, std::micro> spent =
      std::chrono::steady_clock::now() - start;
  return spent.count() / times;
}

void TextOnce() { benchmark::DoNotOptimize(Trace().ToString()); }

void BM_RepeatedText(benchmark::State& state) {
  for (auto _ : state) TextOnce();
}
BENCHMARK(BM_RepeatedText);

// Print's output goes to /dev/null while it is measured.
void BM_PrintReadingTablesEveryTime(benchmark::State& state) {
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDERR_FILENO);
  for (auto _ : state) Trace().Print();
  dup2(saved, STDERR_FILENO);
  close(null);
  close(saved);
}
BENCHMARK(BM_PrintReadingTablesEveryTime)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Before anything else touches the tables.
  const double first = MicrosecondsOf(&TextOnce, 1);
  const double repeated = MicrosecondsOf(&TextOnce, 1000);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printf("%zu frames: first text %.0f us, repeated %.1f us, ratio %.0f\n",
         Trace().addresses().size(), first, repeated, first / repeated);
  return 0;
}

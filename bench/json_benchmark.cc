// Read and write throughput of the runtime's JSON reader and writer, beside
// RapidJSON on the same documents. Run by hand:
//
//   out/<dir>/bench/json_benchmark
//
// Each benchmark reports MB/s of JSON text; after the run a table gives the
// ratio of our throughput to RapidJSON's for every document and direction.
// Both sides check the UTF-8 of strings, reading and writing.
//
// On a shared machine one round of a benchmark may meet a burst of other
// work. Unless told otherwise, every benchmark is therefore run for five
// short rounds, the rounds of all benchmarks in a random order (ours and
// RapidJSON's in turns), and the table takes each benchmark's best round.
// Flags given on the command line replace these defaults.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/values.h"

namespace {

// A deterministic pseudo-random sequence, so every run sees the same input.
class Lcg {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  double NextDouble() { return Next() / 4294967296.0; }

 private:
  uint64_t state_ = 42;
};

// Records shaped like the element and window data the server exchanges.
base::Value MakeRecords() {
  base::ListValue records;
  const char* kWords[] = {
      "button",    "input", "\"quoted\"", "caf\xC3\xA9", "snow \xE2\x98\x83",
      "tab\there", "<div>", "path/to"};
  Lcg random;
  for (int i = 0; i < 4000; ++i) {
    base::ListValue tags;
    for (int t = 0; t < 3; ++t) tags.AppendCString(kWords[random.Next() % 8]);
    std::string text;
    for (int w = 0; w < 12; ++w) {
      text += kWords[random.Next() % 8];
      text += ' ';
    }
    records.AppendDict(
        base::DictValue()
            .SetInt("id", i)
            .SetString("name", "element-" + std::to_string(i))
            .SetDict("rect", base::DictValue()
                                 .SetDouble("x", random.NextDouble() * 1920)
                                 .SetDouble("y", random.NextDouble() * 1080)
                                 .SetInt("width", 100 + i % 50)
                                 .SetDouble("height", 20.25))
            .SetBool("visible", i % 2 == 0)
            .SetList("tags", std::move(tags))
            .Set("parent", base::ValueFromKind(base::ValueKind::kNone))
            .SetString("text", std::move(text)));
  }
  return base::ValueFromList(std::move(records));
}

base::Value MakeNumbers() {
  base::ListValue numbers;
  Lcg random;
  for (int i = 0; i < 100000; ++i) {
    if (i % 2 == 0)
      numbers.AppendInt(static_cast<int32_t>(random.Next()));
    else
      numbers.AppendDouble((random.NextDouble() - 0.5) * 1e6);
  }
  return base::ValueFromList(std::move(numbers));
}

base::Value MakeStrings() {
  base::ListValue strings;
  Lcg random;
  const char* kFragments[] = {"plain ascii text ", "\xE6\x97\xA5\xE6\x9C\xAC ",
                              "escape\\me ",       "line\nbreak ",
                              "\xF0\x9F\x98\x80 ", "\"q\" "};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int p = 0; p < 6; ++p) text += kFragments[random.Next() % 6];
    strings.AppendString(std::move(text));
  }
  return base::ValueFromList(std::move(strings));
}

struct Document {
  std::string name;
  std::string text;
};

const std::vector<Document>& Documents() {
  static const std::vector<Document>* documents = [] {
    auto* list = new std::vector<Document>;
    std::pair<const char*, base::Value> sources[] = {
        {"records", MakeRecords()},
        {"numbers", MakeNumbers()},
        {"strings", MakeStrings()},
    };
    for (auto& [name, value] : sources) {
      list->push_back(
          {name, base::JsonWriteToString(base::JSON_WRITE_PRETTY,
                                         base::JSON_MAX_DEPTH, value)
                     .value()});
    }
    return list;
  }();
  return *documents;
}

void ReadOurs(benchmark::State& state, const Document* document) {
  for (auto _ : state) {
    std::optional<base::Value> value =
        base::JsonReadValue(document->text, base::JSON_READ_STRICT);
    if (!value) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * document->text.size());
}

// Our reader always checks that strings are well-formed UTF-8 (ill-formed
// text is an error); RapidJSON is asked to check the same, so that both
// read rows measure the same work.
constexpr unsigned kRapidJsonReadFlags =
    rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

void ReadRapidJson(benchmark::State& state, const Document* document) {
  for (auto _ : state) {
    rapidjson::Document parsed;
    parsed.Parse<kRapidJsonReadFlags>(document->text.data(),
                                      document->text.size());
    if (parsed.HasParseError()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(state.iterations() * document->text.size());
}

void WriteOurs(benchmark::State& state, const Document* document) {
  base::Value value = base::JsonReadValue(document->text, 0).value();
  std::string output;
  size_t bytes = 0;
  for (auto _ : state) {
    if (!base::JsonWrite(&output, base::JSON_MAX_DEPTH, value))
      state.SkipWithError("write failed");
    bytes += output.size();
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(bytes);
}

// Our writer checks the UTF-8 it writes too (ill-formed bytes become
// U+FFFD); RapidJSON's is asked to check it.
using RapidJsonWriter =
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>,
                      rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteValidateEncodingFlag>;

void WriteRapidJson(benchmark::State& state, const Document* document) {
  rapidjson::Document parsed;
  parsed.Parse<kRapidJsonReadFlags>(document->text.data(),
                                    document->text.size());
  size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    RapidJsonWriter writer(buffer);
    parsed.Accept(writer);
    bytes += buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.SetBytesProcessed(bytes);
}

// Keeps each benchmark's throughput for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      double& best = throughput_[run.benchmark_name()];
      best = std::max(best, static_cast<double>(it->second.value));
    }
  }

  void PrintRatios() const {
    printf("\n%-10s %-6s %12s %12s %8s\n", "document", "op", "ours MB/s",
           "rapidjson", "ratio");
    for (const Document& document : Documents()) {
      for (const char* op : {"Read", "Write"}) {
        double ours = Find(std::string(op) + "Ours/" + document.name);
        double theirs = Find(std::string(op) + "RapidJson/" + document.name);
        if (ours <= 0 || theirs <= 0) continue;
        printf("%-10s %-6s %12.1f %12.1f %8.2f\n", document.name.c_str(), op,
               ours / 1e6, theirs / 1e6, ours / theirs);
      }
    }
  }

 private:
  double Find(const std::string& name) const {
    auto it = throughput_.find(name);
    return it == throughput_.end() ? 0 : it->second;
  }

  std::map<std::string, double> throughput_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Document& document : Documents()) {
    const std::string& name = document.name;
    benchmark::RegisterBenchmark(("ReadOurs/" + name).c_str(), ReadOurs,
                                 &document);
    benchmark::RegisterBenchmark(("ReadRapidJson/" + name).c_str(),
                                 ReadRapidJson, &document);
    benchmark::RegisterBenchmark(("WriteOurs/" + name).c_str(), WriteOurs,
                                 &document);
    benchmark::RegisterBenchmark(("WriteRapidJson/" + name).c_str(),
                                 WriteRapidJson, &document);
  }
  // The defaults go first: a flag given again later overrides them.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char min_time[] = "--benchmark_min_time=0.1";
  args.insert(args.begin() + 1, {repetitions, interleaving, min_time});
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

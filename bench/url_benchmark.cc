// URL canonicalisation throughput on the differential-test corpus
// (url/testdata/url_corpus.txt), in URLs per second. Run by hand; compare
// with `node bench/url_benchmark.js`, which times node's URL class on the
// same corpus.
//
//   url_benchmark [--corpus=PATH] [benchmark flags]

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/benchmark.h"
#include "url/canonical_url.h"
#include "url/canon_output.h"
#include "url/parsed_url.h"
#include "url/url_parse.h"

namespace {

struct Entry {
  std::string input;
  std::string base;  // Empty for absolute entries.
};

// Must hold its final value before the first call to Corpus(), which reads the file once and keeps
// the result; main sets it before any benchmark runs.
std::string g_corpus_path = ZV_URL_CORPUS;

// Appends one code point as one to four UTF-8 bytes: the lead byte carries the top bits, each
// later byte six more. 0x20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not
// checked here, so DecodeField replaces lone ones with U+FFFD first.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The length test also turns down the empty view DecodeField passes when too little text is left.
// The cast matters because isxdigit is undefined for negative char values.
bool IsHex4(std::string_view digits) {
  return digits.size() == 4 &&
         std::all_of(digits.begin(), digits.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// The corpus escapes: \t \n \r \\ and \uXXXX (UTF-16 units; a pair of
// surrogates is one code point, a lone one U+FFFD as JavaScript would send).
std::string DecodeField(std::string_view text) {
  std::string out;
  // A high surrogate waiting for its low half. Zero can mean "none" because high surrogates start
  // at 0xD800.
  uint32_t pending_high = 0;
  auto flush_high = [&] {
    if (pending_high) {
      AppendUtf8(0xFFFD, &out);
      pending_high = 0;
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is copied as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      flush_high();
      out += text[i];
      continue;
    }
    const char esc = text[i + 1];
    // The four digits sit at i + 2 to i + 5, so i + 5 must be a valid index.
    const std::string_view digits =
        i + 5 < text.size() ? text.substr(i + 2, 4) : std::string_view();
    if (esc == 'u' && IsHex4(digits)) {
      const auto unit = static_cast<uint32_t>(
          std::strtoul(std::string(digits).c_str(), nullptr, 16));
      // With the loop's own ++i this steps over all six characters of the escape.
      i += 5;
      if (unit >= 0xD800 && unit < 0xDC00) {
        // A second high surrogate in a row leaves the first one without a partner, so that one
        // goes out as U+FFFD before the new one waits.
        flush_high();
        pending_high = unit;
      } else if (unit >= 0xDC00 && unit < 0xE000 && pending_high) {
        AppendUtf8(0x10000 + ((pending_high - 0xD800) << 10) + (unit - 0xDC00),
                   &out);
        pending_high = 0;
      } else {
        flush_high();
        AppendUtf8(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit, &out);
      }
      continue;
    }
    flush_high();
    ++i;
    out += esc == 't' ? '\t' : esc == 'n' ? '\n' : esc == 'r' ? '\r' : esc;
  }
  // The text may end while a high surrogate still waits.
  flush_high();
  return out;
}

// Loaded on first use and never changed afterwards, so pointers to its entries stay valid for the
// whole run. An unreadable file ends the process with status 1.
const std::vector<Entry>& Corpus() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> result;
    std::ifstream file(g_corpus_path);
    if (!file) {
      std::fprintf(stderr, "url_benchmark: cannot read %s\n",
                   g_corpus_path.c_str());
      std::exit(1);
    }
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line.starts_with(";;"))
        continue;
      // A raw tab separates input from base, so a tab inside a field has to be written as \t.
      // Without a separator, substr(0, npos) takes the whole line and the base stays empty.
      const size_t tab = line.find('\t');
      Entry entry;
      entry.input = DecodeField(std::string_view(line).substr(0, tab));
      if (tab != std::string::npos)
        entry.base = DecodeField(std::string_view(line).substr(tab + 1));
      result.push_back(std::move(entry));
    }
    return result;
  }();
  return entries;
}

// Picks the entries with a base when `relative` is true, else those without one. The pointers
// refer into Corpus().
std::vector<const Entry*> Select(bool relative) {
  std::vector<const Entry*> selected;
  for (const Entry& entry : Corpus()) {
    if (entry.base.empty() != relative)
      selected.push_back(&entry);
  }
  return selected;
}

// Splitting into components only.
void BM_ParseStandardURL(benchmark::State& state) {
  const std::vector<const Entry*> entries = Select(false);
  for (auto _ : state) {
    for (const Entry* entry : entries) {
      url::ParsedURL parsed;
      url::ParseStandardURL(entry->input.data(),
                            static_cast<int32_t>(entry->input.size()), &parsed);
      benchmark::DoNotOptimize(parsed);
    }
  }
  // One iteration covers every selected entry, so the item count is what turns the timing into
  // URLs per second.
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_ParseStandardURL);

// The absolute entries, as node's `new URL(text)`.
void BM_CanonicalURLFromText(benchmark::State& state) {
  const std::vector<const Entry*> entries = Select(false);
  for (auto _ : state) {
    for (const Entry* entry : entries) {
      url::CanonicalURL url(entry->input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_CanonicalURLFromText);

// The entries with a base, as node's `new URL(text, base)` (the base is
// parsed once beforehand).
void BM_ResolveRelative(benchmark::State& state) {
  const std::vector<const Entry*> entries = Select(true);
  // bases[i] belongs to entries[i]; both loops below rely on this shared order.
  std::vector<url::CanonicalURL> bases;
  for (const Entry* entry : entries)
    bases.emplace_back(entry->base);
  for (auto _ : state) {
    for (size_t i = 0; i < entries.size(); ++i) {
      url::CanonicalURL url = bases[i].ResolveRelative(entries[i]->input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_ResolveRelative);

}  // namespace

int main(int argc, char** argv) {
  // Our own flag first; the rest goes to the benchmark library.
  std::vector<char*> args;
  // Starts at 0 because the benchmark library expects the program name as its first argument.
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--corpus="))
      g_corpus_path = std::string(arg.substr(9));
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#include "base/test/fuzz_corpus_replay.h"
#include "gtest/gtest.h"
#include "net/http/test/http_stream_parser_fuzz_entry_point.h"

namespace net {
namespace {

// Every corpus input and its truncations, bit flips and seeded mutations:
// a built response must come out as sent, raw bytes must end in a result.
TEST(HttpStreamParserFuzzCorpusTest, ReplaysEveryInput) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_HTTP_FUZZ_CORPUS, "http", /*mutation_rounds=*/100, /*seed=*/29,
      [](const uint8_t* data, size_t size) {
        test::FuzzHttpStreamParser(data, size);
      });
  EXPECT_GE(counts.inputs, 15u);
  EXPECT_GT(counts.runs, 3000u);
}

// Generated responses on our side alone (the peer comparison runs only in
// the fuzzer, with node): one in the common grammar must come out as sent.
TEST(HttpStreamParserFuzzCorpusTest, ReplaysEveryGeneratedResponse) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_HTTP_FUZZ_CORPUS, "response", /*mutation_rounds=*/100, /*seed=*/37,
      [](const uint8_t* data, size_t size) {
        test::FuzzHttpResponseAgainstPeer(data, size, /*peer=*/nullptr);
      });
  EXPECT_GE(counts.inputs, 20u);
  EXPECT_GT(counts.runs, 3000u);
}

// The decoder in blocks cut anywhere against the rules read in one pass.
TEST(ChunkedBodyDecoderFuzzCorpusTest, ReplaysEveryInput) {
  const base::test::FuzzReplayCounts counts = base::test::ReplayFuzzCorpus(
      NET_HTTP_FUZZ_CORPUS, "chunked", /*mutation_rounds=*/300, /*seed=*/31,
      [](const uint8_t* data, size_t size) {
        test::FuzzChunkedBodyDecoder(data, size);
      });
  EXPECT_GE(counts.inputs, 10u);
  EXPECT_GT(counts.runs, 3000u);
}

}  // namespace
}  // namespace net

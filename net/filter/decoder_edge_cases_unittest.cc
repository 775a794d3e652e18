// The decoders' edge cases in one table, each row naming the rule it
// follows. Bodies are made while the test runs by the system's gzip,
// brotli and zstd tools (python3's zlib for "deflate", which those tools
// do not write), then cut, extended or damaged as the row says.
//
// Rules:
// - kCompatible: what a client must do to read what servers send: tolerate
//   bytes after the end of the compressed data, bare deflate data labelled
//   "deflate", a second gzip member (dropped), header fields of any
//   content.
// - kCutBodyFails: a body that ends inside its compressed stream is a
//   failure (-330), not a shorter success: the bytes decoded so far are
//   delivered and the read that finds the end fails.
// - kBadTrailerFails: a gzip member whose trailer does not match its data
//   (CRC-32 or length) is corrupt and fails (-330).
//
// The statistics of the brotli and zstd decoders (compression percentage,
// memory) have their own tests beside those decoders, and the header
// fields gzip cannot write (extra field, comment, header CRC) are made by
// hand in gzip_filter_stream_unittest.cc.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/filter/brotli_filter_stream.h"
#include "net/filter/gzip_filter_stream.h"
#include "net/filter/scripted_source_stream_for_testing.h"
#include "net/filter/tool_vectors_for_testing.h"
#include "net/filter/zstd_filter_stream.h"

namespace net {
namespace {

enum class Rule { kCompatible, kCutBodyFails, kBadTrailerFails };

const char* RuleName(Rule rule) {
  switch (rule) {
    case Rule::kCompatible:
      return "compatible";
    case Rule::kCutBodyFails:
      return "cut body fails";
    case Rule::kBadTrailerFails:
      return "bad trailer fails";
  }
  return "";
}

std::unique_ptr<SourceStream> MakeDecoder(ContentCodingType coding,
                                          std::unique_ptr<SourceStream> raw) {
  switch (coding) {
    case ContentCodingType::kGzip:
    case ContentCodingType::kDeflate:
      return CreateGzipFilterStream(std::move(raw), coding);
    case ContentCodingType::kBrotli:
      return CreateBrotliFilterStream(std::move(raw));
    case ContentCodingType::kZstd:
      return CreateZstdFilterStream(std::move(raw));
    default:
      return nullptr;
  }
}

// A bare zlib stream that yields nothing for its first 1,000 bytes (empty
// stored blocks) and then ends empty: no tool writes this on purpose.
std::string SilentZlibStream() {
  std::string encoded("\x78\x01", 2);
  const std::string empty_stored_block("\x00\x00\x00\xff\xff", 5);
  while (encoded.size() < 1000) encoded += empty_stored_block;
  return encoded + std::string("\x03\x00\x00\x00\x00\x01", 6);
}

std::string Flip(std::string s, size_t from_end) {
  s[s.size() - from_end] = static_cast<char>(s[s.size() - from_end] ^ 1);
  return s;
}

struct Row {
  const char* what;
  Rule rule;
  ContentCodingType coding;
  // The tool that encodes; empty for a body given as it is.
  std::string pipeline;
  // What is done to the tool's output.
  std::function<std::string(const std::string& encoded)> change;
  // The body that goes in; the sample when none.
  std::optional<std::string> input;
  // Bytes per upstream read; 0 for all at once.
  size_t chunk;
  int result;
  // On failure: whether all of the input came out before the read that
  // failed (the damage is after the data), or only a part of it.
  bool whole_before_failure = false;
};

std::string Same(const std::string& s) { return s; }

TEST(DecoderEdgeCasesTest, EveryEdgeCaseFollowsItsRule) {
  const std::string sample = SampleBody(40 * 1024);
  std::string second_member;
  ASSERT_TRUE(RunToolPipeline("gzip -c -1", "and a second member\n",
                              &second_member));
  const auto gzip = ContentCodingType::kGzip;
  const auto deflate = ContentCodingType::kDeflate;
  const auto br = ContentCodingType::kBrotli;
  const auto zstd = ContentCodingType::kZstd;
  const int kFailed = ERR_CONTENT_DECODING_FAILED;
  const std::string kGzip = "gzip -c -9";
  // Through a file of its own name, so the header carries it.
  const std::string kGzipNamed = "cat > page.txt && gzip -c -N page.txt";
  const std::string kZlib(kZlibPipeline), kRaw(kRawDeflatePipeline);
  const std::string kBrotli = "brotli -c -q 9";
  // Through a pipe: the tool cannot know the size and keeps the window
  // its options ask for.
  const std::string kZstd = "cat | zstd -q -c -9";

  const auto kSample = std::nullopt;
  const Row rows[] = {
      // Gzip and deflate.
      {"gzip one byte per read", Rule::kCompatible, gzip, kGzip, Same, kSample,
       1, OK},
      {"gzip header with a file name", Rule::kCompatible, gzip, kGzipNamed,
       Same, kSample, 0, OK},
      {"deflate with zlib's wrapper", Rule::kCompatible, deflate, kZlib, Same,
       kSample, 7, OK},
      {"deflate without zlib's wrapper", Rule::kCompatible, deflate, kRaw,
       Same, kSample, 7, OK},
      {"deflate silent for 1,000 bytes", Rule::kCompatible, deflate, "",
       [](const std::string&) { return SilentZlibStream(); }, "", 0, OK},
      {"gzip then a second member", Rule::kCompatible, gzip, kGzip,
       [&](const std::string& e) { return e + second_member; }, kSample, 0, OK},
      {"gzip then a cut second member", Rule::kCompatible, gzip, kGzip,
       [&](const std::string& e) { return e + second_member.substr(0, 12); },
       kSample, 1, OK},
      {"gzip then garbage", Rule::kCompatible, gzip, kGzip,
       [](const std::string& e) { return e + "garbage"; }, kSample, 0, OK},
      {"gzip bad magic", Rule::kCompatible, gzip, kGzip,
       [](const std::string& e) { return "\x1e" + e.substr(1); }, kSample, 0,
       kFailed},
      {"gzip bad compression method", Rule::kCompatible, gzip, kGzip,
       [](const std::string& e) {
         return e.substr(0, 2) + "\x07" + e.substr(3);
       },
       kSample, 0, kFailed},
      {"gzip wrong trailer CRC", Rule::kBadTrailerFails, gzip, kGzip,
       [](const std::string& e) { return Flip(e, 8); }, kSample, 0, kFailed,
       true},
      {"gzip wrong trailer length", Rule::kBadTrailerFails, gzip, kGzip,
       [](const std::string& e) { return Flip(e, 4); }, kSample, 0, kFailed,
       true},
      {"gzip cut in the header", Rule::kCutBodyFails, gzip, kGzip,
       [](const std::string& e) { return e.substr(0, 5); }, kSample, 1,
       kFailed},
      {"gzip cut in the body", Rule::kCutBodyFails, gzip, kGzip,
       [](const std::string& e) { return e.substr(0, e.size() / 2); }, kSample,
       0, kFailed},
      {"gzip cut in the trailer", Rule::kCutBodyFails, gzip, kGzip,
       [](const std::string& e) { return e.substr(0, e.size() - 3); }, kSample,
       0, kFailed, true},
      {"deflate cut", Rule::kCutBodyFails, deflate, kRaw,
       [](const std::string& e) { return e.substr(0, e.size() / 2); }, kSample,
       0, kFailed},
      // Brotli.
      {"brotli one byte per read", Rule::kCompatible, br, kBrotli, Same,
       kSample, 1, OK},
      {"brotli then garbage", Rule::kCompatible, br, kBrotli,
       [](const std::string& e) { return e + "trailing garbage"; }, kSample, 0,
       OK},
      {"brotli corrupt", Rule::kCompatible, br, kBrotli,
       [](const std::string& e) {
         std::string c = e;
         c[c.size() / 2] = static_cast<char>(c[c.size() / 2] ^ 0x55);
         return c;
       },
       kSample, 0, kFailed},
      {"brotli cut", Rule::kCutBodyFails, br, kBrotli,
       [](const std::string& e) { return e.substr(0, e.size() / 2); }, kSample,
       1, kFailed},
      // Zstd.
      {"zstd one byte per read", Rule::kCompatible, zstd, kZstd, Same, kSample,
       1, OK},
      {"zstd window of 8 MiB", Rule::kCompatible, zstd, kZstd + " --long=23",
       Same, kSample, 0, OK},
      {"zstd window of 16 MiB", Rule::kCompatible, zstd, kZstd + " --long=24",
       Same, kSample, 0, ERR_ZSTD_WINDOW_SIZE_TOO_BIG},
      {"zstd bad magic", Rule::kCompatible, zstd, kZstd,
       [](const std::string& e) { return "X" + e.substr(1); }, kSample, 0,
       kFailed},
      {"zstd cut", Rule::kCutBodyFails, zstd, kZstd,
       [](const std::string& e) { return e.substr(0, e.size() / 2); }, kSample,
       1, kFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " (" + RuleName(row.rule) + ")");
    const std::string input = row.input.value_or(sample);
    std::string encoded;
    if (!row.pipeline.empty()) {
      ASSERT_TRUE(RunToolPipeline(row.pipeline, input, &encoded));
    }
    encoded = row.change(encoded);
    auto raw = std::make_unique<ScriptedSourceStream>();
    raw->AddChunks(encoded, row.chunk ? row.chunk : encoded.size());
    raw->AddResult(0);
    std::unique_ptr<SourceStream> stream =
        MakeDecoder(row.coding, std::move(raw));
    ASSERT_TRUE(stream);
    std::string out;
    EXPECT_EQ(row.result, ReadAllForTesting(stream.get(), 4096, &out));
    if (row.result == OK) {
      EXPECT_TRUE(out == input) << out.size() << " of " << input.size();
    } else if (row.whole_before_failure) {
      EXPECT_TRUE(out == input) << out.size() << " of " << input.size();
    } else {
      // What came before the failure is true, and not all of it.
      EXPECT_LT(out.size(), input.size());
      EXPECT_TRUE(input.starts_with(out)) << out.size();
    }
  }
}

// Zstd frames that follow one another all decode, unlike gzip members.
TEST(DecoderEdgeCasesTest, ZstdFramesOneAfterAnotherAllDecode) {
  std::string first, second;
  ASSERT_TRUE(RunToolPipeline("cat | zstd -q -c -9", "first frame, ", &first));
  ASSERT_TRUE(RunToolPipeline("cat | zstd -q -c -1", "second frame", &second));
  auto raw = std::make_unique<ScriptedSourceStream>();
  raw->AddChunks(first + second, 3);
  raw->AddResult(0);
  std::unique_ptr<SourceStream> stream = CreateZstdFilterStream(std::move(raw));
  std::string out;
  EXPECT_EQ(OK, ReadAllForTesting(stream.get(), 4096, &out));
  EXPECT_EQ("first frame, second frame", out);
}

}  // namespace
}  // namespace net

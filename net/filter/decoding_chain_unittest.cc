/*
 * Checks the parsing of names, the list of codings taken from headers, and a chain that decodes a
 * real body. The first two tests walk tables of cases; the third encodes its body with the gzip
 * and brotli tools, so it needs both where it runs.
 */
#include "net/filter/decoding_chain.h"

#include <memory>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "net/filter/scripted_source_stream_for_testing.h"
#include "net/filter/tool_vectors_for_testing.h"
#include "net/http/http_response_headers.h"

namespace net {
namespace {

using Type = ContentCodingType;

// Names are matched whole and untrimmed, so "gzip " and "brotli" are unrecognized, while "" has a
// table entry of its own and gives kNone.
TEST(DecodingChainTest, ParsesCodingNamesInAnyCase) {
  struct {
    const char* name;
    Type type;
  } cases[] = {{"gzip", Type::kGzip},
               {"GZip", Type::kGzip},
               {"x-gzip", Type::kGzip},
               {"X-GZIP", Type::kGzip},
               {"deflate", Type::kDeflate},
               {"br", Type::kBrotli},
               {"BR", Type::kBrotli},
               {"zstd", Type::kZstd},
               {"", Type::kNone},
               {"identity", Type::kUnrecognized},
               {"gzip ", Type::kUnrecognized},
               {"brotli", Type::kUnrecognized}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.type, ParseContentCoding(c.name)) << c.name;
    EXPECT_EQ(c.type, ContentEncodingTypeOfName(c.name)) << c.name;
  }
}

// One value that is unknown or not accepted empties the whole list: "gzip,,br" has an empty middle
// value, which parses to kNone, and "gzip, br" fails against gzip_only although its gzip passed.
// "x-gzip" is accepted there because it has become kGzip before the set is asked.
TEST(DecodingChainTest, ListsTheResponseCodings) {
  const std::set<ContentCoding> gzip_only = {ContentCoding::kGzip};
  struct {
    const char* headers;
    std::optional<std::set<ContentCoding>> accepted;
    std::vector<Type> codings;
  } cases[] = {
      {"", std::nullopt, {}},
      {"Content-Encoding: GZip\r\n", std::nullopt, {Type::kGzip}},
      {"Content-Encoding: gzip, br\r\n",
       std::nullopt,
       {Type::kGzip, Type::kBrotli}},
      {"Content-Encoding: gzip\r\nContent-Encoding: zstd, gzip\r\n",
       std::nullopt,
       {Type::kGzip, Type::kZstd, Type::kGzip}},
      {"Content-Encoding: gzip, identity\r\n", std::nullopt, {}},
      {"Content-Encoding: gzip,,br\r\n", std::nullopt, {}},
      {"Content-Encoding: x-gzip\r\n", gzip_only, {Type::kGzip}},
      {"Content-Encoding: br\r\n", gzip_only, {}},
      {"Content-Encoding: gzip, br\r\n", gzip_only, {}},
  };
  for (const auto& c : cases) {
    auto headers = HttpResponseHeaders::TryCreate(
        std::string("HTTP/1.1 200 OK\r\n") + c.headers + "\r\n");
    ASSERT_TRUE(headers);
    EXPECT_EQ(c.codings, ListResponseCodings(c.accepted, *headers))
        << c.headers;
  }
}

TEST(DecodingChainTest, UndoesTheLastCodingFirst) {
  // Content-Encoding: gzip, br: gzip was applied first, brotli last.
  const std::string body = SampleBody(20000);
  std::string encoded;
  ASSERT_TRUE(RunToolPipeline("gzip -c | brotli -c", body, &encoded));
  auto upstream = std::make_unique<ScriptedSourceStream>();
  upstream->AddChunks(encoded, 100);
  upstream->AddResult(0);
  std::unique_ptr<SourceStream> chain =
      BuildDecodingChain(std::move(upstream), {Type::kGzip, Type::kBrotli});
  ASSERT_TRUE(chain);
  // The names run from the innermost decoder outwards, in the order the data passes them, while
  // type() answers for the outermost.
  EXPECT_EQ("BROTLI,GZIP", chain->DescribeChain());
  EXPECT_EQ(Type::kGzip, chain->type());
  std::string out;
  EXPECT_EQ(0, ReadAllForTesting(chain.get(), 1000, &out));
  EXPECT_TRUE(out == body);
}

TEST(DecodingChainTest, AnEmptyListLeavesTheBodyAsItIs) {
  auto upstream = std::make_unique<ScriptedSourceStream>();
  // Taken before the move empties the unique_ptr. Getting the same address back shows that no
  // filter was put around the stream.
  SourceStream* raw = upstream.get();
  EXPECT_EQ(raw, BuildDecodingChain(std::move(upstream), {}).get());
}

}  // namespace
}  // namespace net

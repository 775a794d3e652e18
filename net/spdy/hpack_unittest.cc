/*
 * Tests the HPACK decoder, encoder, header table and Huffman coder against fixed bytes and against
 * each other. Example sequences pair the hex of each block with its fields and the dynamic table
 * it leaves, so the same data drives decoding in one test and encoding in another. A decoder test
 * starts a block with a collecting handler, feeds fragments, ends the block and compares the
 * outcome. Blocks of a sequence share one coder and must run in order, because later ones refer to
 * entries that earlier ones added.
 */
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "net/spdy/hpack_decoder.h"
#include "net/spdy/hpack_encoder.h"
#include "net/spdy/hpack_header_table.h"
#include "net/spdy/hpack_huffman.h"

namespace net {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Drops the spaces first and then reads two digits at a time, so "8286 84" and "82 86 84" give the
// same three bytes. A digit left without a partner is ignored.
std::string FromHex(std::string_view hex) {
  std::string out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr,
                                              16)));
  return out;
}

// Copies each field into strings of its own, so that the comparison does not depend on how long
// the views stay valid. Nothing clears the list between blocks, hence a new object wherever the
// fields of one block are compared.
class Collector : public HpackHeaderHandler {
 public:
  void OnHeader(std::string_view name, std::string_view value) override {
    fields.emplace_back(std::string(name), std::string(value));
  }
  Fields fields;
};

Fields DynamicTable(const HpackHeaderTable& table) {
  return Fields(table.dynamic_entries().begin(),
                table.dynamic_entries().end());
}

Http2HeaderBlock ToBlock(const Fields& fields) {
  Http2HeaderBlock block;
  for (const auto& [name, value] : fields)
    block.AppendValueOrAddHeader(name, value);
  return block;
}

// One header block of an example sequence: its bytes, the fields it
// carries, and the dynamic table after it (newest first) with its size.
struct ExampleBlock {
  const char* hex;
  Fields fields;
  Fields table;
  size_t table_size;
};

struct Example {
  const char* name;
  uint32_t table_size;
  bool huffman;
  std::vector<ExampleBlock> blocks;
};

const Fields kRequest1 = {{":method", "GET"},
                          {":scheme", "http"},
                          {":path", "/"},
                          {":authority", "www.example.com"}};
const Fields kRequest2 = {{":method", "GET"},
                          {":scheme", "http"},
                          {":path", "/"},
                          {":authority", "www.example.com"},
                          {"cache-control", "no-cache"}};
const Fields kRequest3 = {{":method", "GET"},
                          {":scheme", "https"},
                          {":path", "/index.html"},
                          {":authority", "www.example.com"},
                          {"custom-key", "custom-value"}};
// The other three fields match static entries in full (2, 6 and 4) and go out as the single bytes
// 82, 86 and 84, which add nothing to the table.
const Fields kRequestTable1 = {{":authority", "www.example.com"}};
const Fields kRequestTable2 = {{"cache-control", "no-cache"},
                               {":authority", "www.example.com"}};
const Fields kRequestTable3 = {{"custom-key", "custom-value"},
                               {"cache-control", "no-cache"},
                               {":authority", "www.example.com"}};

const Fields kResponse1 = {{":status", "302"},
                           {"cache-control", "private"},
                           {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                           {"location", "https://www.example.com"}};
const Fields kResponse2 = {{":status", "307"},
                           {"cache-control", "private"},
                           {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                           {"location", "https://www.example.com"}};
const Fields kResponse3 = {
    {":status", "200"},
    {"cache-control", "private"},
    {"date", "Mon, 21 Oct 2013 20:13:22 GMT"},
    {"location", "https://www.example.com"},
    {"content-encoding", "gzip"},
    {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}};
const Fields kResponseTable1 = {{"location", "https://www.example.com"},
                                {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                                {"cache-control", "private"},
                                {":status", "302"}};
// The new ":status" costs 7 + 3 + 32 = 42 bytes, and 222 + 42 = 264 exceeds 256, so the oldest
// entry, the former ":status" of 42 bytes, goes and the total is 222 again.
const Fields kResponseTable2 = {{":status", "307"},
                                {"location", "https://www.example.com"},
                                {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
                                {"cache-control", "private"}};
// Three additions evict in turn: the date (65) pushes out "cache-control", "content-encoding" (52)
// the older date, and "set-cookie" (98) both "location" and ":status". Dropping "location" alone
// would leave 222 - 63 + 98 = 257, one byte too many. What stays is 98 + 52 + 65 = 215.
// "cache-control" is still among the block's fields because its index is read before the date
// evicts it.
const Fields kResponseTable3 = {
    {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"},
    {"content-encoding", "gzip"},
    {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}};

// The request and response sequences of the HPACK standard's examples,
// with and without Huffman coding.
const std::vector<Example>& Examples() {
  static const std::vector<Example> examples = {
      {"requests", 4096, false,
       {{"8286 8441 0f77 7777 2e65 7861 6d70 6c65 2e63 6f6d", kRequest1,
         kRequestTable1, 57},
        {"8286 84be 5808 6e6f 2d63 6163 6865", kRequest2, kRequestTable2,
         110},
        {"8287 85bf 400a 6375 7374 6f6d 2d6b 6579 0c63 7573 746f 6d2d 7661 "
         "6c75 65",
         kRequest3, kRequestTable3, 164}}},
      {"requests_huffman", 4096, true,
       {{"8286 8441 8cf1 e3c2 e5f2 3a6b a0ab 90f4 ff", kRequest1,
         kRequestTable1, 57},
        {"8286 84be 5886 a8eb 1064 9cbf", kRequest2, kRequestTable2, 110},
        {"8287 85bf 4088 25a8 49e9 5ba9 7d7f 8925 a849 e95b b8e8 b4bf",
         kRequest3, kRequestTable3, 164}}},
      {"responses", 256, false,
       {{"4803 3330 3258 0770 7269 7661 7465 611d 4d6f 6e2c 2032 3120 4f63 "
         "7420 3230 3133 2032 303a 3133 3a32 3120 474d 546e 1768 7474 7073 "
         "3a2f 2f77 7777 2e65 7861 6d70 6c65 2e63 6f6d",
         kResponse1, kResponseTable1, 222},
        {"4803 3330 37c1 c0bf", kResponse2, kResponseTable2, 222},
        {"88c1 611d 4d6f 6e2c 2032 3120 4f63 7420 3230 3133 2032 303a 3133 "
         "3a32 3220 474d 54c0 5a04 677a 6970 7738 666f 6f3d 4153 444a 4b48 "
         "514b 425a 584f 5157 454f 5049 5541 5851 5745 4f49 553b 206d 6178 "
         "2d61 6765 3d33 3630 303b 2076 6572 7369 6f6e 3d31",
         kResponse3, kResponseTable3, 215}}},
      {"responses_huffman", 256, true,
       {{"4882 6402 5885 aec3 771a 4b61 96d0 7abe 9410 54d4 44a8 2005 9504 "
         "0b81 66e0 82a6 2d1b ff6e 919d 29ad 1718 63c7 8f0b 97c8 e9ae 82ae "
         "43d3",
         kResponse1, kResponseTable1, 222},
        {"4883 640e ffc1 c0bf", kResponse2, kResponseTable2, 222},
        {"88c1 6196 d07a be94 1054 d444 a820 0595 040b 8166 e084 a62d 1bff "
         "c05a 839b d9ab 77ad 94e7 821d d7f2 e6c7 b335 dfdf cd5b 3960 d5af "
         "2708 7f36 72c1 ab27 0fb5 291f 9587 3160 65c0 03ed 4ee5 b106 3d50 07",
         kResponse3, kResponseTable3, 215}}},
  };
  return examples;
}

TEST(HpackExamplesTest, DecoderReproducesFieldsAndTables) {
  for (const Example& example : Examples()) {
    SCOPED_TRACE(example.name);
    // One decoder runs through all blocks of a sequence, since a byte such as be (index 62) means
    // whatever entry is newest by then.
    HpackDecoder decoder(example.table_size);
    for (const ExampleBlock& block : example.blocks) {
      Collector collector;
      decoder.StartBlock(&collector);
      ASSERT_TRUE(decoder.HandleFragment(FromHex(block.hex)));
      ASSERT_TRUE(decoder.EndBlock());
      EXPECT_EQ(block.fields, collector.fields);
      EXPECT_EQ(block.table, DynamicTable(decoder.table()));
      EXPECT_EQ(block.table_size, decoder.table().size());
    }
  }
}

TEST(HpackExamplesTest, EncoderIndexingEveryFieldReproducesBytes) {
  for (const Example& example : Examples()) {
    SCOPED_TRACE(example.name);
    HpackEncoder encoder(example.table_size);
    // In the expected bytes every field without a full match is a literal that is added to the
    // table, so nothing may be held back from indexing.
    encoder.set_indexing(HpackEncoder::Indexing::kAll);
    // Equal length counts as not longer: "307" takes 6 + 5 + 6 = 17 bits, thus 3 bytes either way,
    // and the expected bytes (83 64 0e ff) have it Huffman coded.
    encoder.set_huffman(example.huffman
                            ? HpackEncoder::Huffman::kWhenNotLonger
                            : HpackEncoder::Huffman::kNever);
    for (const ExampleBlock& block : example.blocks) {
      EXPECT_EQ(FromHex(block.hex),
                encoder.EncodeHeaderBlock(ToBlock(block.fields)));
      EXPECT_EQ(block.table, DynamicTable(encoder.table()));
    }
  }
}

// The single-field examples: each literal form, and the indexed form.
TEST(HpackExamplesTest, SingleFieldRepresentations) {
  // `table_size` tells the forms apart by what they leave in the table: 40 adds its field (10 + 13
  // + 32 = 55), while 04 (not indexed), 10 (never indexed) and the indexed 82 add nothing.
  struct Case {
    const char* hex;
    const char* name;
    const char* value;
    size_t table_size;
  } cases[] = {
      {"400a 6375 7374 6f6d 2d6b 6579 0d63 7573 746f 6d2d 6865 6164 6572",
       "custom-key", "custom-header", 55},
      {"040c 2f73 616d 706c 652f 7061 7468", ":path", "/sample/path", 0},
      {"1008 7061 7373 776f 7264 0673 6563 7265 74", "password", "secret", 0},
      {"82", ":method", "GET", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    HpackDecoder decoder;
    Collector collector;
    decoder.StartBlock(&collector);
    ASSERT_TRUE(decoder.HandleFragment(FromHex(c.hex)));
    ASSERT_TRUE(decoder.EndBlock());
    EXPECT_EQ((Fields{{c.name, c.value}}), collector.fields);
    EXPECT_EQ(c.table_size, decoder.table().size());
  }
}

// Every split of a block into two fragments decodes alike.
TEST(HpackDecoderTest, FragmentsSplitAnywhere) {
  // Picked by position, so the order of the examples matters: this is the last block of
  // "responses_huffman".
  const ExampleBlock& block = Examples()[3].blocks[2];
  std::string bytes = FromHex(block.hex);
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    // Each cut needs a new decoder, brought to the right state by the first two blocks: the third
    // refers to their entries (c1, c0) and evicts some of them.
    HpackDecoder decoder(256);
    for (size_t i = 0; i < 2; ++i) {
      Collector earlier;
      decoder.StartBlock(&earlier);
      ASSERT_TRUE(
          decoder.HandleFragment(FromHex(Examples()[3].blocks[i].hex)));
      ASSERT_TRUE(decoder.EndBlock());
    }
    Collector collector;
    decoder.StartBlock(&collector);
    // Each `substr` makes a temporary string that is gone after the statement, so the decoder has
    // to keep its own copy of a field that the cut leaves unfinished.
    ASSERT_TRUE(decoder.HandleFragment(bytes.substr(0, cut)));
    ASSERT_TRUE(decoder.HandleFragment(bytes.substr(cut)));
    ASSERT_TRUE(decoder.EndBlock());
    EXPECT_EQ(block.fields, collector.fields) << cut;
  }
}

// A long field spread over one-byte fragments (as CONTINUATION frames or
// short reads deliver it) is copied about once and decoded a few times,
// not once per fragment.
TEST(HpackDecoderTest, FieldInManySmallFragmentsCostsLinearWork) {
  const std::string long_value(262000, 'a');
  for (HpackEncoder::Huffman huffman :
       {HpackEncoder::Huffman::kNever, HpackEncoder::Huffman::kWhenNotLonger}) {
    SCOPED_TRACE(huffman == HpackEncoder::Huffman::kNever ? "plain" : "huffman");
    HpackEncoder encoder;
    encoder.set_huffman(huffman);
    const Fields fields = {{"x-long", long_value}, {"x-after", "1"}};
    const std::string bytes = encoder.EncodeHeaderBlock(ToBlock(fields));
    HpackDecoder decoder;
    // Leaves room for the whole unfinished literal: in plain form 262,000 value bytes plus 12 for
    // the type, the name and the two lengths.
    decoder.set_max_decode_buffer_size(262144);
    Collector collector;
    decoder.StartBlock(&collector);
    for (size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_TRUE(decoder.HandleFragment(std::string_view(bytes).substr(i, 1)))
          << i << ": " << Http2DecoderErrorToString(decoder.error());
    }
    ASSERT_TRUE(decoder.EndBlock());
    EXPECT_EQ(fields, collector.fields);
    // Copying all held bytes again for each fragment would come to about half the square of the
    // size, some 34 billion bytes for the plain form.
    EXPECT_LE(decoder.work_for_testing().bytes_copied, 2 * bytes.size());
    EXPECT_LE(decoder.work_for_testing().decode_attempts, 16u);
  }
}

TEST(HpackHuffmanTest, EveryOctetRoundTrips) {
  for (int octet = 0; octet < 256; ++octet) {
    // The repeats vary how far the last byte is filled: "a" has 5 bits, so 1, 2 and 7 copies make
    // 5, 10 and 35 bits and need 3, 6 and 5 bits of padding.
    for (size_t repeat : {1, 2, 7}) {
      std::string input(repeat, static_cast<char>(octet));
      // Both Huffman functions append to their output, so each round needs empty strings.
      std::string encoded;
      HuffmanEncode(input, &encoded);
      ASSERT_EQ(HuffmanEncodedLength(input), encoded.size());
      std::string decoded;
      ASSERT_TRUE(HuffmanDecode(encoded, &decoded)) << octet;
      EXPECT_EQ(input, decoded) << octet;
    }
  }
  std::string all;
  for (int octet = 0; octet < 256; ++octet) all.push_back(static_cast<char>(octet));
  std::string encoded, decoded;
  HuffmanEncode(all, &encoded);
  ASSERT_TRUE(HuffmanDecode(encoded, &decoded));
  EXPECT_EQ(all, decoded);
}

TEST(HpackHuffmanTest, BadPaddingAndEndOfStringFail) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      // "a" is 00011: padding must be ones.
      {"zero padding", FromHex("18")},
      // A full byte of ones after a symbol is padding longer than 7 bits.
      {"padding of 8 bits", FromHex("1f ff")},
      // Thirty ones are the end-of-string code itself.
      {"end of string", FromHex("ff ff ff fc")},
  };
  for (const Case& c : cases) {
    std::string out;
    // Only the result is checked: symbols decoded before the failure stay in `out`, such as the
    // "a" of the first two cases.
    EXPECT_FALSE(HuffmanDecode(c.bytes, &out)) << c.what;
  }
  std::string out;
  EXPECT_TRUE(HuffmanDecode(FromHex("1f"), &out));
  EXPECT_EQ("a", out);
}

// Malformed blocks and the error each gives.
TEST(HpackDecoderTest, ErrorTable) {
  // How some of the bytes come to their error: 80 is index 0, and be is 62 while the dynamic table
  // is empty. In the three varint cases 127 + 4,294,967,295 does not fit in 32 bits. The Huffman
  // byte 00 is "0" (00000) padded with zeros. In "82 20" a size update follows a field.
  struct Case {
    const char* hex;
    Http2DecoderError error;
  } cases[] = {
      {"80", Http2DecoderError::HPACK_INVALID_INDEX},
      {"be", Http2DecoderError::HPACK_INVALID_INDEX},
      {"7f 00 01 61", Http2DecoderError::HPACK_INVALID_NAME_INDEX},
      {"ff ff ff ff ff 0f", Http2DecoderError::HPACK_INDEX_VARINT_ERROR},
      {"40 7f ff ff ff ff 0f", Http2DecoderError::HPACK_NAME_LENGTH_VARINT_ERROR},
      {"40 01 61 7f ff ff ff ff 0f",
       Http2DecoderError::HPACK_VALUE_LENGTH_VARINT_ERROR},
      {"40 81 00 01 61", Http2DecoderError::HPACK_NAME_HUFFMAN_ERROR},
      {"40 01 61 81 00", Http2DecoderError::HPACK_VALUE_HUFFMAN_ERROR},
      {"82 20", Http2DecoderError::HPACK_DYNAMIC_TABLE_SIZE_UPDATE_NOT_ALLOWED},
      {"3f e2 1f",  // 4,097 > 4,096
       Http2DecoderError::
           HPACK_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_ACKNOWLEDGED_SETTING},
      {"40 01 61 03 62", Http2DecoderError::HPACK_TRUNCATED_BLOCK},
      {"40 7f 90 01", Http2DecoderError::HPACK_NAME_TOO_LONG},
      {"40 01 61 7f 90 01", Http2DecoderError::HPACK_VALUE_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    HpackDecoder decoder;
    // The length 7f 90 01 in the last two cases is 127 + 16 + 128 = 271, refused before any of the
    // string has arrived.
    decoder.set_max_decode_buffer_size(100);
    Collector collector;
    decoder.StartBlock(&collector);
    // `EndBlock` runs only if the fragment was accepted; the truncated string, which promises 3
    // bytes and has 1, is an error only once the block ends.
    bool ok = decoder.HandleFragment(FromHex(c.hex)) && decoder.EndBlock();
    EXPECT_FALSE(ok);
    EXPECT_EQ(c.error, decoder.error())
        << Http2DecoderErrorToString(decoder.error());
  }
}

TEST(HpackDecoderTest, BufferedAndBlockLimits) {
  HpackDecoder decoder;
  decoder.set_max_decode_buffer_size(10);
  Collector collector;
  decoder.StartBlock(&collector);
  // A literal name of 9 bytes arriving whole is fine; 11 unfinished bytes
  // held for the next fragment are not.
  EXPECT_TRUE(decoder.HandleFragment(FromHex("40 09") + "abcdefghi" +
                                     FromHex("00")));
  EXPECT_FALSE(decoder.HandleFragment(FromHex("40 09") + "abcdefghi"));
  EXPECT_EQ(Http2DecoderError::HPACK_FRAGMENT_TOO_LONG, decoder.error());
  // The same bytes one at a time: the eleventh held byte is refused.
  decoder.StartBlock(&collector);
  const std::string unfinished = FromHex("40 09") + "abcdefghi";
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_TRUE(decoder.HandleFragment(unfinished.substr(i, 1))) << i;
  }
  EXPECT_FALSE(decoder.HandleFragment(unfinished.substr(10, 1)));
  EXPECT_EQ(Http2DecoderError::HPACK_FRAGMENT_TOO_LONG, decoder.error());

  HpackDecoder limited;
  // Counted over the whole block, not per fragment: 2 bytes pass, 2 + 2 = 4 do not, though each
  // byte is a valid indexed field.
  limited.set_max_header_block_bytes(3);
  limited.StartBlock(&collector);
  EXPECT_TRUE(limited.HandleFragment(FromHex("82 84")));
  EXPECT_FALSE(limited.HandleFragment(FromHex("86 87")));
  EXPECT_EQ(Http2DecoderError::HPACK_COMPRESSED_HEADER_SIZE_EXCEEDS_LIMIT,
            limited.error());
}

// The table-size settings this side announces bound the updates the peer
// may send: the first update after a lowered setting must be at most the
// lowest value announced, and none above the latest.
TEST(HpackDecoderTest, TableSizeUpdateFollowsLowestAndLatestSettings) {
  struct Case {
    const char* what;
    std::vector<uint32_t> settings;
    // Size updates carry 5 bits in the first byte and 7 in each further one, lowest first: 3f c9
    // 07 is 31 + 73 + 7 * 128 = 1000, 3f b1 0f is 2000, 3f e1 1f is 4096 and 3f e1 3f is 8192.
    const char* hex;  // the next block
    Http2DecoderError error;
    // The table's limit moves only with an update in a block, not with the setting: it stays 4096
    // when the update is missing, and is 1000 when the first update is accepted and the second
    // refused.
    size_t limit_after;
  } cases[] = {
      {"no setting, no update", {}, "82", Http2DecoderError::NO_ERROR, 4096},
      {"lowered without update", {1000}, "82",
       Http2DecoderError::HPACK_MISSING_DYNAMIC_TABLE_SIZE_UPDATE, 4096},
      {"lowered, empty block", {1000}, "",
       Http2DecoderError::HPACK_MISSING_DYNAMIC_TABLE_SIZE_UPDATE, 4096},
      {"lowered and updated", {1000}, "3f c9 07 82",
       Http2DecoderError::NO_ERROR, 1000},
      {"update above the lowest", {1000, 2000}, "3f b1 0f 82",
       Http2DecoderError::
           HPACK_INITIAL_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_LOW_WATER_MARK,
       4096},
      {"lowest then latest", {1000, 2000}, "3f c9 07 3f b1 0f 82",
       Http2DecoderError::NO_ERROR, 2000},
      {"above the latest", {1000, 2000}, "3f c9 07 3f e1 1f",
       Http2DecoderError::
           HPACK_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_ACKNOWLEDGED_SETTING,
       1000},
      {"raised: update optional", {8192}, "82", Http2DecoderError::NO_ERROR,
       4096},
      {"raised and used", {8192}, "3f e1 3f 82", Http2DecoderError::NO_ERROR,
       8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HpackDecoder decoder;
    for (uint32_t setting : c.settings)
      decoder.ApplyHeaderTableSizeSetting(setting);
    Collector collector;
    decoder.StartBlock(&collector);
    bool ok = decoder.HandleFragment(FromHex(c.hex)) && decoder.EndBlock();
    EXPECT_EQ(c.error == Http2DecoderError::NO_ERROR, ok);
    EXPECT_EQ(c.error, decoder.error())
        << Http2DecoderErrorToString(decoder.error());
    EXPECT_EQ(c.limit_after, decoder.table().max_size());
  }
}

// The first full match wins, static entries before dynamic ones; without
// one, the first entry of the name.
TEST(HpackHeaderTableTest, FindPrefersFullMatchesInTableOrder) {
  HpackHeaderTable table(4096);
  table.Add("x-custom", "b");
  table.Add(":status", "201");
  table.Add("x-custom", "a");  // Newest first: 62, then ":status" 63, 64.
  struct Case {
    const char* name;
    const char* value;
    // Static entries take 1 to 61, so the newest dynamic entry is 62. ":status" with "201" gives
    // 63, as a full match further on beats the name match at 8, whereas "299" matches nowhere in
    // full and gives 8.
    size_t index;
    bool full;
  } cases[] = {
      {":method", "POST", 3, true},  {":status", "404", 13, true},
      {":status", "201", 63, true},  {":status", "299", 8, false},
      {"accept-encoding", "gzip, deflate", 16, true},
      {"www-authenticate", "", 61, true},
      {"x-custom", "b", 64, true},   {"x-custom", "c", 62, false},
      {"absent", "", 0, false},
  };
  for (const Case& c : cases) {
    // Preset to the opposite of what is expected, so that a `Find` that leaves it unset fails,
    // also when it returns 0.
    bool full = !c.full;
    EXPECT_EQ(table.Find(c.name, c.value, &full), c.index) << c.name;
    EXPECT_EQ(full, c.full) << c.name << " " << c.value;
  }
}

TEST(HpackEncoderTest, SizeUpdatesAndNeverIndexedFields) {
  HpackEncoder encoder;
  encoder.set_huffman(HpackEncoder::Huffman::kNever);
  // Both settings show up as updates at the start of the next block: 3f 45 is 31 + 69 = 100 and 3f
  // b1 0f is 2000. Then 1f 08 is a never-indexed literal whose name is static entry 15 + 8 = 23,
  // "authorization".
  encoder.ApplyHeaderTableSizeSetting(100);
  encoder.ApplyHeaderTableSizeSetting(2000);
  Http2HeaderBlock block;
  block.Insert("authorization", "x");
  // The lowest value, then the final one; credentials never indexed.
  EXPECT_EQ(FromHex("3f 45 3f b1 0f 1f 08 01 78"),
            encoder.EncodeHeaderBlock(block));
  EXPECT_EQ(0u, encoder.table().dynamic_count());

  // What this encoder sends, its decoder takes back after the same
  // settings, with the dynamic tables in step.
  HpackDecoder decoder;
  // Given the same two values, the decoder expects a first update of at most 100 and allows the
  // second up to 2000.
  decoder.ApplyHeaderTableSizeSetting(100);
  decoder.ApplyHeaderTableSizeSetting(2000);
  Collector collector;
  decoder.StartBlock(&collector);
  ASSERT_TRUE(decoder.HandleFragment(FromHex("3f 45 3f b1 0f 1f 08 01 78")));
  ASSERT_TRUE(decoder.EndBlock());
  EXPECT_EQ((Fields{{"authorization", "x"}}), collector.fields);
  EXPECT_EQ(2000u, decoder.table().max_size());
}

TEST(HpackEncoderTest, ValuesJoinedByNulAreSeparateFields) {
  Http2HeaderBlock block;
  block.AppendValueOrAddHeader("set-cookie", "a=1");
  block.AppendValueOrAddHeader("set-cookie", "b=2");
  HpackEncoder encoder;
  HpackDecoder decoder;
  Collector collector;
  decoder.StartBlock(&collector);
  // The block holds both values under one name; the encoder has to split them again, or the
  // collector would see a single field.
  ASSERT_TRUE(decoder.HandleFragment(encoder.EncodeHeaderBlock(block)));
  ASSERT_TRUE(decoder.EndBlock());
  EXPECT_EQ((Fields{{"set-cookie", "a=1"}, {"set-cookie", "b=2"}}),
            collector.fields);
}

}  // namespace
}  // namespace net

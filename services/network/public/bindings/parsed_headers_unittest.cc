/*
 * Tests the wire form of the parsed response headers. Builder functions make one well-filled
 * header set, which is serialized and then inspected at fixed offsets, read back for equality, or
 * damaged one value at a time to see which validation error results. The offsets in the tests
 * depend on what the builders fill in, so a change to a builder can shift or empty the places that
 * the tests look at. The last test damages a single policy to show how repeated map keys are read.
 */
#include "services/network/public/bindings/parsed_headers.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/csp_directive_name.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Written;
using test::kEnum;
using test::NullField;
using test::Write;

// Only the start of the message; a case appends the name of the union and the closing bracket.
constexpr char kTag[] =
    "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in ";

class ParsedHeadersTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// The two keywords set here and the hash algorithm are what the layout test finds as bits 0, 10
// and 12 of the list's flags. The port of -1 checks that a negative value survives an unsigned
// slot.
CSPSourceListRecord Sources() {
  CSPSourceListRecord list;
  list.sources = {CSPSourceRecord{"https", "cdn.test", -1, "", true, false}};
  list.nonces = {"abc"};
  list.hashes = {HashRecord{0, {1, 2, 3}}};
  list.allow_self = list.report_sample = true;
  list.report_hash_algorithm = 2;
  return list;
}

// The raw directives hold two entries, which the case with two keys and one value relies on. The
// two flags set to true appear as bits 1 and 3 in the layout test.
ContentSecurityPolicyRecord Policy() {
  ContentSecurityPolicyRecord policy;
  policy.self_origin = CSPSourceRecord{"https", "a.test", 443, "", false, false};
  policy.raw_directives = {{5, "default-src 'self'"}, {19, "script-src x"}};
  policy.directives = {{5, Sources()}};
  policy.treat_as_public_address = true;
  policy.use_reporting_api = true;
  policy.sandbox = 0x7F;
  policy.header = CSPHeaderRecord{"default-src 'self'", 1, 0};
  policy.report_endpoints = {"group"};
  policy.require_trusted_types_for = 1;
  return policy;
}

// The in_place_index numbers choose the union members, and the same numbers appear as tags on the
// wire. Some fields, such as the one for the Critical-CH header, are left unset on purpose of the
// layout test, which expects null pointers for them.
ParsedHeaderSet Headers() {
  ParsedHeaderSet headers;
  headers.content_security_policy = {Policy()};
  headers.allow_csp_from.emplace(std::in_place_index<1>,
                                 OriginRecord{"https", "b.test", 443, {}});
  headers.connection_allowlists.url.url = "https://a.test/";
  headers.integrity_policy.blocked_destinations = {0};
  headers.origin_agent_cluster = 2;
  headers.client_hints_ignored = true;
  headers.allow_cross_origin_event_reporting = true;
  headers.accept_ch = std::vector<int32_t>{0, 30};
  headers.xfo = 5;
  headers.link_headers = {
      LinkHeaderRecord{URLRecord{"https://a.test/s.js"}, 3, 5, 2, 2, "text/js"}};
  headers.timing_allow_origin.emplace(std::in_place_index<1>, uint8_t{1});
  headers.supports_loading_mode = {0, 5};
  headers.reporting_endpoints =
      std::map<std::string, std::string>{{"g", "https://r.test/"}};
  headers.no_vary_search_with_parse_error.emplace(
      std::in_place_index<0>,
      NoVarySearchRecord{SearchParamsVariance(std::in_place_index<1>,
                                              std::vector<std::string>{"q"}),
                         false});
  return headers;
}

// Offsets count from the start of the header set, and Target gives the offset that a pointer leads
// to. A union takes 16 bytes: its size, its tag 4 bytes later, and its value or pointer 8 bytes
// in. The one at 16 thus has its tag at 20 and its pointer at 24.
TEST_F(ParsedHeadersTest, FieldsLandAtTheirOffsets) {
  auto w = Write(Headers(), &SerializeParsedHeaderSet);
  EXPECT_EQ(w->U64(0), 200u);
  EXPECT_EQ(w->U32(w->Target(8) + 4), 1u);  // one policy
  EXPECT_EQ(w->U32(16), 16u);               // the origin member
  EXPECT_EQ(w->U32(20), 1u);
  EXPECT_EQ(w->U64(w->Target(24)), 40u);
  for (size_t offset : {32, 40, 48, 56, 64, 72}) {
    EXPECT_NE(w->U64(offset), 0u) << offset;
  }
  EXPECT_EQ(w->U32(80), 2u);
  EXPECT_EQ(w->U32(84), 0b101u);  // bits 0 and 2
  // The array header takes 8 bytes and a hint 4, so 12 is the second hint, the 30 set in
  // Headers().
  EXPECT_EQ(w->U32(w->Target(88) + 12), 30u);
  EXPECT_EQ(w->U64(96), 0u);  // no Critical-CH header
  EXPECT_EQ(w->U32(104), 5u);
  EXPECT_EQ(w->U32(120), 16u);
  EXPECT_EQ(w->U32(124), 1u);
  EXPECT_EQ(w->U64(128), 1u);  // every origin
  EXPECT_EQ(w->U32(w->Target(136) + 12), 5u);
  EXPECT_EQ(w->U64(w->Target(144)), 24u);
  for (size_t offset : {152, 160, 168, 192}) {
    EXPECT_EQ(w->U64(offset), 0u) << offset;
  }
  EXPECT_EQ(w->U32(176), 16u);
  EXPECT_EQ(w->U32(180), 0u);
  const uint64_t nvs = w->Target(184);
  EXPECT_EQ(w->U64(nvs), 32u);
  EXPECT_EQ(w->U32(nvs + 12), 1u);  // the "except" form
  EXPECT_EQ(w->U32(nvs + 24), 0u);  // key order does not matter
  // The policy's own layout.
  const uint64_t policy = w->Target(w->Target(8) + 8);
  EXPECT_EQ(w->U64(policy), 80u);
  EXPECT_EQ(w->U32(policy + 32), 0b1010u);  // bits 1 and 3
  EXPECT_EQ(w->U32(policy + 36), 0x7Fu);
  EXPECT_EQ(w->U32(policy + 56), 1u);
  EXPECT_EQ(w->U64(policy + 64), 0u);
  // The source list: keyword bits 0 and 10, the algorithm's presence bit 12.
  const uint64_t map = w->Target(policy + 24);
  // A map holds a pointer to its keys at 8 and one to its values at 16. The inner Target finds the
  // array of values, and adding 8 steps over its header to the first one.
  const uint64_t list = w->Target(w->Target(map + 16) + 8);
  EXPECT_EQ(w->U64(list), 56u);
  EXPECT_EQ(w->U32(list + 48), (1u << 0) | (1u << 10) | (1u << 12));
  EXPECT_EQ(w->U32(list + 52), 2u);
  const uint64_t source = w->Target(w->Target(list + 8) + 8);
  EXPECT_EQ(w->U32(source + 24), uint32_t(-1));
  EXPECT_EQ(w->U32(source + 28), 1u);
}

TEST_F(ParsedHeadersTest, ReadBackEqual) {
  auto w = Write(Headers(), &SerializeParsedHeaderSet);
  // Validation comes first because the reader is meant for data that has passed it.
  ASSERT_EQ(Check(w->Tail(), &ValidateParsedHeaderSet), "");
  ParsedHeaderSet back;
  ASSERT_TRUE(ReadParsedHeaderSet(w->data(), &w->message, &back));
  EXPECT_EQ(back, Headers());
  // The two ports are named separately to show that a set port and the -1 both come through as
  // signed values.
  EXPECT_EQ(back.content_security_policy[0].self_origin.port, 443);
  EXPECT_EQ(back.content_security_policy[0]
                .directives.at(5)
                .sources[0]
                .port,
            -1);
}

TEST_F(ParsedHeadersTest, BrokenSetsRefused) {
  auto w = Write(Headers(), &SerializeParsedHeaderSet);
  // These positions are taken from the intact message. They stay right for the patched copies
  // below, since a patch overwrites values and moves nothing.
  const uint64_t policy = w->Target(w->Target(8) + 8);
  const uint64_t raw_map = w->Target(policy + 16);
  const uint64_t list = w->Target(w->Target(w->Target(policy + 24) + 16) + 8);
  const uint64_t link = w->Target(w->Target(112) + 8);
  const uint64_t nvs = w->Target(184);
  const uint64_t header = w->Target(policy + 40);
  const uint64_t integrity = w->Target(64);
  // `width` is 8 or 4 bytes, or 0 to change nothing. The no-vary-search error cases write 8 bytes
  // at 180, across two fields: the low half puts tag 1 at 180 and the high half puts the error, 7
  // or 8, at 184. An absent union is accepted at 16 but refused inside the no-vary-search record,
  // where the variance is required. The hints 7, 17, 24 and 26 are refused although 30 is
  // accepted, so the check cannot be a plain upper limit.
  const struct {
    const char* name;
    uint64_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"as written", 0, 0, 0, ""},
      {"no allowlist set", 32, 0, 8, NullField(3)},
      {"no performance observer", 192, 0, 8, ""},
      {"absent unions", 16, 0, 4, ""},
      {"client hint 7", w->Target(88) + 8, 7, 4, kEnum},
      {"client hint 17", w->Target(88) + 8, 17, 4, kEnum},
      {"client hint 24", w->Target(88) + 8, 24, 4, kEnum},
      {"client hint 26", w->Target(88) + 8, 26, 4, kEnum},
      {"x-frame-options 6", 104, 6, 4, kEnum},
      {"loading mode 6", w->Target(136) + 8, 6, 4, kEnum},
      {"link destination 6 before a bad string", link + 20, 6, 4, kEnum},
      {"opener value 5", w->Target(48) + 8, 5, 4, kEnum},
      {"opener third value 4", w->Target(48) + 32, 4, 4, ""},
      {"no-vary-search error 7", 180, 1 | uint64_t{7} << 32, 8, ""},
      {"no-vary-search error 8", 180, 1 | uint64_t{8} << 32, 8, kEnum},
      {"no-vary-search tag 2", 180, 2, 4,
       std::string(kTag) + "NoVarySearchWithParseError)"},
      {"allow-CSP-from tag 3", 20, 3, 4,
       std::string(kTag) + "AllowCSPFromHeaderValue)"},
      {"allow-CSP-from origin null", 24, 0, 8, NullField(2)},
      {"timing-allow-origin tag 2", 124, 2, 4,
       std::string(kTag) + "TimingAllowOrigin)"},
      {"timing-allow-origin any value", 128, ~uint64_t{0}, 8, ""},
      {"variance absent", nvs + 8, 0, 4, NullField(1)},
      {"variance list null", nvs + 16, 0, 8, NullField(2)},
      {"variance tag 2", nvs + 12, 2, 4,
       std::string(kTag) + "SearchParamsVariance)"},
      {"directive key 30", w->Target(raw_map + 8) + 8,
       kCSPDirectiveNameCount, 4, kEnum},
      {"directive key 29", w->Target(raw_map + 8) + 8,
       static_cast<uint32_t>(CSPDirectiveName::kWorkerSrc), 4, ""},
      {"directive key 0", w->Target(raw_map + 8) + 8,
       static_cast<uint32_t>(CSPDirectiveName::kUnknown), 4, ""},
      {"directive map without keys", raw_map + 8, 0, 8, NullField(0)},
      {"directive map without values", raw_map + 16, 0, 8, NullField(1)},
      {"endpoint map without keys", w->Target(144) + 8, 0, 8, NullField(0)},
      {"endpoint map without values", w->Target(144) + 16, 0, 8,
       NullField(1)},
      {"two keys, one value", w->Target(raw_map + 16) + 4, 1, 4,
       "Invalid message: VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP"},
      {"report hash algorithm 5", list + 52, 5, 4, kEnum},
      {"CSP header source 2", header + 20, 2, 4, kEnum},
      {"integrity destination 1", w->Target(integrity + 8) + 8, 1, 4, kEnum},
  };
  // Each case starts from a fresh copy of the words, so no patch carries over to the next. The
  // extra patches for certain offsets go in before the main one. The link case has two faults and
  // expects the enum error, which fixes the order of checks: destination first, string pointer
  // second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = w->Tail();
    // A source list without bit 12 keeps its algorithm checked.
    if (c.offset == list + 52) SetU32(&words, list + 48, 1);
    // The link's string pointer leads outside the message.
    if (c.offset == link + 20) SetWord(&words, link + 32, uint64_t{1} << 40);
    // A size of 0 marks the union as absent; its pointer is cleared along with it.
    if (c.offset == 16) SetWord(&words, 24, 0);
    if (c.width == 8) SetWord(&words, c.offset, c.value);
    if (c.width == 4) SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(words, &ValidateParsedHeaderSet), c.want);
  }
}

// The writer takes a std::map, which cannot hold a key twice, so the repeat has to be made in the
// written bytes. Keys 5 and 6 become 5 and 5 while the values stay "a" and "b".
TEST_F(ParsedHeadersTest, ARepeatedDirectiveKeepsItsFirstValue) {
  ContentSecurityPolicyRecord policy = Policy();
  policy.raw_directives = {{5, "a"}, {6, "b"}};
  auto w = Write(policy, &SerializeContentSecurityPolicyRecord);
  std::vector<uint64_t> words = w->Tail();
  const uint64_t keys = w->Target(w->Target(16) + 8);
  SetU32(&words, keys + 12, 5);  // keys (5, 5)
  // A repeated key is no validation error; it is settled during the read.
  ASSERT_EQ(Check(words, &ValidateContentSecurityPolicyRecord), "");
  ContentSecurityPolicyRecord back;
  ASSERT_TRUE(ReadContentSecurityPolicyRecord(
      reinterpret_cast<const uint8_t*>(words.data()), &w->message, &back));
  // One entry is left, with the value "a": the second 5 neither replaces the first nor fails the
  // read.
  EXPECT_EQ(back.raw_directives, (std::map<uint32_t, std::string>{{5, "a"}}));
}

}  // namespace
}  // namespace network::lumom

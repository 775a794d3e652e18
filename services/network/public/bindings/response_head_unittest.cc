/*
 * Checks the wire form of response heads and of the records inside them: each test writes a filled
 * record, compares raw words at fixed offsets, or passes the bytes through the validator and the
 * reader. Write() runs a serializer and keeps the message, and Target() turns a pointer field into
 * the offset of what it points to, so nested records can be checked the same way. Failure cases
 * copy the words with Tail(), patch one field and compare the line that Check() returns, where an
 * empty string means that validation passed. In the round trips validation comes before reading.
 */
#include "services/network/public/bindings/response_head.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/record_readers.h"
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

class ResponseHeadTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// The instants of a load-timing record by their in-memory position, each
// with its wire offset from the table (T1 at 16 ... T3 at 152, T4 at 160).
struct Instant {
  // A pointer to member lets one loop fill and check instants whose order in memory differs from
  // that on the wire: t3 is third here but sits at 152, next to last.
  TimeRecord LoadTimingRecord::* member;
  // Where the record holds the pointer to the instant, not the instant itself.
  size_t offset;
};
// Offset 48 is left out, as it points to the connect record. With it there are 19 pointers from 16
// on, and 16 + 19 * 8 = 168, the size the test expects.
const Instant kInstants[] = {
    {&LoadTimingRecord::t1, 16},   {&LoadTimingRecord::t2, 24},
    {&LoadTimingRecord::t3, 152},  {&LoadTimingRecord::t4, 160},
    {&LoadTimingRecord::t5, 120},  {&LoadTimingRecord::t6, 128},
    {&LoadTimingRecord::t7, 136},  {&LoadTimingRecord::t8, 144},
    {&LoadTimingRecord::t9, 32},   {&LoadTimingRecord::t10, 40},
    {&LoadTimingRecord::t11, 56},  {&LoadTimingRecord::t12, 64},
    {&LoadTimingRecord::t13, 72},  {&LoadTimingRecord::t14, 80},
    {&LoadTimingRecord::t15, 88},  {&LoadTimingRecord::t16, 96},
    {&LoadTimingRecord::t17, 104}, {&LoadTimingRecord::t18, 112},
};

TEST_F(ResponseHeadTest, LoadTimingInstantsTravelInWireOrder) {
  LoadTimingRecord timing;
  timing.socket_reused = true;
  timing.socket_log_id = 0xA1B2C3D4;
  // Each instant gets its own number, 1000 for t1 up to 1017 for t18, so that swapped pointers
  // show up.
  for (size_t i = 0; i < std::size(kInstants); ++i) {
    (timing.*kInstants[i].member).microseconds = 1000 + i;
  }
  timing.connect_timing.c4.microseconds = 44;
  auto w = Write(timing, &SerializeLoadTimingRecord);
  EXPECT_EQ(w->U64(0), 168u);
  EXPECT_EQ(w->U32(8), 1u);
  EXPECT_EQ(w->U32(12), 0xA1B2C3D4u);
  for (size_t i = 0; i < std::size(kInstants); ++i) {
    // The target starts with the instant's own 8-byte header; its microseconds follow.
    EXPECT_EQ(w->U64(w->Target(kInstants[i].offset) + 8), 1000 + i)
        << kInstants[i].offset;
  }
  const uint64_t connect = w->Target(48);
  EXPECT_EQ(w->U64(connect), 56u);
  // Behind an 8-byte header the connect record has only pointers, so the fourth, c4, is at 32.
  EXPECT_EQ(w->U64(w->Target(connect + 32) + 8), 44u);
  ASSERT_EQ(Check(w->Tail(), &ValidateLoadTimingRecord), "");
  LoadTimingRecord back;
  ASSERT_TRUE(ReadLoadTimingRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, timing);

  const struct {
    size_t offset;  // 1000 + n: inside the connect record
    // The field's number within its own record. The flag and the log id come before the first
    // pointer, which is field 3 at 16, so 48 is field (48 - 16) / 8 + 3 = 7.
    int field;
  } nulls[] = {{48, 7}, {160, 21}, {16, 3}, {1000 + 32, 4}};
  for (const auto& n : nulls) {
    std::vector<uint64_t> words = w->Tail();
    // The connect record's place is known only after writing, so 1032 is turned into connect + 32
    // here.
    SetWord(&words, n.offset >= 1000 ? connect + n.offset - 1000 : n.offset,
            0);
    EXPECT_EQ(Check(words, &ValidateLoadTimingRecord), NullField(n.field));
  }
}

TEST_F(ResponseHeadTest, ResponseExtrasKeepTheirPresenceBits) {
  ResponseExtraRecord extra;
  extra.number = -5;
  extra.second_value = 4;
  extra.raw_value = 0x0102030405060708;
  extra.first_duration.microseconds = 7;
  extra.third_value = 5;
  auto w = Write(extra, &SerializeResponseExtraRecord);
  EXPECT_EQ(w->U64(0), 56u);
  // Bits 0, 2 and 3 mark number, second_value and third_value as present. Bit 1 belongs to the
  // value at 16, which was left unset and is written as 0.
  EXPECT_EQ(w->U32(8), 0b1101u);
  EXPECT_EQ(w->U32(12), uint32_t(-5));
  EXPECT_EQ(w->U32(16), 0u);
  EXPECT_EQ(w->U32(20), 4u);
  EXPECT_EQ(w->U64(24), 0x0102030405060708u);
  EXPECT_EQ(w->U64(w->Target(32) + 8), 7u);
  EXPECT_EQ(w->U32(48), 5u);
  ResponseExtraRecord back;
  ASSERT_EQ(Check(w->Tail(), &ValidateResponseExtraRecord), "");
  ASSERT_TRUE(ReadResponseExtraRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, extra);

  const struct {
    size_t offset;
    uint32_t value;
    std::string want;
  } cases[] = {
      {16, 5, kEnum},  // checked although bit 1 is clear
      {48, 6, kEnum},
      {40, 0, NullField(9)},
      {32, 0, NullField(8)},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> words = w->Tail();
    // Offsets 32 and 40 hold 8-byte pointers, the other two 4-byte enums. A whole-word patch at 16
    // would also overwrite second_value at 20.
    if (c.offset == 32 || c.offset == 40) {
      SetWord(&words, c.offset, 0);
    } else {
      SetU32(&words, c.offset, c.value);
    }
    EXPECT_EQ(Check(words, &ValidateResponseExtraRecord), c.want) << c.offset;
  }
}

TEST_F(ResponseHeadTest, ResponseDetailRecordsReadBackInDeclaredOrder) {
  ResponseDetailRecord full;
  full.optional_time = TimeRecord{11};
  full.time_a.microseconds = 12;
  full.time_b.microseconds = 13;
  full.flag_a = true;
  full.value = 1;
  full.flag_b = true;
  full.time_c.microseconds = 14;
  full.kind = 2;
  ResponseDetailNestedRecord nested;
  nested.kind = 8;
  nested.flag = true;
  nested.duration.microseconds = 15;
  nested.inner = ResponseDetailInnerRecord{1, 3};
  full.nested = nested;
  const struct {
    const char* name;
    ResponseDetailRecord record;
  } round_trips[] = {{"default", ResponseDetailRecord{}}, {"full", full}};
  for (const auto& c : round_trips) {
    SCOPED_TRACE(c.name);
    auto w = Write(c.record, &SerializeResponseDetailRecord);
    EXPECT_EQ(w->U64(0), 64u);
    ASSERT_EQ(Check(w->Tail(), &ValidateResponseDetailRecord), "");
    ResponseDetailRecord back;
    ASSERT_TRUE(ReadResponseDetailRecord(w->data(), &w->message, &back));
    EXPECT_EQ(back, c.record);
    // The network records' reader gives the same record.
    TimingAndPhaseRecord through;
    ASSERT_TRUE(ReadTimingAndPhaseRecord(w->data(), &w->message, &through));
    EXPECT_EQ(through, c.record);
  }

  auto w = Write(full, &SerializeResponseDetailRecord);
  EXPECT_EQ(w->U32(32), 0b111u) << "both flags and the presence bit";
  // The nested record's place is taken from the pointer at 56. Its kind comes right after the
  // 8-byte header, hence the + 8 below.
  const uint64_t inner_at = w->Target(56);
  const struct {
    const char* name;
    // The enum patches go one past what the full record carries: value 1, kind 2 and nested kind 8
    // pass above, while 2, 3 and 9 are refused.
    size_t offset;
    uint32_t value;
    std::string want;
  } failures[] = {
      {"kind 3", 48, 3, kEnum},
      {"value 2", 36, 2, kEnum},
      {"nested kind 9", inner_at + 8, 9, kEnum},
      {"first time missing", 16, 0, NullField(2)},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = w->Tail();
    if (c.offset == 16) {
      SetWord(&words, c.offset, 0);
    } else {
      SetU32(&words, c.offset, c.value);
    }
    EXPECT_EQ(Check(words, &ValidateResponseDetailRecord), c.want);
  }
}

// Builds a head whose raw block has six lines, three of which must not arrive. The lengths are
// spelled out because the literals contain NULs: without them std::string would stop at the first
// one and the lines would run together. The first 16 is the 15 characters of the status line plus
// its NUL; the last 10 counts both closing NULs.
URLResponseInfo HeadWithHeaders() {
  URLResponseInfo head;
  const std::string raw = std::string("HTTP/1.1 200 OK\0", 16) +
                          std::string("Set-Cookie: a=1\0", 16) +
                          std::string("X-One: 1\0", 9) +
                          std::string("set-cookie2: b\0", 15) +
                          std::string("Clear-Site-Data: *\0", 19) +
                          std::string("X-Two: 2\0\0", 10);
  head.headers = ResponseHeadersRecord{{raw.begin(), raw.end()}};
  head.mime_type = "text/html";
  return head;
}

TEST_F(ResponseHeadTest, HeadFieldsLandAtTheirOffsets) {
  URLResponseInfo head = HeadWithHeaders();
  head.charset = "utf-8";
  head.content_length = 0x1122334455;
  head.connection_info = 0xDEADBEEF;
  head.was_cached = head.restricted_prefetch = true;
  // Presence is a flag of its own, bit 8 of the word at 80, apart from the value at 148.
  head.has_value_148 = true;
  head.value_148 = 5;
  head.alternate_protocol_usage = 7;
  head.value_132 = 1;
  head.value_144 = 3;
  head.value_272 = 6;
  head.cert_status = 0x00FF0001;
  head.count_176 = -2;
  head.returned_cookies = {{"a", "b"}};
  head.client_decoding_types = {9, 8};
  auto w = Write(head, &SerializeURLResponseInfo);
  EXPECT_EQ(w->U64(0), 288u);
  // Strings and arrays start with a 4-byte size and a 4-byte element count, so + 4 reads the
  // length and + 8, as for the decoding types below, the first element.
  EXPECT_EQ(w->U32(w->Target(40) + 4), 9u);  // "text/html"
  EXPECT_EQ(w->U32(w->Target(48) + 4), 5u);
  EXPECT_EQ(w->U64(56), 0x1122334455u);
  EXPECT_EQ(w->U64(64), uint64_t(-1));  // unknown encoded length
  EXPECT_EQ(w->U64(72), 0u);
  // Bits 0, 8, 21 (set by default) and 28.
  EXPECT_EQ(w->U32(80), (1u << 0) | (1u << 8) | (1u << 21) | (1u << 28));
  EXPECT_EQ(w->U32(84), 0xDEADBEEFu);
  // The head never sets its load timing, yet a complete default record is written, because a null
  // pointer at 88 fails validation.
  EXPECT_EQ(w->U64(w->Target(88)), 168u);
  EXPECT_EQ(w->U64(96), 0u);
  EXPECT_EQ(w->U32(112), 7u);
  EXPECT_EQ(w->U32(116), 3u);  // default address spaces
  EXPECT_EQ(w->U32(128), 3u);
  EXPECT_EQ(w->U32(132), 1u);
  EXPECT_EQ(w->U32(144), 3u);
  EXPECT_EQ(w->U32(148), 5u);
  EXPECT_EQ(w->U32(168), 2u);
  EXPECT_EQ(w->U32(172), 0x00FF0001u);
  EXPECT_EQ(w->U64(176), uint64_t(-2));
  EXPECT_EQ(w->U64(192), 0u);
  EXPECT_EQ(w->U32(w->Target(200) + 4), 1u);
  EXPECT_EQ(w->U32(w->Target(264) + 8), 9u);
  EXPECT_EQ(w->U32(272), 6u);
  for (size_t offset : {96, 160, 192, 216, 240, 248, 280}) {
    EXPECT_EQ(w->U64(offset), 0u) << offset;
  }
  ASSERT_EQ(Check(w->Tail(), &ValidateURLResponseInfo), "");
}

TEST_F(ResponseHeadTest, HeadReadsBackWithoutCookieLines) {
  URLResponseInfo head = HeadWithHeaders();
  head.connection_info = 0xFFFFFFFF;
  head.has_value_148 = true;
  head.value_148 = 2;
  head.extra = ResponseExtraRecord{};
  head.auth_challenge_info = AuthChallengeRecord{
      true, SchemeHostPortRecord{"http", "proxy.test", 3128}, "basic",
      "r", "Basic realm=\"r\"", "/"};
  head.url_list = {URLRecord{"https://a.test/"}};
  head.token_248 = TokenRecord{1, 2};
  auto w = Write(head, &SerializeURLResponseInfo);
  ASSERT_EQ(Check(w->Tail(), &ValidateURLResponseInfo), "");
  URLResponseInfo back;
  ASSERT_TRUE(ReadURLResponseInfo(w->data(), &w->message, &back));
  // Of the 85 bytes put in, 35 come back: 16 for the status line, 9 and 10 for the two X- lines.
  const std::string expected = std::string("HTTP/1.1 200 OK\0", 16) +
                               std::string("X-One: 1\0", 9) +
                               std::string("X-Two: 2\0\0", 10);
  ASSERT_TRUE(back.headers.has_value());
  EXPECT_EQ(std::string(back.headers->raw_headers.begin(),
                        back.headers->raw_headers.end()),
            expected);
  // The original still holds the dropped lines. Replacing its block first lets the comparison
  // cover all the other fields.
  head.headers->raw_headers.assign(expected.begin(), expected.end());
  EXPECT_EQ(back, head);
}

TEST_F(ResponseHeadTest, BrokenHeadsRefused) {
  URLResponseInfo head;
  auto w = Write(head, &SerializeURLResponseInfo);
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    // 8 patches a whole word and 4 half of one. 0 leaves the bytes alone, which shows that a
    // default head passes and that the later failures come from the patches.
    int width;
    // Several refused values lie just above ones that HeadFieldsLandAtTheirOffsets sends through:
    // 7 and 8 at 112, 3 and 4 at 116, 1 and 2 at 132.
    std::string want;
  } cases[] = {
      {"as written", 0, 0, 0, ""},
      {"no headers", 32, 0, 8, ""},
      {"no MIME type", 40, 0, 8, NullField(5)},
      {"148 is 6 with bit 8 clear", 148, 6, 4, kEnum},
      {"112 is 8", 112, 8, 4, kEnum},
      {"116 is 4", 116, 4, 4, kEnum},
      {"132 is 2", 132, 2, 4, kEnum},
      {"168 is 6", 168, 6, 4, kEnum},
      {"272 is 8", 272, 8, 4, kEnum},
      {"no load timing", 88, 0, 8, NullField(40)},
      {"288 bytes claimed as 280", 0, 280, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = w->Tail();
    if (c.width == 8) SetWord(&words, c.offset, c.value);
    // For the size case this replaces 288 with 280 and leaves the version, in the upper half of
    // the header word, as it was.
    if (c.width == 4) SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(words, &ValidateURLResponseInfo), c.want);
  }
}

// The policy at 16 is settled by the reader, not the validator: 9 and -1 pass validation and are
// read as 1, while 0 and 8 are kept. The address space at 20 gets no such fallback, and 4 is
// refused.
TEST_F(ResponseHeadTest, EarlyHintsPolicyOutsideItsSetReadsAsOne) {
  EarlyHintsInfo hints;
  hints.ip_address_space = 3;
  auto w = Write(hints, &SerializeEarlyHintsInfo);
  EXPECT_EQ(w->U64(w->Target(8)), 200u);
  for (const auto& [policy, read] :
       std::vector<std::pair<int32_t, int32_t>>{
           {8, 8}, {9, 1}, {-1, 1}, {0, 0}}) {
    std::vector<uint64_t> words = w->Tail();
    SetU32(&words, 16, static_cast<uint32_t>(policy));
    EXPECT_EQ(Check(words, &ValidateEarlyHintsInfo), "") << policy;
    EarlyHintsInfo back;
    ASSERT_TRUE(ReadEarlyHintsInfo(reinterpret_cast<const uint8_t*>(
                                       words.data()),
                                   &w->message, &back));
    EXPECT_EQ(back.referrer_policy, read) << policy;
  }
  std::vector<uint64_t> words = w->Tail();
  SetU32(&words, 20, 4);
  EXPECT_EQ(Check(words, &ValidateEarlyHintsInfo), kEnum);
  SetWord(&words, 8, 0);
  // Puts the address space back in range, so that the null pointer at 8 is what validation
  // reports.
  SetU32(&words, 20, 0);
  EXPECT_EQ(Check(words, &ValidateEarlyHintsInfo), NullField(1));
}

}  // namespace
}  // namespace network::lumom

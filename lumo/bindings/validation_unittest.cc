/*
 * Builds messages and structs byte by byte, runs the validators over them and checks the verdict
 * together with the exact error text. Log lines are caught by an ErrorLogCapture, and reports to
 * the sender are read from the fixture's fake thunks; one test instead sends its messages through
 * a pipe. Several tests pass a null message to the context, so the log line is the only trace of a
 * failure there. Claims change a context, so checks that must not influence each other get a
 * context of their own.
 */
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/message_header_validator.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "lumo/bindings/validation_util.h"

namespace lumo {
namespace {

// Little-endian words of a message: a header of `num_bytes` and `version`,
// then whatever the case appends.
struct Bytes {
  std::vector<uint8_t> data;
  Bytes& U32(uint32_t v) {
    // Shifting takes the lowest byte first whatever the host's byte order: 0x3FFFFFFE is stored as
    // FE FF FF 3F.
    for (int i = 0; i < 4; ++i)
      data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& U64(uint64_t v) {
    // The low word goes first, which keeps the whole 64-bit value little-endian.
    U32(static_cast<uint32_t>(v));
    return U32(static_cast<uint32_t>(v >> 32));
  }
  Bytes& Zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
};

// {num_bytes, version, interface id, name, flags, nonce}, then request id,
// payload pointer, id-list pointer and creation time as the size allows.
Bytes Header(uint32_t version, uint32_t num_bytes, uint32_t flags,
             uint64_t payload = 0, uint64_t ids = 0) {
  Bytes b;
  // Six words make the 24 bytes that every header built here has, whatever num_bytes says. The
  // flags are the fifth word, at bytes 16 to 19.
  b.U32(num_bytes).U32(version).U32(0).U32(1).U32(flags).U32(0);
  // Each step adds the fields that fit: the request id at 24, the payload pointer at 32 and the
  // id-list pointer at 40. What lies beyond 48 is filled with zeros, so the data ends exactly at
  // num_bytes for the sizes used here.
  if (num_bytes >= 32) b.U64(0);
  if (num_bytes >= 48) b.U64(payload).U64(ids);
  if (num_bytes > 48) b.Zeros(num_bytes - 48);
  return b;
}

constexpr int kAccepted = 0;
// Refused, but without a log line. Error codes in the table are positive, so neither 0 nor -1 can
// be mistaken for one.
constexpr int kSilent = -1;

// GoogleTest makes a new fixture object for each test, so every test starts with its own fake
// thunks and its own list of bad messages.
class ValidationTest : public testing::Test {
 protected:
  test::FakeSystemThunks fake_;
};

TEST_F(ValidationTest, HeaderValidatorCodes) {
  // A payload struct of 8 bytes right after the header.
  auto with_payload = [](Bytes b) { return b.U32(8).U32(0); };
  // Pointers are offsets counted from the pointer's own position. In a 56-byte header, payload 24
  // at byte 32 leads to byte 56, right after the header, and ids 24 at byte 40 leads to byte 64,
  // right after the 8-byte payload. For the same reason a 48-byte header needs payload 16 and a
  // 64-byte header needs 32. Ids 28 leads to byte 68, which is not a multiple of 8.
  struct Case {
    const char* name;
    // An id list starts with its own num_bytes and count. One id needs 8 + 4 = 12 bytes, so 8 is
    // too short; two ids need 16, but the case past the end supplies 12. A count of 0x3FFFFFFE
    // would need 8 + 4 * 0x3FFFFFFE = 2^32 bytes, one more than a 32-bit num_bytes can state.
    Bytes bytes;
    int want;  // error code, kAccepted or kSilent
  } cases[] = {
      {"v0 flags 1", Header(0, 24, 1), 12},
      {"v0 flags 2", Header(0, 24, 2), 12},
      {"v0 flags 0", Header(0, 24, 0), kAccepted},
      {"v0 of 32", Header(0, 32, 0), 3},
      {"v1 flags 3", Header(1, 32, 3), 11},
      {"v1 flags 1", Header(1, 32, 1), kAccepted},
      {"v2 of 56", with_payload(Header(2, 56, 0, 8)), 3},
      {"v2 flags 3", with_payload(Header(2, 48, 3, 16)), 11},
      {"v2 of 48", with_payload(Header(2, 48, 0, 16)), kAccepted},
      {"v3 flags 3", with_payload(Header(3, 56, 3, 24)), 11},
      {"v3 of 48", with_payload(Header(3, 48, 0, 16)), 3},
      {"v7 of 64", with_payload(Header(7, 64, 0, 32)), kAccepted},
      {"v7 of 48", with_payload(Header(7, 48, 0, 16)), 3},
      {"num_bytes 4", Bytes().U32(4).U32(0).Zeros(16), 3},
      // Headers too short to hold the flags, in messages no longer.
      {"v0 of 8 bytes", Bytes().U32(8).U32(0), 3},
      {"v1 of 16 bytes", Bytes().U32(16).U32(1).Zeros(8), 3},
      {"num_bytes past the data", Bytes().U32(64).U32(3).Zeros(48), 2},
      {"4 bytes", Bytes().U32(56), 2},
      {"payload 0", with_payload(Header(3, 56, 0, 0)), 8},
      {"payload 2^32", with_payload(Header(3, 56, 0, uint64_t{1} << 32)), 7},
      {"payload wraps", with_payload(Header(3, 56, 0, ~uint64_t{0} - 8)), 7},
      {"payload past the end", with_payload(Header(3, 56, 0, 64)), kSilent},
      {"payload inside the header", with_payload(Header(3, 56, 0, 8)), kSilent},
      {"ids 2^32", with_payload(Header(3, 56, 0, 24, uint64_t{1} << 32)), 7},
      {"ids misaligned",
       with_payload(Header(3, 56, 0, 24, 28)).U32(12).U32(1).U32(5).U32(0), 1},
      {"ids count over the limit",
       with_payload(Header(3, 56, 0, 24, 24)).U32(8).U32(0x3FFFFFFE), 4},
      {"ids num_bytes short",
       with_payload(Header(3, 56, 0, 24, 24)).U32(8).U32(1).U32(5).U32(0), 4},
      {"ids past the end",
       with_payload(Header(3, 56, 0, 24, 24)).U32(16).U32(2).U32(5), 2},
      {"id 0",
       with_payload(Header(3, 56, 0, 24, 24)).U32(12).U32(1).U32(0).U32(0), 9},
      {"id ~0",
       with_payload(Header(3, 56, 0, 24, 24))
           .U32(12)
           .U32(1)
           .U32(0xFFFFFFFF)
           .U32(0),
       9},
      {"ids 3 and 4",
       with_payload(Header(3, 56, 0, 24, 24)).U32(16).U32(2).U32(3).U32(4),
       kAccepted},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the line count below belongs to this case alone.
    test::ErrorLogCapture log;
    Message message = test::MessageFromBytes(c.bytes.data);
    MessageHeaderValidator validator("EchoMessageHeaderValidator");
    const bool accepted = validator.Accept(&message);
    EXPECT_EQ(accepted, c.want == kAccepted);
    // Both kAccepted and kSilent fall to the else branch: they differ in the verdict, not in the
    // log.
    if (c.want > 0) {
      ASSERT_EQ(log.lines().size(), 1u);
      // A result of 0 means that the line starts with this text; a detail in parentheses may
      // follow it.
      EXPECT_EQ(log.lines()[0].rfind(std::string("Invalid message: ") +
                                     ValidationErrorToString(c.want)),
                0u)
          << log.lines()[0];
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// A message that arrived through a pipe lives in a block of exactly its
// size: a header too short to hold the flags is refused without reading
// past its bytes.
TEST(ReceivedHeaderValidationTest, ShortHeadersAreRefusedWithinTheirBytes) {
  // The messages here really travel through a pipe, so this test does without the fixture and its
  // fake thunks.
  test::UseCoreThunks();
  const std::vector<uint8_t> cases[] = {
      Bytes().U32(8).U32(0).data,
      Bytes().U32(16).U32(1).Zeros(8).data,
  };
  // The flags start at byte 16, so the 8-byte and the 16-byte header both end before them; the
  // second ends exactly where they would begin.
  for (const std::vector<uint8_t>& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    Message received = test::SendThroughPipe(test::MessageFromBytes(bytes));
    // Without this the received block could be longer than what was sent, and a read past the
    // header would go unnoticed.
    ASSERT_EQ(received.data_num_bytes(), bytes.size());
    test::ErrorLogCapture log;
    EXPECT_FALSE(
        MessageHeaderValidator("EchoMessageHeaderValidator").Accept(&received));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind(
                  "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"),
              0u)
        << log.lines()[0];
  }
}

// A null byte array is valid: a field's pointer says whether it may be
// null.
TEST_F(ValidationTest, ANullByteArrayIsValid) {
  test::ErrorLogCapture log;
  const uint64_t word = 0;
  // The range holds one real word, so the null argument is the only unusual input.
  ValidationContext context(&word, sizeof(word), 0, 0, nullptr, "b");
  EXPECT_TRUE(ValidateByteArray(nullptr, &context));
  EXPECT_TRUE(ValidateSignedByteArray(nullptr, &context));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ValidationTest, NullPayloadPointerLineAndReason) {
  test::ErrorLogCapture log;
  Bytes bytes = Header(3, 56, 0, 0);
  // Appending the payload changes bytes itself, so the second message further down can reuse
  // bytes.data as it stands.
  Message message = test::MessageFromBytes(bytes.U32(8).U32(0).data);
  EXPECT_FALSE(
      MessageHeaderValidator("EchoMessageHeaderValidator").Accept(&message));
  ASSERT_EQ(log.lines().size(), 1u);
  // The log line and the reason sent with the bad message carry the same error and detail; the
  // validator's name appears only in the reason.
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
            "(null field 5)");
  ASSERT_EQ(fake_.bad_messages.size(), 1u);
  EXPECT_EQ(fake_.bad_messages[0],
            "Validation failed for EchoMessageHeaderValidator "
            "[VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field 5)]");
  // A pipe without an interface name has the generic validator's name.
  Message again = test::MessageFromBytes(bytes.data);
  EXPECT_FALSE(MessageHeaderValidator::ForInterface(nullptr).Accept(&again));
  // The fake keeps adding to the same list, so the second report is found at index 1.
  ASSERT_EQ(fake_.bad_messages.size(), 2u);
  EXPECT_EQ(fake_.bad_messages[1],
            "Validation failed for GenericMessageHeaderValidator "
            "[VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field 5)]");
}

TEST_F(ValidationTest, ResponseReasonWithoutDetail) {
  test::ErrorLogCapture log;
  // The flag marks a request that wants a response, so checking the message as a response must
  // fail on the flags.
  Bytes bytes = Header(3, 56, kMessageExpectsResponse, 24);
  Message message = test::MessageFromBytes(bytes.U32(8).U32(0).data);
  // The kind given here is what puts " response" after the name in the reason. It does not choose
  // the check: the same context serves the two request checks below.
  ValidationContext context(&message, "network.lumom.URLLoaderClient",
                            ValidationContext::kResponse);
  EXPECT_FALSE(ValidateResponse(&message, &context));
  ASSERT_EQ(fake_.bad_messages.size(), 1u);
  EXPECT_EQ(fake_.bad_messages[0],
            "Validation failed for network.lumom.URLLoaderClient response "
            "[VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS]");
  // The same message passes as a request that expects a response and fails as one that does not,
  // so the flag alone decides.
  EXPECT_TRUE(ValidateRequestExpectingResponse(&message, &context));
  EXPECT_FALSE(ValidateRequestWithoutResponse(&message, &context));
}

TEST_F(ValidationTest, HandleIndicesMustIncrease) {
  test::ErrorLogCapture log;
  struct Case {
    // The context has 2 handles, so just 0 and 1 can be claimed. In {1, 0} the first claim moves
    // the start to 2 and 0 is then too low; in {2} the index is out of range at once. 0xFFFFFFFF
    // passes anywhere and moves nothing, so 0 and 1 still succeed around it.
    std::vector<uint32_t> indices;
    size_t failing_at;  // indices.size() when all pass
  } cases[] = {
      {{0, 0}, 1}, {{1, 0}, 1},
      {{0, 1}, 2}, {{0xFFFFFFFF, 0, 0xFFFFFFFF, 1}, 4},
      {{2}, 0},
  };
  for (const Case& c : cases) {
    uint8_t data[8] = {};
    ValidationContext context(data, sizeof(data), 2, 0, nullptr, "handles");
    size_t i = 0;
    // Stops at the first refusal, so i is the index that failed, or the size when all passed.
    while (i < c.indices.size() && ValidateHandleIndex(c.indices[i], &context))
      ++i;
    EXPECT_EQ(i, c.failing_at);
  }
  // Every failure reported code 5.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line, "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE");
  }
  // Three of the five cases fail, and each stops after a single report.
  EXPECT_EQ(log.lines().size(), 3u);
}

// The two shared 16-byte params validators: header and size for both, and
// for the second the handle at offset 8, neither invalid nor out of order.
TEST_F(ValidationTest, SharedSixteenByteParamsValidators) {
  struct Case {
    const char* name;
    // Chooses which of the two validators runs. Without a handle the word at offset 8 is plain
    // data, so 0xFFFFFFFF there is accepted in the first case and refused in the handle case.
    bool one_handle;
    // Size is judged together with version: 24 bytes are accepted at version 1 but refused at
    // version 0, where the struct must have its known size.
    uint32_t num_bytes;
    uint32_t version;
    uint32_t at_8;
    size_t num_handles;
    std::string line;  // empty when accepted
  } cases[] = {
      {"plain", false, 16, 0, 0xFFFFFFFF, 0, ""},
      {"plain too short", false, 8, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"plain later version longer", false, 24, 1, 0, 0, ""},
      {"handle", true, 16, 0, 0, 1, ""},
      {"handle invalid", true, 16, 0, 0xFFFFFFFF, 1,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 1)"},
      {"handle beyond the message's", true, 16, 0, 1, 1,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {"handle struct too long", true, 24, 0, 0, 1,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ErrorLogCapture log;
    Bytes b;
    b.U32(c.num_bytes).U32(c.version).U32(c.at_8).U32(0);
    // Both operands are unsigned, so for num_bytes 8 the difference would wrap to a huge count;
    // the test keeps the data at 16 bytes instead.
    b.Zeros(c.num_bytes > 16 ? c.num_bytes - 16 : 0);
    ValidationContext context(b.data.data(), b.data.size(), c.num_handles, 0,
                              nullptr, "params");
    const bool valid =
        c.one_handle
            ? ValidateParamsWithOneHandle16(b.data.data(), &context)
            : ValidateParamsWithoutPointers16(b.data.data(), &context);
    EXPECT_EQ(valid, c.line.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      // Only the first line is compared, so the case does not depend on whether a caller further
      // up adds another report.
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.line);
    }
  }
  // A null struct passes even though the context has nothing to claim.
  ValidationContext none(nullptr, 0, 0, 0, nullptr, "params");
  EXPECT_TRUE(ValidateParamsWithoutPointers16(nullptr, &none));
  EXPECT_TRUE(ValidateParamsWithOneHandle16(nullptr, &none));
}

TEST_F(ValidationTest, PointersArraysAndDepth) {
  test::ErrorLogCapture log;
  // The buffer serves first as a pointer and then as array headers, and each memcpy overwrites
  // what the block before left. Wire structs need 8-byte alignment, which a plain byte array does
  // not promise.
  alignas(8) uint8_t data[64] = {};
  auto* pointer = reinterpret_cast<WirePointer*>(data);
  {
    ValidationContext context(data, sizeof(data), 0, 0, nullptr, "p");
    // 2^32 is the first offset that no longer fits in 32 bits.
    pointer->offset = uint64_t{1} << 32;
    EXPECT_FALSE(ValidatePointer(*pointer, &context));
    // Offset 0 stands for null, and the 3 passed along is the field number that shows up in the
    // detail.
    pointer->offset = 0;
    EXPECT_FALSE(ValidateNonNullPointer(*pointer, 3, &context));
    pointer->offset = 8;
    EXPECT_TRUE(ValidatePointer(*pointer, &context));
  }
  {
    // 0x3FFFFFFE 32-bit elements exceed the limit whatever num_bytes says.
    const uint32_t header[2] = {0xFFFFFFFF, 0x3FFFFFFE};
    std::memcpy(data, header, sizeof(header));
    ValidationContext context(data, sizeof(data), 0, 0, nullptr, "a");
    EXPECT_FALSE(
        ValidateArrayHeaderAndClaimMemory(data, kUint32Elements, 0, &context));
  }
  {
    // Three 32-bit elements after an 8-byte header take 20 bytes, so this header is consistent.
    // The first call fails just because it asks for 4 elements.
    const uint32_t header[2] = {8 + 3 * 4, 3};
    std::memcpy(data, header, sizeof(header));
    ValidationContext context(data, sizeof(data), 0, 0, nullptr, "a");
    EXPECT_FALSE(
        ValidateArrayHeaderAndClaimMemory(data, kUint32Elements, 4, &context));
    // A new context has the whole buffer unclaimed, so the refusal above cannot influence this
    // result.
    ValidationContext again(data, sizeof(data), 0, 0, nullptr, "a");
    EXPECT_TRUE(
        ValidateArrayHeaderAndClaimMemory(data, kUint32Elements, 3, &again));
    // The same bytes cannot be claimed twice.
    EXPECT_FALSE(ValidateByteArray(data, &again));
  }
  {
    ValidationContext context(data, sizeof(data), 0, 0, nullptr, "d");
    int depth = 0;
    while (context.EnterPointer()) ++depth;
    // The depth starts at 0, so the count of successful calls equals the limit. EnterPointer
    // reports nothing, which is why the list below has no line for it.
    EXPECT_EQ(depth, kMaxRecursionDepth);
  }
  // One line per refused check, in the order of the calls; checks that pass add none, so a stray
  // report would break the comparison too.
  const std::vector<std::string> want = {
      "Invalid message: VALIDATION_ERROR_ILLEGAL_POINTER",
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER "
      "(null field 3)",
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER",
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER "
      "(fixed-size array has wrong number of elements: array size - 3; "
      "expected size - 4)",
      "Invalid message: VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE",
  };
  EXPECT_EQ(log.lines(), want);
}

TEST_F(ValidationTest, ByteArrayCountLimit) {
  // 0xFFFFFFF7 bytes is the largest count the header may announce: it passes
  // the header check and fails only on the range; one more is refused as a
  // header.
  test::ErrorLogCapture log;
  alignas(8) uint8_t data[16] = {};
  // With the 8-byte header, 0xFFFFFFF7 elements make 0xFFFFFFFF, the largest 32-bit num_bytes; one
  // more element makes 2^32, which num_bytes cannot state.
  for (const uint32_t count : {0xFFFFFFF7u, 0xFFFFFFF8u}) {
    const uint32_t header[2] = {0xFFFFFFFF, count};
    std::memcpy(data, header, sizeof(header));
    ValidationContext context(data, sizeof(data), 0, 0, nullptr, "bytes");
    EXPECT_FALSE(ValidateByteArray(data, &context));
  }
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Invalid message: VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE",
                "Invalid message: VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER"}));
}

// A 40-byte string-pair record: strings "abc" (field 1) and "" (field 2),
// eight plain bytes, then a pointer to a 24-byte struct when `with_struct`.
struct PairRecordBytes {
  // Starts out as zeros, so versions, null pointers and the empty string's count need no writes of
  // their own.
  alignas(8) uint8_t data[96] = {};
  void Put(size_t at, uint64_t value) { std::memcpy(data + at, &value, 8); }
  void Put32(size_t at, uint32_t value) { std::memcpy(data + at, &value, 4); }
  explicit PairRecordBytes(bool with_struct) {
    Put32(0, 40);
    // An offset is the target minus the pointer's own position: the pointer at 8 holds 32 to reach
    // 40.
    Put(8, 40 - 8);   // field 1 -> 40
    Put(16, 56 - 16);  // field 2 -> 56
    Put(24, 0x1122334455667788);
    if (with_struct) Put(32, 64 - 32);  // -> 64
    // The string's num_bytes counts its 8-byte header and 3 characters but no padding. It ends at
    // 51, and the next object starts at 56, the next multiple of 8.
    Put32(40, 8 + 3);
    Put32(44, 3);
    std::memcpy(data + 48, "abc", 3);
    Put32(56, 8);
    // Written even without the struct pointer; nothing refers to these bytes then.
    Put32(64, 24);
  }
};

TEST_F(ValidationTest, SmallStructPointersAndStringRecords) {
  struct Case {
    const char* name;
    bool with_struct;
    // Changes one thing in an otherwise valid record, so the error can come from that change
    // alone. The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*mutate)(PairRecordBytes&);
    const char* want_error;  // null when valid
  } cases[] = {
      {"valid, no struct", false, [](PairRecordBytes&) {}, nullptr},
      {"valid, with struct", true, [](PairRecordBytes&) {}, nullptr},
      {"field 2 null", false, [](PairRecordBytes& b) { b.Put(16, 0); },
       "VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field 2)"},
      {"record too small", false, [](PairRecordBytes& b) { b.Put32(0, 32); },
       "VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"optional struct of 16", true,
       [](PairRecordBytes& b) { b.Put32(64, 16); },
       "VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"string pointer past 2^32", false,
       [](PairRecordBytes& b) { b.Put(8, uint64_t{1} << 32); },
       "VALIDATION_ERROR_ILLEGAL_POINTER"},
      {"both strings at one place", false,
       [](PairRecordBytes& b) { b.Put(16, 40 - 16); },
       "VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ErrorLogCapture log;
    PairRecordBytes bytes(c.with_struct);
    // Runs before the context is made, so validation sees the finished bytes. In the case with
    // both strings at one place, the pointer at 16 gets 24 and leads to 40 again, where the first
    // string has already been claimed.
    c.mutate(bytes);
    ValidationContext context(bytes.data, sizeof(bytes.data), 0, 0, nullptr,
                              "pair");
    EXPECT_EQ(ValidateStringPairRecord(bytes.data, &context), !c.want_error);
    if (c.want_error) {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], std::string("Invalid message: ") + c.want_error);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }

  // The single-string record and the pointers to small structs.
  test::ErrorLogCapture log;
  PairRecordBytes bytes(false);
  // A record of 16 bytes has room for its header and one pointer. That pointer still leads to
  // "abc" at 40, so the rest of the buffer can stay as it is.
  bytes.Put32(0, 16);
  {
    ValidationContext context(bytes.data, sizeof(bytes.data), 0, 0, nullptr,
                              "string");
    EXPECT_TRUE(ValidateStringRecord(bytes.data, &context));
  }
  alignas(8) uint8_t small[40] = {};
  auto* pointer = reinterpret_cast<WirePointer*>(small);
  // The pointer sits at 0, so offset 8 leads to the struct written just behind it.
  pointer->offset = 8;
  // A struct with no fields is just its header: num_bytes 8 and version 0.
  const uint32_t empty_struct[2] = {8, 0};
  std::memcpy(small + 8, empty_struct, 8);
  {
    ValidationContext context(small, sizeof(small), 0, 0, nullptr, "empty");
    EXPECT_TRUE(ValidatePointerToEmptyStruct(*pointer, &context));
  }
  {
    // A context of its own keeps the claim made above out of the way, so the refusal comes from
    // the struct's size, 8 where 16 is needed.
    ValidationContext context(small, sizeof(small), 0, 0, nullptr, "16");
    EXPECT_FALSE(ValidatePointerToStruct16(*pointer, &context));
  }
  {
    // Null passes; so does nothing at the depth limit.
    WirePointer null{0};
    ValidationContext context(small, sizeof(small), 0, 0, nullptr, "deep");
    EXPECT_TRUE(ValidatePointerToStruct16(null, &context));
    // Uses up all the depth and never leaves, so the next pointer has none left.
    while (context.EnterPointer()) {
    }
    // The same null pointer passed at depth 0 above. Its refusal here shows that the depth is
    // checked even when there is nothing to follow.
    EXPECT_FALSE(ValidatePointerToEmptyStruct(null, &context));
  }
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER",
                "Invalid message: VALIDATION_ERROR_MAX_RECURSION_DEPTH"}));
}

TEST_F(ValidationTest, TextsAndAnnotation) {
  struct Case {
    // 18 is the last known code, so 19 and -1 test the values just outside both ends of the table.
    int code;
    const char* text;
  } cases[] = {
      {0, "VALIDATION_ERROR_NONE"},
      {1, "VALIDATION_ERROR_MISALIGNED_OBJECT"},
      {5, "VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {9, "VALIDATION_ERROR_ILLEGAL_INTERFACE_ID"},
      {12, "VALIDATION_ERROR_MESSAGE_HEADER_MISSING_REQUEST_ID"},
      {17, "VALIDATION_ERROR_DESERIALIZATION_FAILED"},
      {18, "VALIDATION_ERROR_MAX_RECURSION_DEPTH"},
      {19, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ValidationErrorToString(c.code), c.text) << c.code;
  }
  // Ten bytes are fewer than 24, so all of them appear behind the marker. The first byte shows
  // that a leading zero is kept and that letters are upper case.
  Message short_message =
      test::MessageFromBytes({0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF});
  EXPECT_EQ(MessageHeaderBytesAnnotation(&short_message),
            "<incomplete>0A0102030405060708FF");
  EXPECT_EQ(MessageHeaderBytesAnnotation(nullptr), "<null>");
  Message full = test::MessageFromBytes(Header(1, 32, 0).data);
  // The message has 32 bytes, but just the first 24 are shown, at two digits each and without a
  // marker.
  EXPECT_EQ(MessageHeaderBytesAnnotation(&full).size(), 48u);
}

}  // namespace
}  // namespace lumo

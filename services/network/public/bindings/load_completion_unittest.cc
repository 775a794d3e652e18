/*
 * Checks the wire layout of load completions and CORS errors and what their validators and readers
 * accept. Completion() and Cors() supply filled-in records; the tests serialize them with Write,
 * then look at raw offsets, compare the record read back, or alter one value in the bytes and run
 * a validator. Validators judge pointers, enum ranges and the header. Rules about meaning, such as
 * a flag that needs an error or an id that must not be all zero, are left to the readers.
 */
#include "services/network/public/bindings/load_completion.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/request_readers.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Write;
using test::kEnum;

class LoadCompletionTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

CorsFailureRecord Cors() {
  // Sits at the edge of what is accepted: the validator refuses 25 as the error and 4 as an
  // address space. The id {7, 8} is not all zero, so the record also reads.
  return CorsFailureRecord{24, "", 3, 2, true, TokenRecord{7, 8}};
}

LoadCompletionStatus Completion() {
  LoadCompletionStatus status;
  status.error_code = -2;
  // The bytes of this and the other long numbers all differ, so a value taken from the wrong
  // offset or cut short fails its comparison.
  status.extended_error_code = 0x0A0B0C0D;
  status.exists_in_cache = true;
  status.aux_completion_flag = true;
  status.private_state_token_status = 12;
  status.completion_time = TimeRecord{0x1122334455667788};
  status.total_received_bytes = 0x0102030405060708;
  status.raw_body_bytes = 0x1112131415161718;
  status.decoded_body_length = 0x2122232425262728;
  status.resolve_error_info = ResolveErrorInfoRecord{-105, true};
  return status;
}

TEST_F(LoadCompletionTest, FieldsLandAtTheirOffsets) {
  auto w = Write(Completion(), &SerializeLoadCompletionStatus);
  EXPECT_EQ(w->U32(0), 88u);
  EXPECT_EQ(static_cast<int32_t>(w->U32(8)), -2);
  EXPECT_EQ(w->U32(12), 0x0A0B0C0Du);
  // Flags are packed into one word: the two that Completion() sets are bits 0 and 2, and bit 1
  // stays clear.
  EXPECT_EQ(w->U32(16), 0b101u);
  EXPECT_EQ(w->U32(20), 12u);
  EXPECT_EQ(w->U64(w->Target(24) + 8), 0x1122334455667788u);
  EXPECT_EQ(w->U64(32), 0x0102030405060708u);
  EXPECT_EQ(w->U64(40), 0x1112131415161718u);
  EXPECT_EQ(w->U64(48), 0x2122232425262728u);
  // The optional records that Completion() leaves out are null pointers, unlike the empty string
  // further down, which still gets an 8-byte header of its own.
  EXPECT_EQ(w->U64(56), 0u);
  EXPECT_EQ(w->U64(64), 0u);
  EXPECT_EQ(w->U64(72), 0u);
  const uint64_t resolve = w->Target(80);
  EXPECT_EQ(w->U32(resolve), 16u);
  EXPECT_EQ(static_cast<int32_t>(w->U32(resolve + 8)), -105);
  EXPECT_EQ(w->U32(resolve + 12), 1u);

  auto cors = Write(Cors(), &SerializeCorsFailureRecord);
  EXPECT_EQ(cors->U32(0), 40u);
  EXPECT_EQ(cors->U32(8), 24u);
  EXPECT_EQ(cors->U32(12), 3u);
  EXPECT_EQ(cors->U64(cors->Target(16)), 8u);  // {8, 0}: empty, not null
  EXPECT_EQ(cors->U32(24), 2u);
  EXPECT_EQ(cors->U32(28), 1u);
  EXPECT_EQ(cors->U64(cors->Target(32) + 8), 7u);
}

TEST_F(LoadCompletionTest, WrittenRecordsReadBackEqual) {
  LoadCompletionStatus full = Completion();
  full.cors_error_status = Cors();
  full.ssl_info = SSLInfoRecord{};
  full.ssl_info->cert_status = 5;
  full.blocking_reason = BlockedReasonRecord{7};
  // The first has none of the optional records and the second has three, so the reader meets both
  // null and set pointers.
  for (const LoadCompletionStatus& status : {Completion(), full}) {
    auto w = Write(status, &SerializeLoadCompletionStatus);
    EXPECT_EQ(Check(w->Tail(), &ValidateLoadCompletionStatus), "");
    LoadCompletionStatus back;
    ASSERT_TRUE(ReadLoadCompletionStatus(w->data(), &w->message, &back));
    EXPECT_TRUE(back == status);
  }
}

// The secure-network flag belongs to a failed resolution: a completion that
// sets it with error 0 passes validation but is refused by its reader.
TEST_F(LoadCompletionTest, AResolutionErrorFlagNeedsAnError) {
  const struct {
    int32_t error;
    bool secure;
    bool reads;
  } cases[] = {
      {0, false, true}, {-105, true, true}, {-105, false, true}, {0, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error << " " << c.secure);
    LoadCompletionStatus status = Completion();
    status.resolve_error_info = ResolveErrorInfoRecord{c.error, c.secure};
    auto w = Write(status, &SerializeLoadCompletionStatus);
    EXPECT_EQ(Check(w->Tail(), &ValidateLoadCompletionStatus), "");
    LoadCompletionStatus back;
    // Asserted, so that a read with the wrong outcome ends the test before back is compared.
    ASSERT_EQ(ReadLoadCompletionStatus(w->data(), &w->message, &back), c.reads);
    if (c.reads) {
      EXPECT_TRUE(back == status);
    }
  }
}

TEST_F(LoadCompletionTest, ACorsErrorNeedsAnIdThatIsNotAllZero) {
  const CorsFailureRecord fresh;
  EXPECT_EQ(fresh.cors_error, 24);
  EXPECT_EQ(fresh.resource_address_space, 3);
  EXPECT_EQ(fresh.expected_address_space, 3);
  // Zero in one half is allowed: {0, 1} reads and {0, 0} is refused, both inside a completion and
  // when the CORS record is read by itself.
  for (const TokenRecord& id : {TokenRecord{0, 0}, TokenRecord{0, 1}}) {
    LoadCompletionStatus status = Completion();
    status.cors_error_status = Cors();
    status.cors_error_status->error_id = id;
    auto w = Write(status, &SerializeLoadCompletionStatus);
    EXPECT_EQ(Check(w->Tail(), &ValidateLoadCompletionStatus), "");
    LoadCompletionStatus back;
    EXPECT_EQ(ReadLoadCompletionStatus(w->data(), &w->message, &back),
              id != TokenRecord{});
    auto e = Write(*status.cors_error_status, &SerializeCorsFailureRecord);
    CorsFailureRecord error;
    EXPECT_EQ(ReadCorsErrorStatus(e->data(), &e->message, &error),
              id != TokenRecord{});
  }
}

TEST_F(LoadCompletionTest, ValidatorsRefuseBrokenRecords) {
  // The access result is tried on both sides of its limit: 12 passes, with an empty expected text,
  // and 13 is refused.
  const struct {
    const char* name;
    bool cors;  // the record edited: the CORS record, else the completion
    size_t offset;
    uint32_t value;
    // When true, the eight bytes at offset are zeroed and value is not used.
    bool pointer;
    std::string want;
  } cases[] = {
      {"network access result 13", false, 20, 13, false, kEnum},
      {"network access result 12", false, 20, 12, false, ""},
      {"no resolve error", false, 80, 0, true,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 13)"},
      {"no completion time", false, 24, 0, true,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 4)"},
      {"87 bytes claimed", false, 0, 80, false,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"failure kind 25", true, 8, 25, false, kEnum},
      {"property 4", true, 12, 4, false, kEnum},
      {"second property 4", true, 24, 4, false, kEnum},
      {"no failed parameter", true, 16, 0, true,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 2)"},
      {"no token", true, 32, 0, true,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null "
       "field 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.cors ? Write(Cors(), &SerializeCorsFailureRecord)
                    : Write(Completion(), &SerializeLoadCompletionStatus);
    std::vector<uint64_t> bytes = w->Tail();
    if (c.pointer) {
      SetWord(&bytes, c.offset, 0);
    } else {
      // Four bytes are written because two fields can share an eight-byte word: a 4 at offset 12
      // of the CORS record leaves the error 24 at offset 8 untouched.
      SetU32(&bytes, c.offset, c.value);
    }
    EXPECT_EQ(Check(bytes, c.cors ? &ValidateCorsFailureRecord
                                  : &ValidateLoadCompletionStatus),
              c.want);
  }
}

}  // namespace
}  // namespace network::lumom

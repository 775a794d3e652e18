/*
 * Pins down the wire layout of device-bound session descriptions: where fields land, that a
 * written value reads back equal, and which damaged bytes the validators refuse. Description()
 * supplies the sample, which the tests write with the generated serializers and then read as raw
 * words, parse again, or patch at one offset and hand to a validator. Offsets count in bytes from
 * the start of a record, with fields starting at 8, and a null pointer is reported by the ordinal
 * of its field.
 */
#include "services/network/public/bindings/device_bound_session_records.lumom.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Write;
using test::Written;
using test::kNull;
using test::NullField;

class DeviceBoundSessionRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// Fills every list, so that clearing one is a real change. The two rules carry different types, 0
// and 1, which lets the offset test tell the second from the first.
SessionDescriptionRecord Description() {
  return SessionDescriptionRecord{
      "session-1",
      URLRecord{"https://a.test/refresh"},
      "https://a.test",
      SessionScopeRecord{1,
                         {SessionScopeRuleRecord{0, "a.test", "/"},
                          SessionScopeRuleRecord{1, "b.a.test", "/private"}},
                         "https://a.test"},
      {SessionCredentialRecord{"auth", "Secure; HttpOnly"}},
      {"c.test"}};
}

TEST_F(DeviceBoundSessionRecordsTest, FieldsLandAtTheirOffsets) {
  auto w = Write(Description(), &SerializeSessionDescriptionRecord);
  // Six 8-byte pointers, at 8 to 48, follow the 8-byte head: 8 + 6 * 8 = 56.
  EXPECT_EQ(w->U32(0), 56u);
  EXPECT_EQ(w->U32(w->Target(8) + 4), 9u);  // "session-1"
  const uint64_t scope = w->Target(32);
  EXPECT_EQ(w->U32(scope), 32u);
  EXPECT_EQ(w->U32(scope + 8), 1u);
  // The 32-bit value at 8 leaves four bytes before the aligned pointer at 16; they must go out as
  // zero.
  EXPECT_EQ(w->U32(scope + 12), 0u);
  const uint64_t rules = w->Target(scope + 16);
  EXPECT_EQ(w->U32(rules + 4), 2u);
  // Array elements start after an 8-byte head, so element 1 sits at 8 + 1 * 8 = 16; the type is at
  // 8 within the rule.
  EXPECT_EQ(w->U32(w->Target(rules + 16) + 8), 1u);  // the second excludes
  EXPECT_EQ(w->U32(w->Target(40) + 4), 1u);
  EXPECT_EQ(w->U32(w->Target(48) + 4), 1u);
}

TEST_F(DeviceBoundSessionRecordsTest, DescriptionsReadBackEqual) {
  SessionDescriptionRecord bare = Description();
  bare.credentials.clear();
  bare.allowed_refresh_initiators.clear();
  bare.scope.scope_rules.clear();
  // The bare value shows that empty lists pass validation and survive the trip, so an empty list
  // is not the null pointer that the cases below refuse for the rules and the initiators.
  for (const SessionDescriptionRecord& value : {Description(), bare}) {
    auto w = Write(value, &SerializeSessionDescriptionRecord);
    EXPECT_EQ(Check(w->Tail(), &ValidateSessionDescriptionRecord), "");
    SessionDescriptionRecord back;
    ASSERT_TRUE(ReadSessionDescriptionRecord(w->data(), &w->message, &back));
    EXPECT_EQ(back, value);
  }
}

TEST_F(DeviceBoundSessionRecordsTest, ValidatorsRefuseBrokenDescriptions) {
  using Validator = test::Validator;
  auto description = [] {
    return Write(Description(), &SerializeSessionDescriptionRecord);
  };
  auto rule = [] {
    return Write(SessionScopeRuleRecord{0, "a.test", "/"},
                 &SerializeSessionScopeRuleRecord);
  };
  auto credential = [] {
    return Write(SessionCredentialRecord{"n", "a"},
                 &SerializeSessionCredentialRecord);
  };
  // Where a patch lands: the record, its scope, or its credential list.
  enum Base { kRecord, kScope, kCredentials };
  // Each case writes `value` in `width` bytes at `offset` from `base`; `want` is the whole
  // validator message, empty when the bytes pass. The unary plus in the rows turns a lambda into
  // the function pointer `write` holds, which works only while the writers capture nothing.
  const struct {
    const char* name;
    std::unique_ptr<Written> (*write)();
    Validator validate;
    Base base;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"rule type 1", +rule, &ValidateSessionScopeRuleRecord, kRecord, 8, 1, 4,
       ""},
      {"rule type 2", +rule, &ValidateSessionScopeRuleRecord, kRecord, 8, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"rule without path", +rule, &ValidateSessionScopeRuleRecord, kRecord, 24,
       0, 8, NullField(3)},
      {"credential without attributes", +credential,
       &ValidateSessionCredentialRecord, kRecord, 16, 0, 8,
       NullField(2)},
      {"no refresh URL", +description, &ValidateSessionDescriptionRecord,
       kRecord, 16, 0, 8, NullField(2)},
      {"no scope", +description, &ValidateSessionDescriptionRecord, kRecord, 32,
       0, 8, NullField(4)},
      {"no initiators", +description, &ValidateSessionDescriptionRecord,
       kRecord, 48, 0, 8, NullField(6)},
      {"scope without rules", +description, &ValidateSessionDescriptionRecord,
       kScope, 16, 0, 8, NullField(2)},
      {"scope flags unchecked", +description, &ValidateSessionDescriptionRecord,
       kScope, 8, 0xFFFFFFFF, 4, ""},
      {"a null credential", +description, &ValidateSessionDescriptionRecord,
       kCredentials, 8, 0, 8,
       std::string(kNull) +
           " (null in array expecting valid pointers: array size - 1; index - "
           "0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.write();
    std::vector<uint64_t> bytes = w->Tail();
    // Nested bases are looked up only when a case needs them: a rule or credential record has no
    // pointers at 32 and 40 to follow. For the null credential the base is the list itself, and
    // offset 8 is its element 0.
    const uint64_t bases[] = {0, c.base == kRecord ? 0 : w->Target(32),
                              c.base == kRecord ? 0 : w->Target(40)};
    const size_t offset = bases[c.base] + c.offset;
    if (c.width == 8) {
      SetWord(&bytes, offset, c.value);
    } else {
      SetU32(&bytes, offset, static_cast<uint32_t>(c.value));
    }
    EXPECT_EQ(Check(bytes, c.validate), c.want);
  }
}

}  // namespace
}  // namespace network::lumom

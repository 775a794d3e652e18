/*
 * Pins the bytes of the host union, the resolve parameters and the resolver settings override, and
 * what their validators and readers accept. Each test writes a value, compares words at fixed
 * offsets from the start of the record, and then validates and reads it. Damage is caught in two
 * stages: the validator judges structure and enum ranges, and the reader afterwards refuses values
 * that are well formed but have no meaning, such as an all-zero token or ndots of -2. Several
 * cases therefore expect validation to succeed and reading to fail.
 */
#include "services/network/public/bindings/host_resolution.lumom.h"

#include <cstring>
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
using test::Written;
using test::kEnum;
using test::Write;

class HostResolutionRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// A union written into a 16-byte slot of its own.
std::unique_ptr<Written> WriteHost(const HostResolverHost& host) {
  auto written = std::make_unique<Written>();
  // The union's writer fills a slot it is given, while the record writers return the offset of
  // what they wrote. The slot is therefore allocated first and its offset kept for the checks and
  // the reader.
  written->at = written->message.payload_buffer()->Allocate(16);
  SerializeHostResolverHost(host, &written->message, written->at);
  return written;
}

TEST_F(HostResolutionRecordsTest, HostsTravelAsTaggedRecords) {
  auto w = WriteHost(HostPortRecord{"a.test", 443});
  // The slot starts with its size, 16, then the tag at 4 and the pointer to the record at 8. Tag 1
  // is the host-port form and tag 0 the one with a scheme.
  EXPECT_EQ(w->U32(0), 16u);
  EXPECT_EQ(w->U32(4), 1u);
  const uint64_t record = w->Target(8);
  EXPECT_EQ(w->U32(record), 24u);
  // The port fills only the low two bytes of its word, so the mask keeps the rest out of the
  // comparison.
  EXPECT_EQ(w->U32(record + 16) & 0xFFFF, 443u);
  ASSERT_EQ(Check(w->Tail(), &ValidateHostResolverHost), "");
  HostResolverHost back;
  ASSERT_TRUE(ReadHostResolverHost(w->data(), &w->message, &back));
  EXPECT_EQ(back, HostResolverHost(HostPortRecord{"a.test", 443}));

  auto tuple = WriteHost(SchemeHostPortRecord{"https", "b.test", 8443});
  EXPECT_EQ(tuple->U32(4), 0u);
  // The scheme adds one more 8-byte string pointer to the 24 bytes of the host-port record.
  EXPECT_EQ(tuple->U32(tuple->Target(8)), 32u);
  // The result still holds the host-port value from the read above, so the reader must also switch
  // it to the other alternative.
  ASSERT_TRUE(ReadHostResolverHost(tuple->data(), &tuple->message, &back));
  EXPECT_EQ(back, HostResolverHost(SchemeHostPortRecord{"https", "b.test", 8443}));

  // Tag 2 is the first value above the two known tags. The second case keeps tag 1 and clears only
  // the pointer, so a known tag does not excuse a missing record.
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"tag 2", 4, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "HostResolverHost)"},
      {"host-port without record", 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null field "
       "2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = w->Tail();
    if (c.width == 8) SetWord(&words, c.offset, c.value);
    if (c.width == 4) SetU32(&words, c.offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(words, &ValidateHostResolverHost), c.want);
  }
}

TEST_F(HostResolutionRecordsTest, ResolveParametersMapTheQueryTypeAndEnums) {
  ResolveHostParameters params;
  params.dns_query_type = 7;  // travels as 6
  params.initial_priority = 5;
  params.source = 4;
  params.cache_usage = 2;
  params.is_speculative = true;
  params.loopback_only = true;
  params.secure_dns_policy = 1;
  params.purpose = 1;
  params.connection_allowlist_token = TokenRecord{3, 4};
  auto w = std::make_unique<Written>();
  w->at = SerializeResolveHostParameters(params, &w->message);
  EXPECT_EQ(w->U32(0), 48u);
  EXPECT_EQ(w->U32(8), 6u);
  EXPECT_EQ(w->U32(12), 5u);
  EXPECT_EQ(w->U32(16), 4u);
  EXPECT_EQ(w->U32(20), 2u);
  EXPECT_EQ(w->U32(24), 0xFFFFFFFFu);  // no control handle
  // The flags share one byte. The two set above take bits 1 and 2, and the others stay clear.
  EXPECT_EQ(w->U32(28) & 0xFF, 0b110u);
  EXPECT_EQ(w->U32(32), 1u);
  EXPECT_EQ(w->U32(36), 1u);
  ASSERT_EQ(Check(w->Tail(), &ValidateResolveHostParameters), "");
  ResolveHostParameters back;
  ASSERT_TRUE(ReadResolveHostParameters(w->data(), &w->message, &back));
  EXPECT_EQ(back.dns_query_type, 7);
  EXPECT_EQ(back.cache_usage, 2);
  EXPECT_TRUE(back.is_speculative && back.loopback_only);
  EXPECT_FALSE(back.include_canonical_name);
  EXPECT_EQ(back.connection_allowlist_token, (TokenRecord{3, 4}));

  // Each refused value is one above what the valid message carries at that offset, such as
  // priority 6 against the 5 written above. Query type 7 is refused here although the record holds
  // 7, because the wire numbering ends at 6.
  const struct {
    const char* name;
    size_t offset;
    uint32_t value;
    std::string want;
  } cases[] = {
      {"query type 7", 8, 7, kEnum},     {"query type 5", 8, 5, ""},
      {"priority 6", 12, 6, kEnum},      {"source 5", 16, 5, kEnum},
      {"cache use 3", 20, 3, kEnum},     {"secure policy 2", 32, 2, kEnum},
      {"second setting 2", 36, 2, kEnum},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> words = w->Tail();
    SetU32(&words, c.offset, c.value);
    EXPECT_EQ(Check(words, &ValidateResolveHostParameters), c.want);
  }
  // An all-zero token passes validation and fails reading.
  auto zero = std::make_unique<Written>();
  params.connection_allowlist_token = TokenRecord{0, 0};
  zero->at = SerializeResolveHostParameters(params, &zero->message);
  EXPECT_EQ(Check(zero->Tail(), &ValidateResolveHostParameters), "");
  EXPECT_FALSE(ReadResolveHostParameters(zero->data(), &zero->message, &back));
}

TEST_F(HostResolutionRecordsTest, AnEmptyOverrideWritesEveryAbsentForm) {
  auto w = test::Write(ResolverSettingsOverride{},
                       [](const ResolverSettingsOverride& v, lumo::Message* m) {
                         return SerializeResolverSettingsOverride(v, m);
                       });
  EXPECT_EQ(w->U32(0), 80u);
  // Each kind of optional member has its own absent form: a null pointer for lists and records, 0
  // for the tri-states and the secure DNS mode, and -1 for numbers, which is 0xFF in the one byte
  // of ndots and 0xFFFFFFFF in attempts.
  for (size_t pointer : {8, 16, 32, 56, 72}) EXPECT_EQ(w->U64(pointer), 0u);
  EXPECT_EQ(w->U32(24), 0u);
  EXPECT_EQ(w->U32(28) & 0xFFFF, 0x00FFu);  // ndots absent, hosts kept
  EXPECT_EQ(w->U32(40), 0xFFFFFFFFu);
  EXPECT_EQ(w->U32(44), 0u);
  EXPECT_EQ(w->U32(52), 0u);
  ASSERT_EQ(Check(w->Tail(), &ValidateResolverSettingsOverride), "");
  ResolverSettingsOverride back;
  ASSERT_TRUE(ReadResolverSettingsOverride(w->data(), &w->message, &back));
  EXPECT_EQ(back, ResolverSettingsOverride{});
}

TEST_F(HostResolutionRecordsTest, OverrideValuesRoundTrip) {
  ResolverSettingsOverride value;
  value.nameservers = std::vector<IPEndPointRecord>{
      IPEndPointRecord{IPAddressRecord{{127, 0, 0, 1}}, 53}};
  value.search = std::vector<std::string>{"corp.test"};
  value.append_to_multi_label_name = false;
  // Zero is a real setting here and has to stay distinct from absent, which travels as -1.
  value.ndots = 0;
  value.clear_hosts = true;
  value.timeout = TimeRecord{2000000};
  value.attempts = 3;
  value.rotate = true;
  value.secure_dns_mode = 2;
  value.doh_config = DohServerListRecord{
      {DohServerRecord{"https://doh.test/dns-query{?dns}",
                       {{IPAddressRecord{{127, 0, 0, 2}}}}}}};
  // An empty list is present, unlike an absent one. The comparison at the end fails if the two get
  // mixed up.
  value.fallback_doh_nameservers = std::vector<IPEndPointRecord>{};
  auto w = test::Write(value,
                       [](const ResolverSettingsOverride& v, lumo::Message* m) {
                         return SerializeResolverSettingsOverride(v, m);
                       });
  // False travels as 2 and true as 1, which leaves 0 free to mean absent.
  EXPECT_EQ(w->U32(24), 2u);          // tri-state false
  EXPECT_EQ(w->U32(28) & 0xFFFF, 0x0100u);  // ndots 0, hosts emptied
  EXPECT_EQ(w->U32(40), 3u);
  EXPECT_EQ(w->U32(44), 1u);          // tri-state true
  EXPECT_EQ(w->U32(52), 3u);          // mode 2 as 3
  ASSERT_EQ(Check(w->Tail(), &ValidateResolverSettingsOverride), "");
  ResolverSettingsOverride back;
  ASSERT_TRUE(ReadResolverSettingsOverride(w->data(), &w->message, &back));
  EXPECT_EQ(back, value);
}

// Modes 0-2 travel as 1-3; any other mode has no wire form (-1 would read as
// absent, 3 as a value the receiver refuses) and stops the sender.
TEST_F(HostResolutionRecordsTest, ASecureDnsModeOutsideItsRangeStopsTheWriter) {
  // Returns the mode's wire word at offset 52, so a mode that the writer accepts can be compared
  // directly.
  const auto write = [](int32_t mode) {
    ResolverSettingsOverride value;
    value.secure_dns_mode = mode;
    return test::Write(value,
                       [](const ResolverSettingsOverride& v, lumo::Message* m) {
                         return SerializeResolverSettingsOverride(v, m);
                       })
        ->U32(52);
  };
  EXPECT_EQ(write(0), 1u);
  EXPECT_EQ(write(2), 3u);
  for (const int32_t mode : {-1, 3, -2}) {
    SCOPED_TRACE(mode);
    // The death test runs the write in a child process, so the loop goes on to the next mode after
    // the writer has stopped.
    EXPECT_DEATH(write(mode), "outside its set");
  }
}

TEST_F(HostResolutionRecordsTest, OverrideEdgeCases) {
  ResolverSettingsOverride value;
  value.doh_config = DohServerListRecord{
      {DohServerRecord{"https://doh.test/dns-query{?dns}", {}}}};
  auto w = test::Write(value,
                       [](const ResolverSettingsOverride& v, lumo::Message* m) {
                         return SerializeResolverSettingsOverride(v, m);
                       });
  // Follows the pointers down to the template: the list record, its server array, the first
  // server, then the text. Arrays and strings both start with an 8-byte header, so servers + 8 is
  // the first server's pointer slot and template_text + 8 the first character.
  const uint64_t list = w->Target(56);
  const uint64_t servers = list + w->U64(list + 8) + 8;
  const uint64_t server = servers + 8 + w->U64(servers + 8);
  const uint64_t template_text = server + 8 + w->U64(server + 8);
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    int width;  // 1, 4 or 8
    std::string validation;  // "" when valid
    int read;  // 1 reads, 0 fails; for valid rows
    const char* check;  // what the read must give, for rows that read
  } cases[] = {
      {"ndots 0x80", 28, 0x80, 1, "", 0, nullptr},
      {"ndots 0xFE", 28, 0xFE, 1, "", 0, nullptr},
      {"ndots 0xFF", 28, 0xFF, 1, "", 1, "ndots absent"},
      {"ndots 0", 28, 0, 1, "", 1, "ndots 0"},
      {"attempts -2", 40, 0xFFFFFFFE, 4, "", 0, nullptr},
      {"attempts -1", 40, 0xFFFFFFFF, 4, "", 1, "attempts absent"},
      {"tri-state 3", 24, 3, 4, kEnum, 0, nullptr},
      {"rotate 3", 44, 3, 4, kEnum, 0, nullptr},
      {"upgrade 3", 64, 3, 4, kEnum, 0, nullptr},
      {"mode 4", 52, 4, 4, kEnum, 0, nullptr},
      {"a null server", servers + 8, 0, 8,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_NULL_POINTER (null in "
       "array expecting valid pointers: array size - 1; index - 0)",
       0, nullptr},
      // "ftp:" in place of "https": a template the resolver refuses.
      {"a template that is not https", template_text + 8, 0x2F2F3A707466ull,
       8, "", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The patch goes into the message itself, because the reader works on the message and not on a
    // copy of its words. Each case therefore needs a new one.
    auto fresh = test::Write(
        value, [](const ResolverSettingsOverride& v, lumo::Message* m) {
          return SerializeResolverSettingsOverride(v, m);
        });
    // Copies the low bytes of the value, counting on a little-endian machine. A width of 1 changes
    // ndots alone and leaves the hosts flag in the next byte as it was.
    std::memcpy(fresh->message.mutable_data() + fresh->at + c.offset, &c.value,
                c.width);
    ASSERT_EQ(Check(fresh->Tail(), &ValidateResolverSettingsOverride),
              c.validation);
    // The reader is meant for bytes that passed validation, so a refused row ends here.
    if (!c.validation.empty()) continue;
    ResolverSettingsOverride back;
    const bool read =
        ReadResolverSettingsOverride(fresh->data(), &fresh->message, &back);
    EXPECT_EQ(read, c.read == 1);
    // Rows that are expected to fail have a null check, which must not reach the std::string
    // below.
    if (!read) continue;
    const std::string check = c.check;
    if (check == "ndots absent") {
      EXPECT_FALSE(back.ndots.has_value());
    } else if (check == "ndots 0") {
      EXPECT_EQ(back.ndots, std::optional<int8_t>(0));
    } else {
      // Ties the last branch to its one row, so a new check name without a branch of its own fails
      // here.
      EXPECT_EQ(check, "attempts absent");
      EXPECT_FALSE(back.attempts.has_value());
    }
  }
}

}  // namespace
}  // namespace network::lumom

/*
 * Checks how isolation records and keys are laid out on the wire, and which of them the validators
 * and readers accept. Write and WriteUnion serialize a value into a message and return a Written
 * whose offsets count from the start of the record or union. Its bytes then go two ways: Check
 * runs a validator over the words from Tail, and a Read function turns the message back into a
 * struct. Validators catch null pointers, unknown enum values and unknown tags; readers refuse
 * well-formed records whose contents do not fit together. Hence several tests expect validation to
 * pass just before a read fails.
 */
#include "services/network/public/bindings/isolation.lumom.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Check;
using test::SetU32;
using test::SetWord;
using test::Write;
using test::Written;
using test::kEnum;
using test::kNull;

class IsolationTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// Scheme and port are fixed and there is no nonce, so the host alone tells two sites apart. The
// plain tuple origin inside is reached as Site(...).site.
SiteRecord Site(std::string host) {
  return SiteRecord{OriginRecord{"https", std::move(host), 443, std::nullopt}};
}

// Leaves both origins, the nonce and the frame relation unset. That is enough for the validator,
// but the reader takes this site-for-cookies only beside matching top-frame and frame origins.
IsolationInfo Info() {
  IsolationInfo info;
  info.request_type = 2;
  info.partition = 3;
  info.site_for_cookies = SiteForCookiesRecord{Site("a.test"), true};
  return info;
}

// A union written inline at the start of its own 16-byte block.
template <typename U, typename F>
std::unique_ptr<Written> WriteUnion(const U& value, F serialize) {
  auto written = std::make_unique<Written>();
  // The block is reserved before serialize runs, because the serializer is given its position and
  // fills it in: the size at 0, the tag at 4, and at 8 a pointer to the member's own record.
  written->at = written->message.payload_buffer()->Allocate(16);
  serialize(value, &written->message, written->at);
  return written;
}

TEST_F(IsolationTest, FieldsLandAtTheirOffsets) {
  IsolationInfo info = Info();
  info.top_frame_origin = OriginRecord{"https", "top.test", 1, std::nullopt};
  info.nonce = TokenRecord{5, 6};
  info.frame_ancestor_relation = 1;
  auto w = Write(info, &SerializeIsolationInfo);
  // The first four bytes of a record's 8-byte header are its size. Here 56 is the header, two
  // 4-byte enums up to 16, four pointers up to 48, and 8 bytes for the relation.
  EXPECT_EQ(w->U32(0), 56u);
  EXPECT_EQ(w->U32(8), 2u);
  EXPECT_EQ(w->U32(12), 3u);
  EXPECT_EQ(w->U32(w->Target(16)), 40u);
  EXPECT_EQ(w->U64(24), 0u);
  // Target follows the pointer at 32 to the nonce's record. Past the header there, the first half,
  // 5, is at 8 and the second, 6, at 16.
  EXPECT_EQ(w->U64(w->Target(32) + 16), 6u);
  const uint64_t sfc = w->Target(40);
  EXPECT_EQ(w->U32(sfc), 24u);
  EXPECT_EQ(w->U32(sfc + 16), 1u);
  // An optional enum takes two slots: 48 says whether there is a value and 52 holds it.
  EXPECT_EQ(w->U32(48), 1u);
  EXPECT_EQ(w->U32(52), 1u);

  IsolationKeyData data{Site("top.test"), Site("frame.test"), std::nullopt, 2};
  auto key =
      WriteUnion(NetworkIsolationKey(data), &SerializeNetworkIsolationKey);
  EXPECT_EQ(key->U32(0), 16u);
  EXPECT_EQ(key->U32(4), 1u);
  const uint64_t record = key->Target(8);
  EXPECT_EQ(key->U32(record), 40u);
  EXPECT_EQ(key->U64(record + 24), 0u);
  EXPECT_EQ(key->U32(record + 32), 2u);

  AnonymizationKeyData anonymization{Site("top.test"), true, TokenRecord{1, 2},
                                     3};
  auto nak = WriteUnion(NetworkAnonymizationKey(anonymization),
                        &SerializeNetworkAnonymizationKey);
  const uint64_t nak_record = nak->Target(8);
  EXPECT_EQ(nak->U32(nak_record), 32u);
  EXPECT_EQ(nak->U32(nak_record + 16), 1u);
  EXPECT_EQ(nak->U32(nak_record + 20), 3u);
  EXPECT_EQ(nak->U64(nak->Target(nak_record + 24) + 8), 1u);
  auto empty = WriteUnion(NetworkAnonymizationKey(EmptyKeyMarker{}),
                          &SerializeNetworkAnonymizationKey);
  EXPECT_EQ(empty->U32(4), 0u);
  // Even the empty marker is a record behind a pointer; it is nothing but a header, whose size of
  // 8 is the low half of this word.
  EXPECT_EQ(empty->U64(empty->Target(8)), 8u);  // {8, 0}
}

TEST_F(IsolationTest, RecordsReadBackEqual) {
  // No nonce, no relation: the relation reads back absent.
  IsolationInfo info = Info();
  // The site-for-cookies from Info() must agree with both origins, so all three name a.test.
  info.top_frame_origin = Site("a.test").site;
  info.frame_origin = Site("a.test").site;
  auto w = Write(info, &SerializeIsolationInfo);
  EXPECT_EQ(Check(w->Tail(), &ValidateIsolationInfo), "");
  IsolationInfo back;
  // Filled in beforehand, so the last check on it fails if the reader skips an absent relation
  // instead of clearing it.
  back.frame_ancestor_relation = 2;
  ASSERT_TRUE(ReadIsolationInfo(w->data(), &w->message, &back));
  EXPECT_EQ(back, info);
  EXPECT_FALSE(back.frame_ancestor_relation.has_value());

  const NetworkIsolationKey keys[] = {
      EmptyKeyMarker{},
      IsolationKeyData{Site("t.test"), Site("f.test"), TokenRecord{3, 4}, 1}};
  for (const NetworkIsolationKey& key : keys) {
    auto k = WriteUnion(key, &SerializeNetworkIsolationKey);
    EXPECT_EQ(Check(k->Tail(), &ValidateNetworkIsolationKey), "");
    NetworkIsolationKey read;
    ASSERT_TRUE(ReadNetworkIsolationKey(k->data(), &k->message, &read));
    EXPECT_EQ(read, key);
  }
  auto pair = Write(SiteAndTopSiteRecord{Site("o.test").site, Site("t.test")},
                    &SerializeSiteAndTopSiteRecord);
  EXPECT_EQ(Check(pair->Tail(), &ValidateSiteAndTopSiteRecord), "");
}

// A frame origin and top-frame site that are not opaque origins make no
// key of stored entries: the key fails the read.
TEST_F(IsolationTest, AnOriginAndSiteKeyNeedsTwoTupleOrigins) {
  const OriginRecord tuple = Site("o.test").site;
  // Opaque means no scheme or host but a nonce that is not all zero: an origin, though not a
  // tuple. The next record has neither a nonce nor parts that make a tuple.
  const OriginRecord opaque{"", "", 0, TokenRecord{1, 2}};
  const OriginRecord none{"sample", "sample", 1, std::nullopt};
  const struct {
    const char* name;
    OriginRecord origin, site;
    bool reads;
  } cases[] = {
      {"two tuple origins", tuple, Site("t.test").site, true},
      {"an opaque origin", opaque, tuple, false},
      {"an opaque site", tuple, opaque, false},
      {"an origin that is none", none, tuple, false},
      {"a site that is none", tuple, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(SiteAndTopSiteRecord{c.origin, SiteRecord{c.site}},
                   &SerializeSiteAndTopSiteRecord);
    // Validation passes in all five cases, so the refusals below come from the reader.
    EXPECT_EQ(Check(w->Tail(), &ValidateSiteAndTopSiteRecord), "");
    SiteAndTopSiteRecord back;
    EXPECT_EQ(ReadSiteAndTopSiteRecord(w->data(), &w->message, &back),
              c.reads);
  }
}

TEST_F(IsolationTest, AnAllZeroNonceFailsReading) {
  IsolationInfo info = Info();
  info.nonce = TokenRecord{0, 0};
  auto w = Write(info, &SerializeIsolationInfo);
  EXPECT_EQ(Check(w->Tail(), &ValidateIsolationInfo), "");
  IsolationInfo back;
  EXPECT_FALSE(ReadIsolationInfo(w->data(), &w->message, &back));
}

// The reader weighs the fields against each other. Top-frame and frame origins come together or
// not at all; with neither, request type 2 reads and 0 does not. A site-for-cookies that is set
// must match both origins: top frame a.test with frame b.test reads when it is null and fails when
// it names a.test. An origin that does not parse fails too.
TEST_F(IsolationTest, OnlyConsistentIsolationReads) {
  const OriginRecord a = Site("a.test").site;
  const OriginRecord b = Site("b.test").site;
  struct Case {
    const char* what;
    int32_t request_type;
    std::optional<OriginRecord> top, frame;
    SiteForCookiesRecord site_for_cookies;
    bool reads;
  } cases[] = {
      {"nothing, kOther", 2, std::nullopt, std::nullopt, {}, true},
      {"nothing, main frame", 0, std::nullopt, std::nullopt, {}, false},
      {"site-for-cookies without a top frame", 2, std::nullopt, std::nullopt,
       SiteForCookiesRecord{Site("a.test"), true}, false},
      {"frame without a top frame", 2, std::nullopt, a, {}, false},
      {"top frame without a frame", 2, a, std::nullopt, {}, false},
      {"same origin, main frame", 0, a, a,
       SiteForCookiesRecord{Site("a.test"), true}, true},
      {"site-for-cookies not of the frame's site", 2, a, b,
       SiteForCookiesRecord{Site("a.test"), true}, false},
      {"cross-site frame, null site-for-cookies", 2, a, b, {}, true},
      {"site-for-cookies of another site", 1, a, a,
       SiteForCookiesRecord{Site("b.test"), true}, false},
      {"unparsable top-frame origin", 2,
       OriginRecord{"https", "", 443, std::nullopt}, a, {}, false},
      {"top-frame origin with an all-zero nonce", 2,
       OriginRecord{"", "", 0, TokenRecord{0, 0}}, a, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsolationInfo info;
    info.request_type = c.request_type;
    info.top_frame_origin = c.top;
    info.frame_origin = c.frame;
    info.site_for_cookies = c.site_for_cookies;
    auto w = Write(info, &SerializeIsolationInfo);
    EXPECT_EQ(Check(w->Tail(), &ValidateIsolationInfo), "");
    IsolationInfo back;
    EXPECT_EQ(ReadIsolationInfo(w->data(), &w->message, &back), c.reads);
  }
  // The default record reads: it is the empty kOther isolation.
  auto w = Write(IsolationInfo{}, &SerializeIsolationInfo);
  IsolationInfo back;
  EXPECT_TRUE(ReadIsolationInfo(w->data(), &w->message, &back));
}

TEST_F(IsolationTest, AKeyWithAnAllZeroNonceFailsReading) {
  // RecordsReadBackEqual reads the same two sites with nonce {3, 4}, so it is the zero nonce that
  // fails this key. Having no nonce is different: that is a null pointer, and it reads.
  auto isolation = WriteUnion(
      NetworkIsolationKey(IsolationKeyData{Site("t.test"), Site("f.test"),
                                           TokenRecord{0, 0}, 0}),
      &SerializeNetworkIsolationKey);
  NetworkIsolationKey isolation_back;
  EXPECT_FALSE(ReadNetworkIsolationKey(isolation->data(), &isolation->message,
                                       &isolation_back));
  auto anonymization = WriteUnion(
      NetworkAnonymizationKey(
          AnonymizationKeyData{Site("t.test"), false, TokenRecord{0, 0}, 0}),
      &SerializeNetworkAnonymizationKey);
  NetworkAnonymizationKey anonymization_back;
  EXPECT_FALSE(ReadNetworkAnonymizationKey(
      anonymization->data(), &anonymization->message, &anonymization_back));
}

// The cache keys its entries by the key's sites: a key whose sites make no
// origin names no partition, and the read fails.
TEST_F(IsolationTest, AKeyNeedsSitesThatAreOrigins) {
  const OriginRecord tuple = Site("s.test").site;
  const OriginRecord opaque{"", "", 0, TokenRecord{1, 2}};
  const OriginRecord no_host{"http", "", 0, std::nullopt};
  const OriginRecord no_scheme{"no such scheme", "a b", 7, std::nullopt};
  const OriginRecord zero_nonce{"", "", 0, TokenRecord{0, 0}};
  // Unlike the origin-and-site record above, a key does take opaque sites, provided their nonce is
  // not all zero. A site without a host and one that is nothing are tried on both sides, with a
  // tuple opposite, so a reader that checked one side would be caught.
  const struct {
    const char* name;
    OriginRecord top, frame;
    bool reads;
  } cases[] = {
      {"two tuple sites", tuple, Site("f.test").site, true},
      {"opaque sites", opaque, opaque, true},
      {"a top-frame site without a host", no_host, tuple, false},
      {"a frame site without a host", tuple, no_host, false},
      {"a top-frame site that is nothing", no_scheme, tuple, false},
      {"a frame site that is nothing", tuple, no_scheme, false},
      {"a site with an all-zero nonce", tuple, zero_nonce, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = WriteUnion(
        NetworkIsolationKey(IsolationKeyData{SiteRecord{c.top},
                                             SiteRecord{c.frame},
                                             std::nullopt, 0}),
        &SerializeNetworkIsolationKey);
    EXPECT_EQ(Check(w->Tail(), &ValidateNetworkIsolationKey), "");
    NetworkIsolationKey back;
    EXPECT_EQ(ReadNetworkIsolationKey(w->data(), &w->message, &back),
              c.reads);
  }
}

TEST_F(IsolationTest, ValidatorsRefuseBrokenRecords) {
  using Validator = test::Validator;
  auto info = [] { return Write(Info(), &SerializeIsolationInfo); };
  auto key = [] {
    return WriteUnion(NetworkIsolationKey(IsolationKeyData{
                          Site("t.test"), Site("f.test"), std::nullopt, 0}),
                      &SerializeNetworkIsolationKey);
  };
  auto nak = [] {
    return WriteUnion(NetworkAnonymizationKey(EmptyKeyMarker{}),
                      &SerializeNetworkAnonymizationKey);
  };
  // Enum cases use the first value past the range: partition 3 is written and read back above, 4
  // is refused. The relation's slot is checked although Info() leaves it unset, so its value must
  // stay in range even when absent.
  const struct {
    const char* name;
    // A plain function pointer; the unary plus in the table converts the lambdas to it, which
    // works because they capture nothing.
    std::unique_ptr<Written> (*write)();
    Validator validate;
    size_t offset;  // from the record, or from the union's member (+1000)
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"request type 3", +info, &ValidateIsolationInfo, 8, 3, 4, kEnum},
      {"partition 4", +info, &ValidateIsolationInfo, 12, 4, 4, kEnum},
      {"relation 3", +info, &ValidateIsolationInfo, 52, 3, 4, kEnum},
      {"no site for cookies", +info, &ValidateIsolationInfo, 40, 0, 8,
       std::string(kNull) + " (null field 5)"},
      {"key without frame site", +key, &ValidateNetworkIsolationKey, 1016, 0, 8,
       std::string(kNull) + " (null field 2)"},
      {"key data partition 4", +key, &ValidateNetworkIsolationKey, 1032, 4, 4,
       kEnum},
      {"key data without its pointer", +key, &ValidateNetworkIsolationKey, 8, 0,
       8, std::string(kNull) + " (null field 2)"},
      {"key tag 2", +key, &ValidateNetworkIsolationKey, 4, 2, 4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "NetworkIsolationKey)"},
      {"empty anonymization key without pointer", +nak,
       &ValidateNetworkAnonymizationKey, 8, 0, 8,
       std::string(kNull) + " (null field 1)"},
      {"anonymization key tag 2", +nak, &ValidateNetworkAnonymizationKey, 4, 2,
       4,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG (unknown tag in "
       "NetworkAnonymizationKey)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.write();
    std::vector<uint64_t> bytes = w->Tail();
    size_t offset = c.offset;
    // The member's position is known only after writing, so offsets from 1000 up are resolved
    // here. If the pointer at 8 led to byte 16, 1016 would become 16 + 16 = 32, the frame site's
    // pointer.
    if (offset >= 1000) offset = w->Target(8) + (offset - 1000);
    // Pointers are cleared as whole words, while enums and tags get a 4-byte write that spares
    // their neighbour: request type 3 at 8 leaves the partition at 12 as it was.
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

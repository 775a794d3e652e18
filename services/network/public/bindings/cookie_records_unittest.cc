/*
 * Checks the cookie records' wire layout, their validators and their readers. The helpers at the
 * top build sample records; Write serializes one, Check runs a validator over its bytes and gives
 * the error text or an empty string, and the Read functions turn the bytes back into a record. Two
 * tests expect validation to pass where reading fails, because rules such as the order of two
 * contexts are applied by the reader. The last test damages bytes in well-formed records and
 * compares the exact validator message.
 */
#include "services/network/public/bindings/cookie_records.lumom.h"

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
using test::kEnum;
using test::kNull;
using test::NullField;

class CookieRecordsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// The optional nonce is present, so a test can null it out. Ancestor chain 1 is in range, while 2
// is refused.
CookiePartitionKeyRecord Key() {
  return CookiePartitionKeyRecord{
      SiteRecord{OriginRecord{"https", "top.test", 443, std::nullopt}},
      TokenRecord{4, 5}, 1};
}

// Every pointer field is filled, partition key included, so a test can null out one at a time.
// Expiry 0 makes it a session cookie, flags 3 sets both the secure and the httponly bit, and
// same-site -1 travels as 0xFFFFFFFF.
StoredCookieRecord Cookie() {
  StoredCookieRecord cookie;
  cookie.name = "id";
  cookie.value = "42";
  cookie.domain = ".a.test";
  cookie.path = "/";
  cookie.creation = TimeRecord{1};
  cookie.expiry = TimeRecord{0};
  cookie.last_access = TimeRecord{3};
  cookie.last_update = TimeRecord{4};
  cookie.flags = 3;
  cookie.same_site = -1;
  cookie.priority = 2;
  cookie.source_scheme = 1;
  cookie.partition_key = Key();
  cookie.source_port = 443;
  cookie.source_type = 2;
  return cookie;
}

// Varies only the two values that the reader compares; both details stay fixed.
SameSiteContextRecord Context(int32_t plain, int32_t schemeful) {
  return SameSiteContextRecord{plain, schemeful, {3, 4}, {0, 0}};
}

// Uses values at the edge of their fields: the top bit of a 64-bit word, exemption 10, which
// passes where 11 is refused, and -1 in a signed field. A truncated word or a lost sign would show
// in the comparisons.
CookieWithAccessResultRecord WithResult() {
  return CookieWithAccessResultRecord{
      Cookie(),
      CookieAccessResultRecord{
          4, -1, 1, CookieInclusionVerdictRecord{{1ull << 63}, {6}, 10}, 1}};
}

// Offsets count from the start of a record, whose first eight bytes are a header beginning with
// the record's size. Target follows the pointer stored at an offset and gives the position of what
// it points to.
TEST_F(CookieRecordsTest, FieldsLandAtTheirOffsets) {
  auto cookie = Write(Cookie(), &SerializeStoredCookieRecord);
  // The last field starts at 100 and takes four bytes, hence 104.
  EXPECT_EQ(cookie->U32(0), 104u);
  EXPECT_EQ(cookie->U32(cookie->Target(32) + 4), 1u);  // "/"
  EXPECT_EQ(cookie->U64(cookie->Target(48) + 8), 0u);  // session cookie
  EXPECT_EQ(cookie->U32(72), 3u);
  EXPECT_EQ(cookie->U32(76), 0xFFFFFFFFu);
  EXPECT_EQ(cookie->U32(80), 2u);
  EXPECT_EQ(cookie->U32(84), 1u);
  EXPECT_EQ(cookie->U32(cookie->Target(88) + 24), 1u);
  EXPECT_EQ(cookie->U32(96), 443u);
  EXPECT_EQ(cookie->U32(100), 2u);

  auto result = Write(WithResult(), &SerializeCookieWithAccessResultRecord);
  const uint64_t access = result->Target(16);
  EXPECT_EQ(result->U32(access), 32u);
  EXPECT_EQ(result->U32(access + 8), 4u);
  EXPECT_EQ(result->U32(access + 12), 0xFFFFFFFFu);
  EXPECT_EQ(result->U32(access + 16), 1u);
  // Three 4-byte values at 8, 12 and 16 end at 20, and the verdict pointer sits at the eight-byte
  // boundary 24, so the flags, declared last, go between them.
  EXPECT_EQ(result->U32(access + 20), 1u);  // the flags fill the gap
  const uint64_t verdict = result->Target(access + 24);
  EXPECT_EQ(result->U64(result->Target(verdict + 8) + 8), 1ull << 63);
  EXPECT_EQ(result->U32(verdict + 24), 10u);

  CookieDeletionFilterRecord filter;
  filter.session_control = 2;
  filter.flags = 1;
  auto f = Write(filter, &SerializeCookieDeletionFilterRecord);
  EXPECT_EQ(f->U32(0), 80u);
  EXPECT_EQ(f->U32(64), 2u);
  EXPECT_EQ(f->U32(68), 1u);
  // Fields left unset are written as null pointers. These offsets cover the record from the end of
  // its header to its size of 80, apart from the two numbers at 64 and 68.
  for (size_t offset : {8, 16, 24, 32, 40, 48, 56, 72}) {
    EXPECT_EQ(f->U64(offset), 0u) << offset;
  }
}

// Each record is validated first, then read into a fresh value and compared as a whole, so a field
// lost or swapped on the way breaks equality.
TEST_F(CookieRecordsTest, RecordsReadBackEqual) {
  auto cookie = Write(WithResult(), &SerializeCookieWithAccessResultRecord);
  EXPECT_EQ(Check(cookie->Tail(), &ValidateCookieWithAccessResultRecord), "");
  CookieWithAccessResultRecord back;
  ASSERT_TRUE(ReadCookieWithAccessResultRecord(cookie->data(), &cookie->message,
                                               &back));
  EXPECT_EQ(back, WithResult());

  // Mixes present and absent optionals. The empty list must come back as present and empty, since
  // an absent one would compare unequal. The collection sets bit 0 although it holds a key, so
  // HasReadableKeys returns before looking at that key.
  CookieDeletionFilterRecord filter{
      TimeRecord{1},
      std::nullopt,
      std::vector<std::string>{"a.test"},
      std::vector<std::string>{},
      std::string("id"),
      std::nullopt,
      URLRecord{"https://a.test/"},
      1,
      CookiePartitionKeyCollectionRecord{1, {Key()}},
      1};
  auto f = Write(filter, &SerializeCookieDeletionFilterRecord);
  EXPECT_EQ(Check(f->Tail(), &ValidateCookieDeletionFilterRecord), "");
  CookieDeletionFilterRecord filter_back;
  ASSERT_TRUE(
      ReadCookieDeletionFilterRecord(f->data(), &f->message, &filter_back));
  EXPECT_EQ(filter_back, filter);

  const RestrictedCookieRecord restricted{"n", "v", "d", "/", {1}, {2},
                                          {3}, 7,   2,   2,   1};
  auto r = Write(restricted, &SerializeRestrictedCookieRecord);
  EXPECT_EQ(Check(r->Tail(), &ValidateRestrictedCookieRecord), "");
  RestrictedCookieRecord restricted_back;
  ASSERT_TRUE(
      ReadRestrictedCookieRecord(r->data(), &r->message, &restricted_back));
  EXPECT_EQ(restricted_back, restricted);
}

// The three option bits are read; the bits above them are dropped.
TEST_F(CookieRecordsTest, AccessOptionsReadTheirThreeBits) {
  auto w = Write(CookieAccessOptionsRecord{0xFF, Context(3, 1)},
                 &SerializeCookieAccessOptionsRecord);
  EXPECT_EQ(Check(w->Tail(), &ValidateCookieAccessOptionsRecord), "");
  CookieAccessOptionsRecord back;
  ASSERT_TRUE(ReadCookieAccessOptionsRecord(w->data(), &w->message, &back));
  // 0xFF & 7 is 7. Schemeful 1 under plain 3 is in order, so the context does not get the read
  // refused.
  EXPECT_EQ(back.flags, 7u);
  EXPECT_EQ(back.same_site_context, Context(3, 1));
}

// Each context value is valid alone; the pair is judged by the reader.
TEST_F(CookieRecordsTest, ASchemefulContextAboveThePlainOneFailsReading) {
  const struct {
    int32_t plain, schemeful;
    bool reads;
  } cases[] = {{2, 2, true}, {3, 0, true}, {1, 2, false}, {0, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.plain << " " << c.schemeful);
    auto w =
        Write(Context(c.plain, c.schemeful), &SerializeSameSiteContextRecord);
    // Passing here shows that a false from the read below comes from comparing the two values, not
    // from the range of either one.
    EXPECT_EQ(Check(w->Tail(), &ValidateSameSiteContextRecord), "");
    SameSiteContextRecord back;
    EXPECT_EQ(ReadSameSiteContextRecord(w->data(), &w->message, &back),
              c.reads);
  }
}

// Each key of a collection must be buildable, so its site must be an
// origin; a collection of every partition (bit 0) reads no keys.
TEST_F(CookieRecordsTest, APartitionKeyCollectionNeedsSitesThatAreOrigins) {
  // Does not convert to an origin, so PartitionKeyOf gives nothing for it. Its failing row puts it
  // after a good key, which shows that the check goes on past the first key.
  CookiePartitionKeyRecord none = Key();
  none.site.site = OriginRecord{"sample", "sample", 1, std::nullopt};
  // Carries a token and still counts as an origin, so its key can be built.
  CookiePartitionKeyRecord opaque = Key();
  opaque.site.site = OriginRecord{"", "", 0, TokenRecord{6, 7}};
  const struct {
    const char* name;
    uint32_t flags;
    std::vector<CookiePartitionKeyRecord> keys;
    bool reads;
  } cases[] = {
      {"an origin's key", 0, {Key()}, true},
      {"an opaque site's key", 0, {opaque}, true},
      {"a key whose site is none", 0, {Key(), none}, false},
      {"every partition, keys ignored", 1, {none}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(CookiePartitionKeyCollectionRecord{c.flags, c.keys},
                   &SerializeCookiePartitionKeyCollectionRecord);
    EXPECT_EQ(Check(w->Tail(), &ValidateCookiePartitionKeyCollectionRecord),
              "");
    CookiePartitionKeyCollectionRecord back;
    EXPECT_EQ(ReadCookiePartitionKeyCollectionRecord(w->data(), &w->message,
                                                     &back),
              c.reads);
  }
}

// Every row writes a fresh valid record, overwrites one field in the bytes and expects one exact
// outcome, so rows cannot affect each other. Patching bytes makes it possible to null a pointer
// that the record type itself has no way to leave out.
TEST_F(CookieRecordsTest, ValidatorsRefuseBrokenRecords) {
  using Validator = test::Validator;
  // These lambdas capture nothing, so the unary plus in the table can turn them into plain
  // function pointers, which is what the write member holds.
  auto cookie = [] { return Write(Cookie(), &SerializeStoredCookieRecord); };
  auto key = [] { return Write(Key(), &SerializeCookiePartitionKeyRecord); };
  auto verdict = [] {
    return Write(CookieInclusionVerdictRecord{{0}, {0}, 0},
                 &SerializeCookieInclusionVerdictRecord);
  };
  auto detail = [] {
    return Write(SameSiteContextDetailRecord{0, 0},
                 &SerializeSameSiteContextDetailRecord);
  };
  auto options = [] {
    return Write(CookieAccessOptionsRecord{1, Context(1, 1)},
                 &SerializeCookieAccessOptionsRecord);
  };
  // Holds two keys, so that nulling the second one tests both the index and the array size in the
  // message.
  auto collection = [] {
    return Write(CookiePartitionKeyCollectionRecord{0, {Key(), Key()}},
                 &SerializeCookiePartitionKeyCollectionRecord);
  };
  auto name_filter = [] {
    return Write(CookieNameFilterRecord{"id", 0},
                 &SerializeCookieNameFilterRecord);
  };
  const struct {
    const char* name;
    std::unique_ptr<Written> (*write)();
    Validator validate;
    // For example, 1016 in the collection row means 16 bytes into the key array: past its 8-byte
    // header and the first 8-byte pointer, which is index 1.
    size_t offset;  // from the record; 1000 and up from the pointer at 16
    uint64_t value;
    // 8 overwrites a whole pointer, 4 a number or an enum; 8 on a 4-byte field would also change
    // its neighbour.
    int width;
    // Empty when the patched record must still pass. NullField takes the field's number in
    // declaration order, counted from 1: the schemeful detail at offset 24 is field 4, because two
    // 4-byte values share the eight bytes after the header.
    std::string want;
  } cases[] = {
      {"same-site -1", +cookie, &ValidateStoredCookieRecord, 76, 0xFFFFFFFF, 4,
       ""},
      {"same-site -2", +cookie, &ValidateStoredCookieRecord, 76, 0xFFFFFFFE, 4,
       kEnum},
      {"same-site 3", +cookie, &ValidateStoredCookieRecord, 76, 3, 4, kEnum},
      {"priority 3", +cookie, &ValidateStoredCookieRecord, 80, 3, 4, kEnum},
      {"source type 3", +cookie, &ValidateStoredCookieRecord, 100, 3, 4, kEnum},
      {"source port unchecked", +cookie, &ValidateStoredCookieRecord, 96,
       0xFFFFFFFF, 4, ""},
      {"no partition key", +cookie, &ValidateStoredCookieRecord, 88, 0, 8, ""},
      {"no path", +cookie, &ValidateStoredCookieRecord, 32, 0, 8,
       NullField(4)},
      {"no last update", +cookie, &ValidateStoredCookieRecord, 64, 0, 8,
       NullField(8)},
      {"key without nonce", +key, &ValidateCookiePartitionKeyRecord, 16, 0, 8,
       ""},
      {"key without site", +key, &ValidateCookiePartitionKeyRecord, 8, 0, 8,
       NullField(1)},
      {"ancestor chain 2", +key, &ValidateCookiePartitionKeyRecord, 24, 2, 4,
       kEnum},
      {"exemption 4", +verdict, &ValidateCookieInclusionVerdictRecord, 24, 4, 4,
       kEnum},
      {"exemption 10", +verdict, &ValidateCookieInclusionVerdictRecord, 24, 10,
       4, ""},
      {"exemption 11", +verdict, &ValidateCookieInclusionVerdictRecord, 24, 11,
       4, kEnum},
      {"no warning bits", +verdict, &ValidateCookieInclusionVerdictRecord, 16,
       0, 8, NullField(2)},
      {"redirect type 4", +detail, &ValidateSameSiteContextDetailRecord, 12, 4,
       4, ""},
      {"redirect type 5", +detail, &ValidateSameSiteContextDetailRecord, 12, 5,
       4, kEnum},
      {"options without context", +options, &ValidateCookieAccessOptionsRecord,
       16, 0, 8, NullField(2)},
      {"context 4", +options, &ValidateCookieAccessOptionsRecord, 1008, 4, 4,
       kEnum},
      {"context without schemeful detail", +options,
       &ValidateCookieAccessOptionsRecord, 1024, 0, 8,
       NullField(4)},
      {"a null partition key", +collection,
       &ValidateCookiePartitionKeyCollectionRecord, 1016, 0, 8,
       std::string(kNull) +
           " (null in array expecting valid pointers: array size - 2; index - "
           "1)"},
      {"name match 2", +name_filter, &ValidateCookieNameFilterRecord, 16, 2, 4,
       kEnum},
      {"no name", +name_filter, &ValidateCookieNameFilterRecord, 8, 0, 8,
       NullField(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = c.write();
    std::vector<uint64_t> bytes = w->Tail();
    size_t offset = c.offset;
    // Resolved for each record, since the target depends on what was written; 1008 becomes the
    // target plus 8, which is the plain context.
    if (offset >= 1000) offset = w->Target(16) + (offset - 1000);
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

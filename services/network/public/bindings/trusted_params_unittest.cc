/*
 * Checks how trusted params and the records around them are laid out, validated and read back. A
 * typical test serializes a record into a Written, looks at words by their offset from the
 * record's start, then either reads the record back or patches a copy of its bytes and compares
 * the validator's error text. Handles and remotes come from the fixture, which keeps the far end
 * of each pipe. Validation and reading are separate steps: some values pass through serialization
 * and are refused only when read.
 */
#include "services/network/public/bindings/trusted_params.lumom.h"

#include <memory>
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

class TrustedParamsTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Makes a remote around one end of a new pipe and keeps the other end in peers_. The version 2
  // given here is what the layout tests find in the upper half of a remote's word.
  lumo::PendingRemoteHandle NewRemote() {
    lumo::ScopedHandle a;
    CHECK_EQ(lumo::CreateMessagePipe(a, peers_.emplace_back()), LUMO_RESULT_OK);
    return lumo::PendingRemoteHandle(std::move(a), 2);
  }
  lumo::ScopedHandle NewHandle() {
    lumo::ScopedHandle a;
    CHECK_EQ(lumo::CreateMessagePipe(a, peers_.emplace_back()), LUMO_RESULT_OK);
    return a;
  }

  // Far ends of the pipes made above, held until the fixture is destroyed so that the ends under
  // test keep their peers.
  std::vector<lumo::ScopedHandle> peers_;
};

// An https origin on port 443 with its last, optional field left absent.
OriginRecord Origin(const char* host) {
  return OriginRecord{"https", host, 443, std::nullopt};
}

// A raw header block: NUL-separated lines ending in two NULs. Its cookie
// line crosses the pipe with the rest.
std::vector<uint8_t> Headers() {
  // sizeof counts the terminator the compiler adds, which supplies the second closing NUL. The
  // length is 16 + 16 + 5 + 1 = 38 bytes, the figure the layout test expects.
  const char raw[] = "HTTP/1.1 200 OK\0Set-Cookie: a=b\0A: b\0";
  return std::vector<uint8_t>(raw, raw + sizeof raw);
}

ProvidedResponseHeadersRecord HeaderRecord() {
  ProvidedResponseHeadersRecord record;
  record.raw_headers = Headers();
  return record;
}

// Takes the params by value so that callers move their handles in. The result holds both the
// message, which owns the attached handles, and the place where the record starts, because later
// offsets count from there.
std::unique_ptr<Written> WriteTrusted(TrustedParams params) {
  auto written = std::make_unique<Written>();
  written->at = SerializeTrustedParams(params, &written->message);
  return written;
}

TEST_F(TrustedParamsTest, FieldsLandAtTheirOffsets) {
  TrustedParams params;
  // Sets alternate flag bits, giving binary 10101. The read-back test sets the other two flags, so
  // between them the tests would notice a flag that lands on a neighbour's bit.
  params.secure_dns_disabled = params.take_cookies_from_headers = params.safelist_ad_auction_content_type = true;
  params.cookie_observer = NewRemote();
  params.shared_dictionary_observer = NewRemote();
  params.shared_pipe_holder = std::make_shared<lumo::ScopedHandle>(NewHandle());
  params.provided_response_headers = HeaderRecord();
  auto w = WriteTrusted(std::move(params));
  // A record starts with a 32-bit size and a 32-bit version. Reading both as one word equals 104
  // only when the version is 0.
  EXPECT_EQ(w->U64(0), 104u);                // {104, 0}
  // The test never sets the isolation record, yet it is written: a null here would fail
  // validation.
  EXPECT_EQ(w->U32(w->Target(8)), 56u);      // the isolation record
  EXPECT_EQ(w->U32(16), 0x15u);              // flags 0, 2 and 4
  EXPECT_EQ(w->U64(24), 0u);                 // no client hints
  // A remote takes eight bytes: the index of its handle in the message, then its version.
  EXPECT_EQ(w->U64(32), uint64_t{2} << 32);  // handle 0, version 2
  // An absent remote has all ones as its index, since 0 would name the first handle.
  for (size_t remote : {40, 48, 56, 64, 80}) {
    EXPECT_EQ(w->U32(remote), 0xFFFFFFFFu) << remote;
  }
  EXPECT_EQ(w->U64(72), 0u);  // no client security state
  // The second remote written gets handle index 1, again with version 2.
  EXPECT_EQ(w->U64(88), 1 | uint64_t{2} << 32);
  // The handle in the gap goes after the remotes at 80 and 88.
  EXPECT_EQ(w->U32(20), 2u);
  // A header record {16, 0} whose byte array holds the block's raw text,
  // its cookie line included.
  const uint64_t headers = w->Target(96);
  ASSERT_NE(headers, 0u);
  EXPECT_EQ(w->U64(headers), 16u);
  const uint64_t block = w->Target(headers + 8);
  ASSERT_NE(block, 0u);
  // The array's size includes its own 8-byte header, while the count in the next word covers the
  // elements alone.
  EXPECT_EQ(w->U32(block), 8u + 38u);
  EXPECT_EQ(w->U32(block + 4), 38u);
  const std::vector<uint8_t> expected = Headers();
  EXPECT_EQ(std::vector<uint8_t>(w->data() + block + 8, w->data() + block + 8 + 38),
            expected);
  // Two remotes and the plain pipe handle; absent remotes attach nothing.
  EXPECT_EQ(w->message.handles().size(), 3u);
}

TEST_F(TrustedParamsTest, ReadBackInFull) {
  TrustedParams params;
  params.has_user_activation = params.aux_trusted_flag_2 = true;
  params.enabled_client_hints =
      ClientHintsEnablement{Origin("a.test"), true, {0, 30}, {8, 25}};
  params.trust_token_observer = NewRemote();
  params.accept_ch_frame_observer = NewRemote();
  params.shared_pipe_holder = std::make_shared<lumo::ScopedHandle>(NewHandle());
  params.provided_response_headers = HeaderRecord();
  auto w = WriteTrusted(std::move(params));
  // The 3 is the number of handles the validator may find referenced: two remotes and the plain
  // handle. An empty string from Check means that no error was reported.
  ASSERT_EQ(Check(w->Tail(), &ValidateTrustedParams, 3), "");
  TrustedParams back;
  // The message is passed along with the bytes because the record holds only handle indexes, and
  // the handles themselves are in the message.
  ASSERT_TRUE(ReadTrustedParams(w->data(), &w->message, &back));
  EXPECT_FALSE(back.secure_dns_disabled || back.take_cookies_from_headers || back.safelist_ad_auction_content_type);
  EXPECT_TRUE(back.has_user_activation && back.aux_trusted_flag_2);
  EXPECT_EQ(back.enabled_client_hints,
            (ClientHintsEnablement{Origin("a.test"), true, {0, 30}, {8, 25}}));
  // Remotes that were never set must come back invalid, which shows that the all-ones index is not
  // mistaken for a handle.
  EXPECT_FALSE(back.cookie_observer.is_valid());
  EXPECT_TRUE(back.trust_token_observer.is_valid());
  EXPECT_EQ(back.trust_token_observer.version(), 2u);
  EXPECT_TRUE(back.accept_ch_frame_observer.is_valid());
  EXPECT_FALSE(back.shared_dictionary_observer.is_valid());
  ASSERT_TRUE(back.shared_pipe_holder);
  EXPECT_TRUE(back.shared_pipe_holder->is_valid());
  ASSERT_TRUE(back.provided_response_headers);
  EXPECT_EQ(back.provided_response_headers->raw_headers, Headers());
}

// Client hints are enabled for an origin: parts that make none fail the
// whole record, as every other unreadable part does.
TEST_F(TrustedParamsTest, ClientHintsOfNoOriginFailReading) {
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable);
    TrustedParams params;
    // The second origin has an empty host and port 0. It still serializes, so the failure shows up
    // in the read, and the valid origin in the first pass proves that the rest of the record is
    // readable.
    params.enabled_client_hints = ClientHintsEnablement{
        readable ? Origin("a.test") : OriginRecord{"https", "", 0, std::nullopt},
        true, {0}, {}};
    auto w = WriteTrusted(std::move(params));
    TrustedParams back;
    EXPECT_EQ(ReadTrustedParams(w->data(), &w->message, &back), readable);
  }
}

TEST_F(TrustedParamsTest, TrustedParamsRefused) {
  // Each row patches one spot of a valid record: width 8 replaces a word, width 4 half a word, and
  // width 0 leaves the bytes alone. Handles must be named in rising order as the validator meets
  // them. Here the remotes use 0 and 1 and the plain handle uses 2, so changing the last to 0 goes
  // backwards and is refused, while 3 is out of range in a message of three handles.
  const struct {
    const char* name;
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"as written", 0, 0, 0, ""},
      {"no isolation record", 8, 0, 8, NullField(1)},
      {"remotes absent", 40, 0xFFFFFFFF, 4, ""},
      // The handle at 20 is checked after the remotes at 40 and 88.
      {"the handle before the remotes", 20, 0, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {"a handle past the message's", 20, 3, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {"no header block", 96, 0, 8, ""},
      // Offsets from 1000 on are inside the header record at 96.
      {"a header record without bytes", 1008, 0, 8, NullField(1)},
      {"a header record of 8 bytes", 1000, 8, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"a record of 96 bytes", 0, 96, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedParams params;
    params.trust_token_observer = NewRemote();
    params.shared_dictionary_observer = NewRemote();
    params.shared_pipe_holder = std::make_shared<lumo::ScopedHandle>(NewHandle());
    params.provided_response_headers = HeaderRecord();
    auto w = WriteTrusted(std::move(params));
    // The patches go into this copy, so the pointers in the written message can still be followed
    // below.
    std::vector<uint64_t> bytes = w->Tail();
    size_t offset = c.offset;
    // Rebases offsets that belong to the header record, whose position is known only after
    // writing. For example, 1008 becomes 8 bytes into that record, where its byte array pointer
    // is.
    if (offset >= 1000) offset = w->Target(96) + (offset - 1000);
    if (c.width == 8) SetWord(&bytes, offset, c.value);
    if (c.width == 4) SetU32(&bytes, offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(bytes, &ValidateTrustedParams, 3), c.want);
  }
}

TEST_F(TrustedParamsTest, ClientHintValues) {
  // The accepted values are not one unbroken range. 7, 17, 24 and 26 are refused although larger
  // values pass, and 31 lies just past 30, the highest accepted value listed.
  const struct {
    uint32_t hint;
    bool accepted;
  } cases[] = {{0, true},   {6, true},  {7, false},  {8, true},  {17, false},
               {24, false}, {25, true}, {26, false}, {30, true}, {31, false}};
  for (const auto& c : cases) {
    for (bool in_enabled : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.hint << " " << in_enabled);
      // Both lists start with one accepted hint, so the patched value alone decides the outcome.
      ClientHintsEnablement hints{Origin("b.test"), false, {1}, {2}};
      auto w = Write(hints, &SerializeClientHintsEnablement);
      std::vector<uint64_t> bytes = w->Tail();
      // Follows the pointer at 24 or 32 to one of the two lists, then skips the 8-byte array
      // header to reach its only element. Running both ways shows that each list is checked.
      SetU32(&bytes, w->Target(in_enabled ? 24 : 32) + 8, c.hint);
      EXPECT_EQ(Check(bytes, &ValidateClientHintsEnablement),
                c.accepted ? "" : kEnum);
    }
  }
}

TEST_F(TrustedParamsTest, ClientHintsLayoutAndNulls) {
  auto w = Write(ClientHintsEnablement{Origin("c.test"), true, {3, 4}, {}},
                 &SerializeClientHintsEnablement);
  EXPECT_EQ(w->U64(0), 40u);
  EXPECT_EQ(w->U32(w->Target(8)), 40u);  // the origin record
  EXPECT_EQ(w->U32(16), 1u);
  // Two 32-bit hints after an 8-byte header make 16 bytes, with the count in the upper half.
  EXPECT_EQ(w->U64(w->Target(24)), 16 | uint64_t{2} << 32);  // {16, 2}
  EXPECT_EQ(w->U64(w->Target(24) + 8), 3 | uint64_t{4} << 32);
  // An empty list is still written as a bare header, because a null pointer there is refused, as
  // the loop below shows.
  EXPECT_EQ(w->U64(w->Target(32)), 8u);  // {8, 0}
  for (int field : {1, 3, 4}) {
    std::vector<uint64_t> bytes = w->Tail();
    // Error texts number the fields in order, not by offset. Field 2 is the flag at 16, which has
    // no pointer to clear, so the pointers at 8, 24 and 32 are fields 1, 3 and 4.
    SetWord(&bytes, field == 1 ? 8 : field == 3 ? 24 : 32, 0);
    EXPECT_EQ(Check(bytes, &ValidateClientHintsEnablement), NullField(field));
  }
}

TEST_F(TrustedParamsTest, WebBundleTokenAndNetLogSource) {
  WebBundleTokenRecord token{URLRecord{"https://b.test/x.wbn"},
                             TokenRecord{0x1111, 0x2222}, NewRemote(), -7};
  auto w = std::make_unique<Written>();
  w->at = SerializeWebBundleTokenRecord(token, &w->message);
  EXPECT_EQ(w->U64(0), 40u);
  EXPECT_EQ(w->U64(w->Target(16) + 8), 0x1111u);
  EXPECT_EQ(w->U64(24), uint64_t{2} << 32);
  // A negative id is stored as its 32-bit two's complement pattern.
  EXPECT_EQ(w->U32(32), static_cast<uint32_t>(-7));
  ASSERT_EQ(Check(w->Tail(), &ValidateWebBundleTokenRecord, 1), "");
  WebBundleTokenRecord back;
  ASSERT_TRUE(ReadWebBundleTokenRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back.bundle_url.url, "https://b.test/x.wbn");
  EXPECT_EQ(back.token, (TokenRecord{0x1111, 0x2222}));
  EXPECT_TRUE(back.web_bundle_handle.is_valid());
  EXPECT_EQ(back.render_process_id, -7);
  for (int field : {1, 2}) {
    std::vector<uint64_t> bytes = w->Tail();
    // Fields 1 and 2 are the pointers at 8 and 16, so the offset is eight times the field number.
    SetWord(&bytes, 8 * field, 0);
    EXPECT_EQ(Check(bytes, &ValidateWebBundleTokenRecord, 1), NullField(field));
  }

  const NetLogSource source{3, 0xABCD, TimeRecord{-5}};
  auto s = Write(source, &SerializeNetLogSource);
  EXPECT_EQ(s->U64(0), 24u);
  // Type and id share one word, the type in the lower half.
  EXPECT_EQ(s->U64(8), 3 | uint64_t{0xABCD} << 32);
  EXPECT_EQ(s->U64(s->Target(16) + 8), static_cast<uint64_t>(-5));
  ASSERT_EQ(Check(s->Tail(), &ValidateNetLogSource), "");
  NetLogSource read;
  ASSERT_TRUE(ReadNetLogSource(s->data(), &s->message, &read));
  EXPECT_EQ(read, source);
  std::vector<uint64_t> bytes = s->Tail();
  SetWord(&bytes, 16, 0);
  // The time pointer at 16 is the third field, because the word before it holds two.
  EXPECT_EQ(Check(bytes, &ValidateNetLogSource), NullField(3));

  // Only a type the network log knows reads: 52 is the last.
  for (const uint32_t type : {52u, 53u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    auto typed = Write(NetLogSource{type, 1, TimeRecord{0}}, &SerializeNetLogSource);
    NetLogSource typed_back;
    EXPECT_EQ(ReadNetLogSource(typed->data(), &typed->message, &typed_back),
              type == 52u);
  }
}

// Builds a policy with one declaration that has one allowed origin, so every level of nesting has
// a record to inspect. Calling it again gives an equal value to compare the read-back with.
PermissionsPolicyRecord Policy() {
  PolicyDeclaration declaration{
      146,
      {AllowlistOrigin{"https://*.d.test", "d.test", 0x77}},
      Origin("self.test"),
      "text",
      0x5};
  return PermissionsPolicyRecord{
      Origin("d.test"), 0x0102030405060708, {declaration}, "policy"};
}

TEST_F(TrustedParamsTest, PermissionsPolicyReadBack) {
  auto w = Write(Policy(), &SerializePermissionsPolicyRecord);
  EXPECT_EQ(w->U64(0), 40u);
  EXPECT_EQ(w->U64(16), 0x0102030405060708u);
  // The inner Target finds the declaration array, the 8 skips its header, and the outer Target
  // follows its first element. The allowed origin is reached the same way from the declaration.
  const size_t declaration = w->Target(w->Target(24) + 8);
  EXPECT_EQ(w->U64(declaration), 40u);
  // The feature is in the lower half and the flags value 0x5 in the upper.
  EXPECT_EQ(w->U64(declaration + 8), 146 | uint64_t{5} << 32);
  const size_t allowed = w->Target(w->Target(declaration + 16) + 8);
  EXPECT_EQ(w->U64(allowed), 32u);
  EXPECT_EQ(w->U64(allowed + 24), 0x77u);
  ASSERT_EQ(Check(w->Tail(), &ValidatePermissionsPolicyRecord), "");
  PermissionsPolicyRecord back;
  ASSERT_TRUE(ReadPermissionsPolicyRecord(w->data(), &w->message, &back));
  EXPECT_EQ(back, Policy());
}

TEST_F(TrustedParamsTest, PermissionsPolicyRefused) {
  // The record column indexes base[] in the loop below, where 3 stands for the declaration array
  // itself. Features are checked against known values rather than a plain range: 9 and 123 are
  // refused although 146 is accepted.
  const struct {
    const char* name;
    int record;  // 0 the policy, 1 its declaration, 2 the allowed origin
    size_t offset;
    uint64_t value;
    int width;
    std::string want;
  } cases[] = {
      {"feature 146", 1, 8, 146, 4, ""},
      {"feature 147", 1, 8, 147, 4, kEnum},
      {"feature 9", 1, 8, 9, 4, kEnum},
      {"feature 123", 1, 8, 123, 4, kEnum},
      {"feature 0", 1, 8, 0, 4, ""},
      {"flags unchecked", 1, 12, 0xFFFFFFFF, 4, ""},
      {"no origin", 0, 8, 0, 8, NullField(1)},
      {"no declarations", 0, 24, 0, 8, NullField(3)},
      {"no text", 0, 32, 0, 8, NullField(4)},
      {"no allowed origins", 1, 16, 0, 8, NullField(2)},
      {"no self origin", 1, 24, 0, 8, ""},
      {"no declaration text", 1, 32, 0, 8, ""},
      {"a null declaration", 3, 8, 0, 8,
       std::string(kNull) +
           " (null in array expecting valid pointers: array size - 1; index "
           "- 0)"},
      {"an allowed origin without host", 2, 16, 0, 8, NullField(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Write(Policy(), &SerializePermissionsPolicyRecord);
    // All positions are worked out from the message as written, before the copy is patched, so a
    // row that clears a pointer does not disturb them.
    const size_t list = w->Target(24);
    const size_t declaration = w->Target(list + 8);
    const size_t allowed = w->Target(w->Target(declaration + 16) + 8);
    const size_t base[] = {0, declaration, allowed, list};
    std::vector<uint64_t> bytes = w->Tail();
    const size_t offset = base[c.record] + c.offset;
    if (c.width == 8) SetWord(&bytes, offset, c.value);
    if (c.width == 4) SetU32(&bytes, offset, static_cast<uint32_t>(c.value));
    EXPECT_EQ(Check(bytes, &ValidatePermissionsPolicyRecord), c.want);
  }
}

}  // namespace
}  // namespace network::lumom

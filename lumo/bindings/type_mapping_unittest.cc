/*
 * Tests the type readers against wire blocks laid out by hand in a scratch message. The fixture's
 * builders allocate a struct, serialise what it points to behind it and return its address, which
 * a test then passes to a reader. Composite records also go through the generated validator first,
 * which separates what validation refuses from what only the reader can refuse. Death tests cover
 * the values that stop the process.
 */
#include "lumo/bindings/type_mapping.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/fixture.lumom.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {
namespace {

// The builders keep offsets and ask the buffer for data() again after allocating, so no write
// depends on an address taken before the buffer grew. The tests likewise finish with a returned
// pointer before they build the next block.
class TypeMappingTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the message is made and before a test calls SystemThunks itself.
    test::UseCoreThunks();
    message_ = Message(1, 0, 0);
  }

  // The string block of `text` in a scratch message.
  const ArrayHeader* String(const std::string& text) {
    const size_t at = SerializeString(text, message_.payload_buffer());
    return reinterpret_cast<const ArrayHeader*>(message_.data() + at);
  }

  // A tuple or origin struct; `nonce` is the token's {high, low} or
  // absent, written as the 24-byte token struct it travels as.
  const SecurityOriginData* Origin(const std::string& scheme,
                                   const std::string& host, uint16_t port,
                                   std::optional<std::pair<uint64_t, uint64_t>> nonce) {
    // The struct's own header is not filled in: the origin and tuple readers go by fixed field
    // offsets and do not look at it, and these blocks are not passed to Validate().
    MessageBuffer* b = message_.payload_buffer();
    const size_t at = b->Allocate(sizeof(SecurityOriginData));
    SetPointer(b, at + offsetof(SecurityOriginData, scheme),
               SerializeString(scheme, b));
    SetPointer(b, at + offsetof(SecurityOriginData, host),
               SerializeString(host, b));
    std::memcpy(b->data() + at + offsetof(SecurityOriginData, port), &port, 2);
    if (nonce) {
      const size_t token = b->Allocate(sizeof(OpaqueTokenData));
      const OpaqueTokenData record{
          {sizeof(OpaqueTokenData), 0}, nonce->first, nonce->second};
      std::memcpy(b->data() + token, &record, sizeof(record));
      SetPointer(b, at + offsetof(SecurityOriginData, nonce), token);
    }
    return reinterpret_cast<const SecurityOriginData*>(b->data() + at);
  }

  // Input for WritePart. A default Part is present but empty: its strings and values are written
  // as arrays of no elements, and only the missing text leaves a pointer unset.
  struct Part {
    std::vector<std::string> strings;
    std::optional<std::string> text;
    std::vector<uint32_t> values;
    uint32_t first_kind = 0;
    uint32_t second_kind = 0;
  };

  // A composite record in the scratch message, as its wire form lays it
  // out; `token` as for Origin.
  const CompositeRecordData* Composite(
      const std::string& url, const std::optional<Part>& first,
      const std::optional<Part>& second,
      std::optional<std::pair<uint64_t, uint64_t>> token) {
    MessageBuffer* b = message_.payload_buffer();
    const size_t at = b->Allocate(sizeof(CompositeRecordData));
    const StructHeader header{sizeof(CompositeRecordData), 0};
    std::memcpy(b->data() + at, &header, sizeof(header));
    // 8 bytes of header and 8 of pointer; the pointer to the text therefore sits at offset 8
    // below.
    const size_t url_struct = b->Allocate(16);
    const StructHeader url_header{16, 0};
    std::memcpy(b->data() + url_struct, &url_header, sizeof(url_header));
    SetPointer(b, url_struct + 8, SerializeString(url, b));
    SetPointer(b, at + offsetof(CompositeRecordData, url), url_struct);
    // An absent part or token leaves its pointer field as allocated, which the reader sees as
    // null.
    if (first) {
      SetPointer(b, at + offsetof(CompositeRecordData, first_part),
                 WritePart(*first));
    }
    if (second) {
      SetPointer(b, at + offsetof(CompositeRecordData, second_part),
                 WritePart(*second));
    }
    if (token) {
      const size_t t = b->Allocate(sizeof(OpaqueTokenData));
      const OpaqueTokenData record{
          {sizeof(OpaqueTokenData), 0}, token->first, token->second};
      std::memcpy(b->data() + t, &record, sizeof(record));
      SetPointer(b, at + offsetof(CompositeRecordData, token), t);
    }
    return reinterpret_cast<const CompositeRecordData*>(b->data() + at);
  }

  // What the generated validator of the same layout says of `data`: empty
  // when it passes, else the error it logs.
  std::string Validate(const CompositeRecordData* data) {
    test::ErrorLogCapture log;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The context covers the bytes from the record to the end of the message. That is enough
    // because Composite allocates the record before everything it points to, and it keeps blocks
    // from earlier calls out of the range.
    ValidationContext context(
        bytes, message_.data() + message_.data_num_bytes() - bytes, 0, 0,
        nullptr, "composite");
    if (::test::lumom::ValidateComposite(data, &context)) return "";
    // Only the first captured line is returned, so a comparison with one error text holds even if
    // more lines follow.
    return log.lines().empty() ? "rejected silently" : log.lines()[0];
  }

  // Returns the part's offset rather than its address, since SetPointer works with offsets in the
  // buffer.
  size_t WritePart(const Part& part) {
    MessageBuffer* b = message_.payload_buffer();
    const size_t at = b->Allocate(sizeof(CompositePartRecordData));
    const StructHeader header{sizeof(CompositePartRecordData), 0};
    std::memcpy(b->data() + at, &header, sizeof(header));
    const uint32_t n = static_cast<uint32_t>(part.strings.size());
    // An array of pointers: 8 bytes of header, then 8 per string. Three strings take 32 bytes,
    // give the header {32, 3} and have their pointers at 8, 16 and 24.
    const size_t strings = b->Allocate(8 + 8 * size_t{n});
    const ArrayHeader strings_header{8 + 8 * n, n};
    std::memcpy(b->data() + strings, &strings_header, sizeof(strings_header));
    for (uint32_t i = 0; i < n; ++i) {
      SetPointer(b, strings + 8 + 8 * i, SerializeString(part.strings[i], b));
    }
    SetPointer(b, at + offsetof(CompositePartRecordData, strings), strings);
    if (part.text) {
      SetPointer(b, at + offsetof(CompositePartRecordData, text),
                 SerializeString(*part.text, b));
    }
    const uint32_t m = static_cast<uint32_t>(part.values.size());
    // Elements lie inline at 4 bytes each, so two values give the header {16, 2}.
    const size_t values = b->Allocate(8 + 4 * size_t{m});
    const ArrayHeader values_header{8 + 4 * m, m};
    std::memcpy(b->data() + values, &values_header, sizeof(values_header));
    if (m) std::memcpy(b->data() + values + 8, part.values.data(), 4 * size_t{m});
    SetPointer(b, at + offsetof(CompositePartRecordData, values), values);
    std::memcpy(b->data() + at + offsetof(CompositePartRecordData, first_kind),
                &part.first_kind, 4);
    std::memcpy(b->data() + at + offsetof(CompositePartRecordData, second_kind),
                &part.second_kind, 4);
    return at;
  }

  Message message_;
};

// Every field of the composite record comes through, absent parts and
// token stay absent, and copies and moves carry the whole record.
TEST_F(TypeMappingTest, CompositeRecordReadsEveryField) {
  // The two parts carry opposite kinds, 1 and 0 against 0 and 1, so swapped fields would show. The
  // empty string in the middle must keep its place, and 0xFFFFFFFF is the largest value an element
  // can hold.
  const Part first{{"a", "", "bc"}, "text", {1, 0xFFFFFFFF}, 1, 0};
  const Part second{{}, std::nullopt, {}, 0, 1};
  CompositeRecord record;
  const CompositeRecordData* data =
      Composite("https://example.test/x", first, second,
                std::pair<uint64_t, uint64_t>{5, 7});
  // Validated first because the reader relies on it: a missing values array, for one, would end
  // the process instead of failing the test.
  ASSERT_EQ(Validate(data), "");
  ASSERT_TRUE(ReadCompositeRecord(data, &message_, &record));
  EXPECT_EQ(record.url.spec(), "https://example.test/x");
  ASSERT_TRUE(record.first_part);
  EXPECT_EQ(record.first_part->strings,
            (std::vector<std::string>{"a", "", "bc"}));
  EXPECT_EQ(record.first_part->text, "text");
  EXPECT_EQ(record.first_part->values,
            (std::vector<uint32_t>{1, 0xFFFFFFFF}));
  EXPECT_EQ(record.first_part->first_kind, 1u);
  EXPECT_EQ(record.first_part->second_kind, 0u);
  // Present although it has no strings, text or values: presence comes from the pointer, not from
  // the content.
  ASSERT_TRUE(record.second_part);
  EXPECT_TRUE(record.second_part->strings.empty());
  EXPECT_FALSE(record.second_part->text);
  EXPECT_TRUE(record.second_part->values.empty());
  EXPECT_EQ(record.second_part->second_kind, 1u);
  ASSERT_TRUE(record.token);
  EXPECT_EQ(record.token->high(), 5u);
  EXPECT_EQ(record.token->low(), 7u);

  CompositeRecord copy = record;
  copy.first_part->strings.push_back("more");
  EXPECT_EQ(record.first_part->strings.size(), 3u) << "a copy is its own";
  // Keeps the four strings for comparison, as `copy` is moved from on the next line.
  std::optional<CompositePartRecord> grown = copy.first_part;
  CompositeRecord moved = std::move(copy);
  EXPECT_EQ(moved.first_part, grown);
  EXPECT_EQ(moved.url, record.url);
  // Assigns over a record that already holds parts; the extra "more" must be gone afterwards.
  moved = record;
  EXPECT_EQ(moved.first_part, record.first_part);
  EXPECT_EQ(moved.token, record.token);

  // A record read again over one that held parts and a token loses them.
  ASSERT_TRUE(ReadCompositeRecord(
      Composite("https://example.test/y", std::nullopt, std::nullopt, {}),
      &message_, &record));
  EXPECT_FALSE(record.first_part);
  EXPECT_FALSE(record.second_part);
  EXPECT_FALSE(record.token);
}

TEST_F(TypeMappingTest, CompositeRecordRefusalsAndFatalKinds) {
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::pair<uint64_t, uint64_t>> token;
    bool ok;
  } cases[] = {
      {"empty URL", "", std::nullopt, true},
      {"not a URL", "not a url", std::nullopt, false},
      {"zero token", "https://example.test/", std::pair<uint64_t, uint64_t>{0, 0},
       false},
      {"token", "https://example.test/", std::pair<uint64_t, uint64_t>{0, 1},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositeRecord record;
    const CompositeRecordData* data =
        Composite(c.url, Part{}, std::nullopt, c.token);
    // Validation passes each of them: only the reader knows URLs and tokens.
    EXPECT_EQ(Validate(data), "");
    // The empty URL is accepted while "not a url" is refused. Token {0, 0} is refused, but one
    // non-zero half, as in {0, 1}, is enough.
    EXPECT_EQ(ReadCompositeRecord(data, &message_, &record), c.ok);
  }
  // Kinds above 1 never pass validation; meeting one here stops the
  // process.
  for (const Part& bad : {Part{{}, std::nullopt, {}, 2, 0},
                          Part{{}, std::nullopt, {}, 0, 0xFFFFFFFF}}) {
    CompositeRecord record;
    const CompositeRecordData* data =
        Composite("https://example.test/", std::nullopt, bad, std::nullopt);
    // The cases take 2, the first value out of range, in one kind and 0xFFFFFFFF in the other, so
    // both fields are checked.
    EXPECT_EQ(Validate(data),
              "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE");
    // The statement runs in a child process, so the loop goes on after the death. The cast to void
    // discards the [[nodiscard]] result.
    EXPECT_DEATH(static_cast<void>(ReadCompositeRecord(data, &message_, &record)),
                 "validation refuses this kind");
  }
}

TEST_F(TypeMappingTest, URLs) {
  const std::string prefix = "https://example.test/";
  // `ok` is the reader's answer and `valid` the state of the URL it produced; they differ for the
  // empty text, which is accepted but not a valid URL.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    bool valid;
  } cases[] = {
      {"empty", "", true, false},
      {"not a URL", "not a url", false, false},
      {"2 MiB", prefix + std::string(kMaxURLChars - prefix.size(), 'x'), true,
       true},
      {"2 MiB + 1", prefix + std::string(kMaxURLChars + 1 - prefix.size(), 'x'),
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh message for each case, so the 2 MiB texts do not pile up in one buffer.
    message_ = Message(1, 0, 0);
    url::CanonicalURL out;
    EXPECT_EQ(ReadURL(String(c.text), &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.is_valid(), c.valid);
    }
  }
  url::CanonicalURL null_text;
  // Null text takes the same path as empty text.
  EXPECT_TRUE(ReadURL(nullptr, &null_text));
  EXPECT_EQ(URLSpecForWriting(url::CanonicalURL("https://example.test/a")),
            "https://example.test/a");
  EXPECT_EQ(URLSpecForWriting(url::CanonicalURL("not a url")), "");
}

TEST_F(TypeMappingTest, TokensTuplesAndOrigins) {
  std::optional<base::OpaqueToken> token;
  // Both carry the struct's size, 24, in the header and differ only in the low half.
  const OpaqueTokenData zero{{24, 0}, 0, 0}, one{{24, 0}, 0, 1};
  EXPECT_FALSE(ReadOpaqueToken(&zero, &token));
  EXPECT_TRUE(ReadOpaqueToken(&one, &token));
  EXPECT_EQ(token->low(), 1u);

  struct Case {
    const char* name;
    std::string scheme, host;
    uint16_t port;
    bool tuple_ok;
  } tuples[] = {
      {"empty tuple", "", "", 0, true},
      {"empty with a port", "", "", 80, false},
      {"https", "https", "example.test", 443, true},
      {"not canonical", "HTTPS", "example.test", 443, false},
  };
  for (const Case& c : tuples) {
    SCOPED_TRACE(c.name);
    url::SchemeHostPortTuple out;
    // Both structs have scheme, host and port at the same offsets, 8, 16 and 24; the origin only
    // adds the nonce pointer at 32. One builder therefore serves both readers.
    EXPECT_EQ(ReadSchemeHostPort(reinterpret_cast<const SchemeHostPortData*>(
                                     Origin(c.scheme, c.host, c.port, {})),
                                 &out),
              c.tuple_ok);
  }

  std::optional<url::SecurityOrigin> origin;
  EXPECT_TRUE(
      ReadSecurityOrigin(Origin("https", "example.test", 443, {}), &origin));
  EXPECT_TRUE(origin->SameAs(
      url::SecurityOrigin(url::CanonicalURL("https://example.test/"))));
  // The nonce is read from the fields after the token struct's header.
  EXPECT_TRUE(ReadSecurityOrigin(
      Origin("https", "example.test", 443, std::pair<uint64_t, uint64_t>{5, 7}),
      &origin));
  // The nonce alone makes the difference: scheme, host and port are those of the tuple origin
  // above.
  EXPECT_FALSE(origin->SameAs(
      url::SecurityOrigin(url::CanonicalURL("https://example.test/"))));
  // Built directly from high 5 and low 7, so exchanged halves or a read that started at the header
  // would not match.
  std::optional<url::SecurityOrigin> expected =
      url::SecurityOrigin::OpaqueOriginFromParts(
          "https", "example.test", 443,
          url::OpaqueNonce(base::OpaqueToken::FromHalves(5, 7)->token()));
  ASSERT_TRUE(expected);
  EXPECT_TRUE(origin->SameAs(*expected));
  // A zero nonce is no token, so the read fails before it writes `origin`.
  EXPECT_FALSE(ReadSecurityOrigin(
      Origin("https", "example.test", 443, std::pair<uint64_t, uint64_t>{0, 0}),
      &origin));
  EXPECT_FALSE(ReadSecurityOrigin(Origin("HTTPS", "x", 1, {}), &origin));

  // The largest 32-bit size passes and one more is fatal; the empty pattern accepts whatever the
  // dying process prints.
  EXPECT_EQ(NarrowSizeToUint32(UINT32_MAX), UINT32_MAX);
  EXPECT_DEATH(NarrowSizeToUint32(uint64_t{UINT32_MAX} + 1), "");
}

TEST_F(TypeMappingTest, SharedMemoryRegionsTravelAsBufferHandles) {
  base::PlatformSharedMemoryRegion none;
  EXPECT_TRUE(IsNullSharedMemoryRegion(none));
  // A null region gives an invalid handle rather than an error.
  EXPECT_FALSE(SerializeSharedMemoryRegion(std::move(none)).is_valid());
  base::PlatformSharedMemoryRegion region =
      base::PlatformSharedMemoryRegion::CreateWritable(4096);
  EXPECT_FALSE(IsNullSharedMemoryRegion(region));
  ScopedHandle buffer = SerializeSharedMemoryRegion(std::move(region));
  ASSERT_TRUE(buffer.is_valid());
  void* address = nullptr;
  // Mapping the full 4096 bytes through the handle shows that it stands for a usable buffer of the
  // region's size, not merely a valid number.
  EXPECT_EQ(SystemThunks::MapBuffer(buffer.get(), 0, 4096, nullptr, &address),
            LUMO_RESULT_OK);
  EXPECT_EQ(SystemThunks::UnmapBuffer(address), LUMO_RESULT_OK);
}

}  // namespace
}  // namespace lumo

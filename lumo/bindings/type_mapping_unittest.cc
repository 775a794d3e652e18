#include "lumo/bindings/type_mapping.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

class TypeMappingTest : public testing::Test {
 protected:
  void SetUp() override {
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

  Message message_;
};

TEST_F(TypeMappingTest, URLs) {
  const std::string prefix = "https://example.test/";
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
    message_ = Message(1, 0, 0);
    url::CanonicalURL out;
    EXPECT_EQ(ReadURL(String(c.text), &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.is_valid(), c.valid);
    }
  }
  url::CanonicalURL null_text;
  EXPECT_TRUE(ReadURL(nullptr, &null_text));
  EXPECT_EQ(URLSpecForWriting(url::CanonicalURL("https://example.test/a")),
            "https://example.test/a");
  EXPECT_EQ(URLSpecForWriting(url::CanonicalURL("not a url")), "");
}

TEST_F(TypeMappingTest, TokensTuplesAndOrigins) {
  std::optional<base::OpaqueToken> token;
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
  EXPECT_FALSE(origin->SameAs(
      url::SecurityOrigin(url::CanonicalURL("https://example.test/"))));
  std::optional<url::SecurityOrigin> expected =
      url::SecurityOrigin::OpaqueOriginFromParts(
          "https", "example.test", 443,
          url::OpaqueNonce(base::OpaqueToken::FromHalves(5, 7)->token()));
  ASSERT_TRUE(expected);
  EXPECT_TRUE(origin->SameAs(*expected));
  EXPECT_FALSE(ReadSecurityOrigin(
      Origin("https", "example.test", 443, std::pair<uint64_t, uint64_t>{0, 0}),
      &origin));
  EXPECT_FALSE(ReadSecurityOrigin(Origin("HTTPS", "x", 1, {}), &origin));

  EXPECT_EQ(NarrowSizeToUint32(UINT32_MAX), UINT32_MAX);
  EXPECT_DEATH(NarrowSizeToUint32(uint64_t{UINT32_MAX} + 1), "");
}

TEST_F(TypeMappingTest, SharedMemoryRegionsTravelAsBufferHandles) {
  base::PlatformSharedMemoryRegion none;
  EXPECT_TRUE(IsNullSharedMemoryRegion(none));
  EXPECT_FALSE(SerializeSharedMemoryRegion(std::move(none)).is_valid());
  base::PlatformSharedMemoryRegion region =
      base::PlatformSharedMemoryRegion::CreateWritable(4096);
  EXPECT_FALSE(IsNullSharedMemoryRegion(region));
  ScopedHandle buffer = SerializeSharedMemoryRegion(std::move(region));
  ASSERT_TRUE(buffer.is_valid());
  void* address = nullptr;
  EXPECT_EQ(SystemThunks::MapBuffer(buffer.get(), 0, 4096, nullptr, &address),
            LUMO_RESULT_OK);
  EXPECT_EQ(SystemThunks::UnmapBuffer(address), LUMO_RESULT_OK);
}

}  // namespace
}  // namespace lumo

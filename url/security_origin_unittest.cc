/*
 * Exercises SecurityOrigin and OpaqueNonce: which URLs give tuple origins and which opaque ones,
 * when two origins are the same, and what the text and Base64 forms contain. Several tests depend
 * on the order of their steps, because a nonce token comes into being only when a call such as
 * copying or NonceForSerialization asks for it. Decode reads the Base64 form back so that its
 * fields can be compared one by one.
 */
#include "url/security_origin.h"

#include <sstream>
#include <string>

#include "base/base64.h"
#include "base/serial_buffer.h"
#include "gtest/gtest.h"

namespace url {
namespace {

// The filesystem and blob rows show the origin coming from the nested URL, with path and fragment
// ignored.
TEST(SecurityOriginTest, TupleOriginsFromURLs) {
  struct Case {
    const char* url;
    const char* serialized;
  } cases[] = {
      {"https://h:443/p", "https://h"},
      {"https://h:8443/p", "https://h:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"file://server/x", "file://"},
      {"filesystem:https://h/temporary/x", "https://h"},
      {"blob:https://h/uuid", "https://h"},
      {"blob:https://h/uuid#frag", "https://h"},
  };
  for (const auto& c : cases) {
    SecurityOrigin origin{CanonicalURL(c.url)};
    EXPECT_FALSE(origin.opaque()) << c.url;
    EXPECT_EQ(origin.Serialize(), c.serialized) << c.url;
  }
  SecurityOrigin file{CanonicalURL("file://server/x")};
  // The log text keeps the host that Serialize leaves out, so file origins of different servers
  // can be told apart in it.
  EXPECT_EQ(file.DescribeForLog(true), "file:// [internally: file://server]");
  EXPECT_EQ(file.ToURL().spec(), "file:///");
  EXPECT_EQ(SecurityOrigin(CanonicalURL("https://h:8443/x")).ToURL().spec(),
            "https://h:8443/");
}

// Each of these URLs ends with an empty precursor as well as a nonce. In "blob:foo:x" the nested
// URL is looked at, but "foo" is not a standard scheme and forms no tuple.
TEST(SecurityOriginTest, OpaqueOrigins) {
  for (const char* url : {"about:blank", "data:,x", "javascript:x",
                          "foo://h/", "http://a<b/", "blob:foo:x"}) {
    SecurityOrigin origin{CanonicalURL(url)};
    EXPECT_TRUE(origin.opaque()) << url;
    EXPECT_EQ(origin.Serialize(), "null");
    EXPECT_FALSE(origin.tuple().IsValid());
    EXPECT_FALSE(origin.ToURL().is_valid());
  }
}

TEST(SecurityOriginTest, OpaqueIdentity) {
  const CanonicalURL url("data:,x");
  SecurityOrigin a(url);
  // No token exists yet, so this holds only because both sides are the same object.
  EXPECT_TRUE(a.SameAs(a));
  // The copy makes the source create its token, and both then hold the same one.
  SecurityOrigin copy = a;
  EXPECT_TRUE(copy.SameAs(a));
  EXPECT_TRUE(a.SameAs(copy));
  // The same URL parsed again gives a new nonce, so `a` and `b` differ. For the same reason the
  // URL does not even match itself in IsSameOriginURLs below.
  SecurityOrigin b(url);
  EXPECT_FALSE(a.SameAs(b));
  EXPECT_FALSE(a.SameAsURLOrigin(url));
  EXPECT_FALSE(SecurityOrigin::IsSameOriginURLs(url, url));

  // The same token with different precursors is a different origin.
  const OpaqueNonce nonce(*a.NonceForSerialization());
  auto with_precursor =
      SecurityOrigin::OpaqueOriginFromParts("https", "h", 443, nonce);
  auto anonymous = SecurityOrigin::OpaqueOriginFromParts("", "", 0, nonce);
  ASSERT_TRUE(with_precursor && anonymous);
  EXPECT_FALSE(with_precursor->SameAs(*anonymous));
  // Equal token and equally empty precursor, so this origin, though built from parts, is the same
  // as `a`.
  EXPECT_TRUE(anonymous->SameAs(a));
  EXPECT_FALSE(anonymous->tuple().IsValid());
  EXPECT_EQ(with_precursor->DescribeForLog(false),
            "null [internally: derived from https://h]");
}

// The steps must stay in this order. Logging and SerializeWithNonce come first to show that they
// leave the token uncreated; NonceForSerialization then creates it, and later calls must return
// that same token.
TEST(SecurityOriginTest, NonceIsCreatedLazily) {
  SecurityOrigin origin;
  EXPECT_TRUE(origin.opaque());
  EXPECT_EQ(origin.DescribeForLog(true),
            "null [internally: (nonce TBD) anonymous]");
  std::optional<std::string> serialized = origin.SerializeWithNonce();
  ASSERT_TRUE(serialized);
  EXPECT_EQ(origin.DescribeForLog(true),
            "null [internally: (nonce TBD) anonymous]");  // Still not created.

  std::optional<base::RandomToken> token = origin.NonceForSerialization();
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->IsZero());
  EXPECT_EQ(origin.DescribeForLog(true),
            "null [internally: (" + token->ToString() + ") anonymous]");
  std::ostringstream stream;
  stream << origin;
  EXPECT_EQ(stream.str(), origin.DescribeForLog(true));
  EXPECT_EQ(*origin.NonceForSerialization(), *token);
}

TEST(SecurityOriginTest, OpaqueNonceEquality) {
  OpaqueNonce a;
  OpaqueNonce b;
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);  // Two uncreated nonces.
  const base::RandomToken token(1, 2);
  EXPECT_TRUE(OpaqueNonce(token) == OpaqueNonce(token));
  // Get creates the token here, so the next line compares two views of one stored value.
  EXPECT_FALSE(a.Get().IsZero());
  EXPECT_EQ(a.Get(), a.raw_token());
}

// The CHECK in the constructor ends the process, so the statement has to run inside a death test.
TEST(SecurityOriginDeathTest, ZeroNonceTokenIsFatal) {
  EXPECT_DEATH(OpaqueNonce(base::RandomToken(0, 0)), "");
}

TEST(SecurityOriginTest, FromParts) {
  // The host check is on for this factory, and "H" is not canonical because canonical hosts are
  // lower case.
  EXPECT_FALSE(SecurityOrigin::TupleOriginFromParts("https", "H", 443));
  auto origin = SecurityOrigin::TupleOriginFromParts("https", "h", 443);
  ASSERT_TRUE(origin);
  EXPECT_TRUE(origin->SameAsURLOrigin(CanonicalURL("https://h/x")));
  // Both are refused by scheme rules: file takes no port but 0, and filesystem has no authority to
  // build a tuple from.
  EXPECT_FALSE(SecurityOrigin::TupleOriginFromParts("file", "", 8));
  EXPECT_FALSE(SecurityOrigin::TupleOriginFromParts("filesystem", "", 0));
  EXPECT_FALSE(SecurityOrigin::OpaqueOriginFromParts("https", "H", 443,
                                                     OpaqueNonce()));

  // An uncreated nonce gets its token.
  auto opaque =
      SecurityOrigin::OpaqueOriginFromParts("", "", 0, OpaqueNonce());
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->opaque());
  EXPECT_NE(opaque->DescribeForLog(true).find("anonymous"), std::string::npos);
  // OpaqueOriginFromParts calls Get on the nonce it is given, so the new origin has its token from
  // the start.
  EXPECT_EQ(opaque->DescribeForLog(true).find("nonce TBD"), std::string::npos);

  SecurityOrigin canonical =
      SecurityOrigin::CreateFromCanonicalTuple("http", "h", 80);
  EXPECT_FALSE(canonical.opaque());
  EXPECT_EQ(canonical.Serialize(), "http://h");
  // Unlike TupleOriginFromParts, this factory answers a tuple it cannot form with an opaque origin
  // and not with nothing.
  EXPECT_TRUE(SecurityOrigin::CreateFromCanonicalTuple("data", "", 0).opaque());
}

TEST(SecurityOriginTest, SameOrigin) {
  // The missing port becomes 443 when the tuple is built, so both URLs give (https, h, 443).
  EXPECT_TRUE(SecurityOrigin::IsSameOriginURLs(
      CanonicalURL("https://h/a"), CanonicalURL("https://h:443/b?c")));
  EXPECT_FALSE(SecurityOrigin::IsSameOriginURLs(CanonicalURL("https://h/"),
                                                CanonicalURL("http://h/")));
  EXPECT_FALSE(SecurityOrigin::IsSameOriginURLs(CanonicalURL("https://h/"),
                                                CanonicalURL("https://h:1/")));
  EXPECT_TRUE(SecurityOrigin::IsSameOriginURLs(
      CanonicalURL("filesystem:https://h/t/x"), CanonicalURL("https://h/")));
  EXPECT_TRUE(SecurityOrigin::IsSameOriginURLs(
      CanonicalURL("https://h/"), CanonicalURL("blob:https://h/uuid")));
  // A URL without a tuple origin matches nothing, on either side.
  for (const char* other : {"", "data:,x", "about:blank", "https://h:99999/"}) {
    EXPECT_FALSE(SecurityOrigin::IsSameOriginURLs(CanonicalURL(other),
                                                  CanonicalURL("https://h/")))
        << other;
    EXPECT_FALSE(SecurityOrigin::IsSameOriginURLs(CanonicalURL("https://h/"),
                                                  CanonicalURL(other)))
        << other;
  }
}

// Reads a SerializeWithNonce result back.
struct Decoded {
  std::string serialized;
  // Tells an opaque origin from a tuple origin; the halves alone cannot, as they are 0 both when
  // absent and when the token was not created.
  bool has_nonce = false;
  uint64_t high = 0;
  uint64_t low = 0;
};

// Reads the fields in the order in which SerializeWithNonce writes them. EXPECT is used because
// the ASSERT macros return without a value and do not compile in a function that returns one.
Decoded Decode(const std::string& base64) {
  std::string bytes;
  EXPECT_TRUE(base::DecodeBase64(base64, &bytes));
  base::SerialBufferReader reader(bytes.data(), bytes.size());
  Decoded d;
  EXPECT_TRUE(reader.ReadString(&d.serialized));
  // For a tuple origin the buffer ends after the text, so the first read fails and the second is
  // skipped.
  d.has_nonce = reader.ReadUInt64(&d.high) && reader.ReadUInt64(&d.low);
  return d;
}

TEST(SecurityOriginTest, SerializeWithNonce) {
  SecurityOrigin tuple{CanonicalURL("https://h:8443/")};
  Decoded d = Decode(*tuple.SerializeWithNonce());
  EXPECT_EQ(d.serialized, "https://h:8443");
  EXPECT_FALSE(d.has_nonce);

  auto opaque = SecurityOrigin::OpaqueOriginFromParts(
      "https", "h", 443, OpaqueNonce(base::RandomToken(7, 9)));
  // The text is the precursor's, without its default port 443, and not the "null" that Serialize
  // gives.
  d = Decode(*opaque->SerializeWithNonce());
  EXPECT_EQ(d.serialized, "https://h");
  ASSERT_TRUE(d.has_nonce);
  EXPECT_EQ(d.high, 7u);
  EXPECT_EQ(d.low, 9u);

  // The token was not created, yet both halves are written as 0, so the result is still recognised
  // as opaque.
  d = Decode(*SecurityOrigin().SerializeWithNonce());
  EXPECT_EQ(d.serialized, "");
  ASSERT_TRUE(d.has_nonce);
  EXPECT_EQ(d.high, 0u);
  EXPECT_EQ(d.low, 0u);
}

}  // namespace
}  // namespace url

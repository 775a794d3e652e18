/*
 * Checks both directions: which URLs WriteURL turns into an empty string, and which texts ReadURL
 * refuses.
 */
#include "url/url_pickle.h"

#include <string>

#include "base/serial_buffer.h"
#include "gtest/gtest.h"

namespace url {
namespace {

TEST(URLPickleTest, RoundTrips) {
  base::SerialBuffer buffer;
  WriteURL(&buffer, CanonicalURL("https://h/p?q#r"));
  WriteURL(&buffer, CanonicalURL("http://a<b/"));  // Invalid: written empty.
  WriteURL(&buffer, CanonicalURL(std::string("http://h/") +
                                 std::string(kMaxPickledURLLength, 'a')));

  base::SerialBufferReader reader(buffer);
  CanonicalURL url;
  ASSERT_TRUE(ReadURL(&reader, &url));
  EXPECT_EQ(url.spec(), "https://h/p?q#r");
  EXPECT_TRUE(url.is_valid());
  // An empty text is read successfully but gives an invalid URL, so success alone does not mean a
  // usable one.
  ASSERT_TRUE(ReadURL(&reader, &url));
  EXPECT_TRUE(url.spec().empty());
  EXPECT_FALSE(url.is_valid());
  ASSERT_TRUE(ReadURL(&reader, &url));  // Too long to send: empty.
  EXPECT_TRUE(url.spec().empty());
  EXPECT_FALSE(ReadURL(&reader, &url));  // Nothing left.
}

TEST(URLPickleTest, RejectsInvalidAndOversizedTexts) {
  base::SerialBuffer buffer;
  const std::string invalid = "http://a<b/";
  // Written straight to the buffer, since WriteURL would send both texts as empty strings.
  buffer.WriteBytesWithLength(invalid.data(), invalid.size());
  const std::string huge(kMaxPickledURLLength + 1, 'x');
  buffer.WriteBytesWithLength(huge.data(), huge.size());

  base::SerialBufferReader reader(buffer);
  // A non-empty start shows that a failed read resets the URL.
  CanonicalURL url("http://previous/");
  EXPECT_FALSE(ReadURL(&reader, &url));
  EXPECT_TRUE(url.spec().empty());
  url = CanonicalURL("http://previous/");
  EXPECT_FALSE(ReadURL(&reader, &url));
  EXPECT_TRUE(url.spec().empty());
}

}  // namespace
}  // namespace url

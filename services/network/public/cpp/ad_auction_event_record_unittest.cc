/*
 * Tests the step from header text to event record, and the joining of repeated headers. A helper
 * parses the text as a dictionary before handing it to the code under test, so the cases can be
 * written as header values. Accepted records are checked field by field, while refused ones need
 * only yield nothing.
 */
#include "services/network/public/cpp/ad_auction_event_record.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "url/canonical_url.h"

namespace network {
namespace {

url::SecurityOrigin OriginOf(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

std::optional<AdAuctionEventRecord> Parse(const char* header,
                                          int32_t expected_type,
                                          const char* served_from =
                                              "https://ads.test/") {
  std::optional<net::StructuredDictionary> dictionary =
      net::ParseStructuredDictionary(header);
  // A malformed dictionary is a mistake in the test's own text. Without this failure it would
  // return nothing and pass for a refusal in the cases that expect one.
  if (!dictionary) {
    ADD_FAILURE() << "not a dictionary: " << header;
    return std::nullopt;
  }
  return ParseAdAuctionEventRecord(*dictionary, expected_type,
                                   OriginOf(served_from));
}

TEST(AdAuctionEventRecordTest, RecordsAViewOrAClick) {
  std::optional<AdAuctionEventRecord> view =
      Parse("type=\"view\", eligible-origins=(\"https://a.test/x\" "
            "\"https://b.test:8443\")",
            AdAuctionEventRecord::kView);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->type, AdAuctionEventRecord::kView);
  EXPECT_TRUE(view->origin.SameAs(OriginOf("https://ads.test/")));
  ASSERT_EQ(view->eligible_origins.size(), 2u);
  // Only the origin of each URL is kept: the path /x is gone, while the port 8443 stays because it
  // is not the https default.
  EXPECT_EQ(view->eligible_origins[0].Serialize(), "https://a.test");
  EXPECT_EQ(view->eligible_origins[1].Serialize(), "https://b.test:8443");

  // Without "eligible-origins" the record is still valid and its list is empty.
  std::optional<AdAuctionEventRecord> click =
      Parse("type=\"click\"", AdAuctionEventRecord::kClick);
  ASSERT_TRUE(click);
  EXPECT_EQ(click->type, AdAuctionEventRecord::kClick);
  EXPECT_TRUE(click->eligible_origins.empty());
}

TEST(AdAuctionEventRecordTest, RefusesWhatDoesNotDescribeAnEvent) {
  // Each row spoils one condition: the type is a token, a mismatch, in the wrong case, in a list
  // or absent; the origins are not a list, hold a number, use http or are no URL; the serving
  // origin is http or opaque; and 3 is a type that no name matches.
  const struct {
    const char* header;
    int32_t expected_type;
    const char* served_from;
  } cases[] = {
      {"type=view", AdAuctionEventRecord::kView, "https://ads.test/"},
      {"type=\"view\"", AdAuctionEventRecord::kClick, "https://ads.test/"},
      {"type=\"View\"", AdAuctionEventRecord::kView, "https://ads.test/"},
      {"type=(\"view\")", AdAuctionEventRecord::kView, "https://ads.test/"},
      {"eligible-origins=(\"https://a.test\")", AdAuctionEventRecord::kView,
       "https://ads.test/"},
      {"type=\"view\", eligible-origins=\"https://a.test\"",
       AdAuctionEventRecord::kView, "https://ads.test/"},
      {"type=\"view\", eligible-origins=(\"https://a.test\" 5)",
       AdAuctionEventRecord::kView, "https://ads.test/"},
      {"type=\"view\", eligible-origins=(\"http://a.test\")",
       AdAuctionEventRecord::kView, "https://ads.test/"},
      {"type=\"view\", eligible-origins=(\"not a url\")",
       AdAuctionEventRecord::kView, "https://ads.test/"},
      {"type=\"view\"", AdAuctionEventRecord::kView, "http://ads.test/"},
      {"type=\"view\"", AdAuctionEventRecord::kView, "data:text/plain,x"},
      {"type=\"view\"", 3, "https://ads.test/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    SCOPED_TRACE(c.served_from);
    EXPECT_FALSE(Parse(c.header, c.expected_type, c.served_from));
  }
}

TEST(AdAuctionEventRecordTest, HeaderValuesAreJoined) {
  EXPECT_EQ(AdAuctionRecordEventHeader(nullptr), std::nullopt);
  // The length is given because the text contains NULs, at which a plain C string would end. 16
  // bytes of status line, 37 of the first header and 46 of the second with the closing NULs make
  // 99.
  const std::string raw(
      "HTTP/1.1 200 OK\0Ad-Auction-Record-Event: type=\"view\"\0"
      "ad-auction-record-event: eligible-origins=()\0\0",
      99);
  const auto headers = net::HttpResponseHeaders::Create(raw);
  // The two names differ in case but count as one header, and the values keep their order.
  EXPECT_EQ(AdAuctionRecordEventHeader(headers.get()),
            "type=\"view\", eligible-origins=()");
  // 15 characters of status line and two NULs make 17.
  const auto without = net::HttpResponseHeaders::Create(
      std::string("HTTP/1.1 200 OK\0\0", 17));
  EXPECT_EQ(AdAuctionRecordEventHeader(without.get()), std::nullopt);
}

}  // namespace
}  // namespace network

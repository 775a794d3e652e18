#ifndef SERVICES_NETWORK_PUBLIC_CPP_AD_AUCTION_EVENT_RECORD_H_
#define SERVICES_NETWORK_PUBLIC_CPP_AD_AUCTION_EVENT_RECORD_H_

// The "Ad-Auction-Record-Event" response header: a structured-field
// dictionary that records an ad view or click for later auctions.

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "net/http/structured_headers.h"
#include "url/security_origin.h"

namespace net {
class HttpResponseHeaders;
}

namespace network {

struct AdAuctionEventRecord {
  enum Type : int32_t { kUnset = 0, kView = 1, kClick = 2 };

  int32_t type = kUnset;
  // The origin that served the response.
  url::SecurityOrigin origin;
  std::vector<url::SecurityOrigin> eligible_origins;
};

// Every "Ad-Auction-Record-Event" value joined with ", "; none without
// headers or without the header.
std::optional<std::string> AdAuctionRecordEventHeader(
    const net::HttpResponseHeaders* headers);

// The record the parsed header describes: "type" a string that names
// `expected_type` ("view" for kView, "click" for kClick; must not be
// kUnset), "eligible-origins" an inner list of URL strings (absent: none
// eligible), `serving_origin` the response's origin; and every origin
// https. None otherwise.
[[nodiscard]] std::optional<AdAuctionEventRecord> ParseAdAuctionEventRecord(
    const net::StructuredDictionary& dictionary, int32_t expected_type,
    const url::SecurityOrigin& serving_origin);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_AD_AUCTION_EVENT_RECORD_H_

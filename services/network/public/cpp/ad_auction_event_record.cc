/*
 * Turns a parsed response header into an ad event record, or into nothing if any part is unfit.
 * The caller joins the header values, parses them as a dictionary and passes that in with the
 * expected type and the serving origin. Types are checked while the record is filled, and the
 * origins are judged together at the end.
 */
#include "services/network/public/cpp/ad_auction_event_record.h"

#include <string_view>

#include "base/check.h"
#include "net/http/http_response_headers.h"
#include "url/canonical_url.h"

namespace network {

namespace {

// The result points into the dictionary and is valid only as long as that is.
const net::StructuredMember* Find(const net::StructuredDictionary& dictionary,
                                  std::string_view key) {
  for (const auto& [name, member] : dictionary) {
    if (name == key) return &member;
  }
  return nullptr;
}

bool IsHttps(const url::SecurityOrigin& origin) {
  return !origin.opaque() && origin.tuple().scheme() == "https";
}

}  // namespace

std::optional<std::string> AdAuctionRecordEventHeader(
    const net::HttpResponseHeaders* headers) {
  if (!headers) return std::nullopt;
  return headers->JoinedValue("Ad-Auction-Record-Event");
}

std::optional<AdAuctionEventRecord> ParseAdAuctionEventRecord(
    const net::StructuredDictionary& dictionary, int32_t expected_type,
    const url::SecurityOrigin& serving_origin) {
  CHECK(expected_type != AdAuctionEventRecord::kUnset)
      << "an expected event type is needed";
  const net::StructuredMember* type = Find(dictionary, "type");
  // A quoted string is required: type="view" passes, while type=view is a token and type=("view")
  // an inner list.
  if (!type || type->is_inner_list || type->items.size() != 1 ||
      type->items[0].item.type != net::StructuredItem::Type::kString) {
    return std::nullopt;
  }
  AdAuctionEventRecord record;
  const std::string& name = type->items[0].item.text;
  // The match is case-sensitive. Any other name, or one that differs from the expected type,
  // leaves kUnset and is refused below.
  if ((expected_type == AdAuctionEventRecord::kView && name == "view") ||
      (expected_type == AdAuctionEventRecord::kClick && name == "click")) {
    record.type = expected_type;
  }

  if (const net::StructuredMember* eligible =
          Find(dictionary, "eligible-origins")) {
    if (!eligible->is_inner_list) return std::nullopt;
    for (const net::ParameterizedItem& item : eligible->items) {
      if (item.item.type != net::StructuredItem::Type::kString) {
        return std::nullopt;
      }
      record.eligible_origins.push_back(
          url::SecurityOrigin(url::CanonicalURL(item.item.text)));
    }
  }
  record.origin = serving_origin;

  if (record.type == AdAuctionEventRecord::kUnset || !IsHttps(record.origin)) {
    return std::nullopt;
  }
  // One origin that is opaque or not https discards the whole record, not just that entry.
  for (const url::SecurityOrigin& origin : record.eligible_origins) {
    if (!IsHttps(origin)) return std::nullopt;
  }
  return record;
}

}  // namespace network

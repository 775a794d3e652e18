/*
 * Encodes the redemption data, parses the lifetime of a redemption record and builds the signing
 * request's headers. The three functions share no state and signal bad input through an empty
 * optional or an outcome text.
 */
#include "services/network/trust_tokens/redemption_and_signing.h"

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "components/cbor/values.h"
#include "components/cbor/writer.h"
#include "net/http/structured_headers.h"

namespace network {

namespace {

constexpr size_t kRedemptionDataNestingLimit = 16;

}  // namespace

std::optional<std::vector<uint8_t>> BuildRedemptionData(
    const url::SecurityOrigin& top_level, uint64_t seconds_since_epoch) {
  // Canonical CBOR orders the shorter key first, so "redeeming-origin" (16 bytes) precedes
  // "redemption-timestamp" (20 bytes) in the output although it is inserted second.
  cbor::CborMap map;
  map[cbor::CborValue("redemption-timestamp")] =
      cbor::CborValue(static_cast<int64_t>(seconds_since_epoch));
  map[cbor::CborValue("redeeming-origin")] =
      cbor::CborValue(top_level.Serialize());
  return cbor::CborWriter::Write(cbor::CborValue(std::move(map)),
                                 kRedemptionDataNestingLimit);
}

std::optional<int64_t> ParseRedemptionLifetime(
    const std::optional<std::string>& value) {
  // The plus sign is refused here, whatever the parser would make of it. "3600" gives 3600 and "0"
  // gives 0, while "+5" and "-1" both give nothing.
  if (!value || value->empty() || (*value)[0] == '+') return std::nullopt;
  int64_t lifetime = 0;
  if (!base::ParseDecimalInt64(*value, &lifetime) || lifetime < 0)
    return std::nullopt;
  return lifetime;
}

SigningHeaders BuildSigningHeaders(
    const std::vector<std::pair<TrustTokenSuitableOrigin, std::string>>&
        records) {
  SigningHeaders headers;
  if (records.empty()) {
    headers.outcome =
        "No RR for any of the given issuers, in the operation's top-level "
        "context";
    return headers;
  }
  // A list of issuer origins as strings, each with its record as the
  // "redemption-record" string parameter.
  net::StructuredList list;
  for (const auto& [issuer, body] : records) {
    list.push_back(net::StructuredMember::Item(
        {net::StructuredItem::String(issuer.Serialize()),
         {{"redemption-record", net::StructuredItem::String(body)}}}));
  }
  std::optional<std::string> text = net::SerializeStructuredList(list);
  // The list is serialized as a whole, so a single body with a character outside printable ASCII
  // leaves the header empty for all issuers, and crypto_version stays unset.
  if (!text) {
    headers.outcome =
        "Unexpected internal error serializing Sec-Redemption-Record "
        "header.";
    return headers;
  }
  headers.redemption_record = std::move(*text);
  headers.crypto_version = "PrivateStateTokenV3";
  headers.outcome = "Success";
  return headers;
}

}  // namespace network

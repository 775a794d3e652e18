#include "services/network/trust_tokens/redemption_and_signing.h"

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "components/cbor/values.h"
#include "components/cbor/writer.h"

namespace network {

namespace {

// An RFC 8941 string: printable ASCII, with '"' and '\' escaped.
std::optional<std::string> StructuredString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::vector<uint8_t> BuildRedemptionData(
    const TrustTokenSuitableOrigin& top_level, uint64_t seconds_since_epoch) {
  cbor::CborMap map;
  map[cbor::CborValue("redemption-timestamp")] =
      cbor::CborValue(static_cast<int64_t>(seconds_since_epoch));
  map[cbor::CborValue("redeeming-origin")] =
      cbor::CborValue(top_level.Serialize());
  std::optional<std::vector<uint8_t>> bytes =
      cbor::CborWriter::Write(cbor::CborValue(std::move(map)));
  // A flat map of two entries is always within the nesting limit.
  CHECK(bytes.has_value());
  return std::move(*bytes);
}

std::optional<int64_t> ParseRedemptionLifetime(
    const std::optional<std::string>& value) {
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
  std::string list;
  for (const auto& [issuer, body] : records) {
    std::optional<std::string> origin = StructuredString(issuer.Serialize());
    std::optional<std::string> record = StructuredString(body);
    if (!origin || !record) {
      headers.outcome =
          "Unexpected internal error serializing Sec-Redemption-Record "
          "header.";
      return headers;
    }
    if (!list.empty()) list += ", ";
    list += *origin + ";redemption-record=" + *record;
  }
  headers.redemption_record = std::move(list);
  headers.crypto_version = "PrivateStateTokenV3";
  headers.outcome = "Success";
  return headers;
}

}  // namespace network

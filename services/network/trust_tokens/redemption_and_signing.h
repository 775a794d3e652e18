// The pieces of redemption and signing that read or write bytes: the
// redemption data bound into a redemption request, the lifetime of a
// redemption record and the "Sec-Redemption-Record" request header.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_REDEMPTION_AND_SIGNING_H_
#define SERVICES_NETWORK_TRUST_TOKENS_REDEMPTION_AND_SIGNING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/network/trust_tokens/suitable_origin.h"

namespace network {

// The canonical CBOR map {"redeeming-origin": the top-level origin's
// serialisation, "redemption-timestamp": seconds since the Unix epoch};
// nothing when the writer refuses it.
std::optional<std::vector<uint8_t>> BuildRedemptionData(
    const url::SecurityOrigin& top_level, uint64_t seconds_since_epoch);

// The first "Sec-Private-State-Token-Lifetime" value as a decimal 64-bit
// integer; empty, signed with "+", unparsable or negative values count as
// absent.
[[nodiscard]] std::optional<int64_t> ParseRedemptionLifetime(
    const std::optional<std::string>& value);

struct SigningHeaders {
  // Always set, possibly empty.
  std::string redemption_record;
  // "PrivateStateTokenV3" with a non-empty record list.
  std::optional<std::string> crypto_version;
  // The outcome the operation's event ends with.
  std::string outcome;
};

// The record list for (issuer, record body) pairs in their order. Signing
// never fails: with no pair, or when a text cannot be a structured-header
// string, the record header is empty (the outcome says which).
SigningHeaders BuildSigningHeaders(
    const std::vector<std::pair<TrustTokenSuitableOrigin, std::string>>&
        records);

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_REDEMPTION_AND_SIGNING_H_

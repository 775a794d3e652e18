/*
 * Turns a CertificateTrust into text and back. Both directions read the same table of type names
 * and the same flag constants, so a spelling changed here changes for writer and reader together.
 * The text is the type name, then a '+' and a word for each flag that is set; the reader splits at
 * the plus signs and gives up with nullopt at the first word it does not know.
 */
#include "net/cert/pki/trust_store.h"

#include <array>
#include <utility>

namespace net::pki {

namespace {

constexpr std::array<std::pair<CertificateTrustType, std::string_view>, 5>
    kTypeNames = {{
        {CertificateTrustType::DISTRUSTED, "DISTRUSTED"},
        {CertificateTrustType::UNSPECIFIED, "UNSPECIFIED"},
        {CertificateTrustType::TRUSTED_ANCHOR, "TRUSTED_ANCHOR"},
        {CertificateTrustType::TRUSTED_ANCHOR_OR_LEAF,
         "TRUSTED_ANCHOR_OR_LEAF"},
        {CertificateTrustType::TRUSTED_LEAF, "TRUSTED_LEAF"},
    }};

constexpr std::string_view kExpiry = "enforce_anchor_expiry";
constexpr std::string_view kConstraints = "enforce_anchor_constraints";
constexpr std::string_view kBasicConstraints =
    "require_anchor_basic_constraints";
constexpr std::string_view kSelfSigned = "require_leaf_selfsigned";

}  // namespace

std::string CertificateTrust::ToDebugString() const {
  std::string text;
  for (const auto& [value, name] : kTypeNames) {
    if (value == type) text = name;
  }
  // The order is fixed, so equal flags give equal text.
  const std::pair<bool, std::string_view> flags[] = {
      {enforce_anchor_expiry, kExpiry},
      {enforce_anchor_constraints, kConstraints},
      {require_anchor_basic_constraints, kBasicConstraints},
      {require_leaf_selfsigned, kSelfSigned},
  };
  for (const auto& [set, name] : flags) {
    if (set) text.append("+").append(name);
  }
  return text;
}

std::optional<CertificateTrust> CertificateTrust::FromDebugString(
    std::string_view text) {
  const size_t end = text.find('+');
  const std::string_view type_name = text.substr(0, end);
  CertificateTrust trust;
  bool known = false;
  for (const auto& [value, name] : kTypeNames) {
    if (name == type_name) {
      trust.type = value;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // Must return before the substr below: npos + 1 wraps to 0, so a bare "TRUSTED_ANCHOR" would be
  // read again as a flag and refused.
  if (end == std::string_view::npos) return trust;
  std::string_view rest = text.substr(end + 1);
  while (true) {
    const size_t next = rest.find('+');
    // A trailing '+' leaves an empty flag here, which matches no name, so "TRUSTED_ANCHOR+" is
    // refused. Order and repeats do not matter, since a match just sets a bool.
    const std::string_view flag = rest.substr(0, next);
    if (flag == kExpiry) {
      trust.enforce_anchor_expiry = true;
    } else if (flag == kConstraints) {
      trust.enforce_anchor_constraints = true;
    } else if (flag == kBasicConstraints) {
      trust.require_anchor_basic_constraints = true;
    } else if (flag == kSelfSigned) {
      trust.require_leaf_selfsigned = true;
    } else {
      return std::nullopt;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return trust;
}

}  // namespace net::pki

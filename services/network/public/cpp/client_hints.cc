/*
 * Maps client hint types to header names and back, and reads lists of those names. One constant
 * table feeds the map by type, which in turn feeds the map by name, and the parser searches the
 * latter. Both maps are sorted vectors built on first use and then left unchanged, so the
 * references handed out stay valid.
 */
#include "services/network/public/cpp/client_hints.h"

#include <algorithm>

#include "net/http/structured_headers.h"
#include "services/network/public/cpp/ascii_compare.h"

namespace network {
namespace {

// The names are string literals, so the views held in both maps never dangle.
constexpr std::pair<ClientHintType, std::string_view> kClientHintTable[] = {
    {ClientHintType::kDeviceMemoryDeprecated, "device-memory"},
    {ClientHintType::kDprDeprecated, "dpr"},
    {ClientHintType::kResourceWidthDeprecated, "width"},
    {ClientHintType::kViewportWidthDeprecated, "viewport-width"},
    {ClientHintType::kRtt, "rtt"},
    {ClientHintType::kDownlink, "downlink"},
    {ClientHintType::kEct, "ect"},
    {ClientHintType::kUA, "sec-ch-ua"},
    {ClientHintType::kUAArch, "sec-ch-ua-arch"},
    {ClientHintType::kUAPlatform, "sec-ch-ua-platform"},
    {ClientHintType::kUAModel, "sec-ch-ua-model"},
    {ClientHintType::kUAMobile, "sec-ch-ua-mobile"},
    {ClientHintType::kUAFullVersion, "sec-ch-ua-full-version"},
    {ClientHintType::kUAPlatformVersion, "sec-ch-ua-platform-version"},
    {ClientHintType::kPrefersColorScheme, "sec-ch-prefers-color-scheme"},
    {ClientHintType::kUABitness, "sec-ch-ua-bitness"},
    {ClientHintType::kViewportHeight, "sec-ch-viewport-height"},
    {ClientHintType::kDeviceMemory, "sec-ch-device-memory"},
    {ClientHintType::kDpr, "sec-ch-dpr"},
    {ClientHintType::kResourceWidth, "sec-ch-width"},
    {ClientHintType::kViewportWidth, "sec-ch-viewport-width"},
    {ClientHintType::kUAFullVersionList, "sec-ch-ua-full-version-list"},
    {ClientHintType::kUAWoW64, "sec-ch-ua-wow64"},
    {ClientHintType::kSaveData, "save-data"},
    {ClientHintType::kPrefersReducedMotion, "sec-ch-prefers-reduced-motion"},
    {ClientHintType::kUAFormFactors, "sec-ch-ua-form-factors"},
    {ClientHintType::kPrefersReducedTransparency,
     "sec-ch-prefers-reduced-transparency"},
};

// Must order names as the map is sorted, ignoring ASCII case, or the binary searches would miss
// entries.
bool NameLess(const std::pair<std::string_view, ClientHintType>& a,
              std::string_view b) {
  return CompareIgnoringAsciiCase(a.first, b) < 0;
}

}  // namespace

const ClientHintToNameMap& GetClientHintToNameMap() {
  // A function-local static is initialized once, even if several threads arrive together.
  static const ClientHintToNameMap* const map = [] {
    auto* built = new ClientHintToNameMap();
    for (const auto& entry : kClientHintTable) {
      // The table is already in ascending order, so each entry lands at the end; the search keeps
      // the map sorted wherever an entry is added to the table.
      auto at = std::lower_bound(
          built->begin(), built->end(), entry.first,
          [](const auto& e, ClientHintType t) { return e.first < t; });
      if (at != built->end() && at->first == entry.first) continue;
      built->insert(at, entry);
    }
    return built;
  }();
  return *map;
}

const ClientHintNameToTypeMap& GetClientHintNameToTypeMap() {
  static const ClientHintNameToTypeMap* const map = [] {
    auto* built = new ClientHintNameToTypeMap();
    for (const auto& [type, name] : GetClientHintToNameMap()) {
      // Here insertion does reorder: "viewport-width" comes after "width" in the table but is
      // placed before it.
      auto at = std::lower_bound(built->begin(), built->end(), name, NameLess);
      if (at != built->end() && CompareIgnoringAsciiCase(at->first, name) == 0)
        continue;
      built->insert(at, {name, type});
    }
    return built;
  }();
  return *map;
}

std::optional<std::vector<ClientHintType>> ParseClientHintsHeader(
    std::string_view header) {
  std::optional<net::StructuredList> list = net::ParseStructuredList(header);
  if (!list) return std::nullopt;
  const ClientHintNameToTypeMap& names = GetClientHintNameToTypeMap();
  std::vector<ClientHintType> result;
  for (const net::StructuredMember& member : *list) {
    // A plain item and an inner list of one both have a single item, so "(sec-ch-ua)" reads like
    // "sec-ch-ua". An empty or longer inner list, or an item that is no token, voids the whole
    // header.
    if (member.items.size() != 1 ||
        member.items[0].item.type != net::StructuredItem::Type::kToken) {
      return std::nullopt;
    }
    const std::string& token = member.items[0].item.text;
    auto at = std::lower_bound(names.begin(), names.end(), token, NameLess);
    // The search yields the first name not less than the token, so equality must still be tested:
    // "foo" lands on "rtt" and is skipped. Repeated hints are kept.
    if (at != names.end() && CompareIgnoringAsciiCase(at->first, token) == 0)
      result.push_back(at->second);
  }
  return result;
}

}  // namespace network

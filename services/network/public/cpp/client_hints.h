// Client hints named in response headers such as "Accept-CH" and
// "Critical-CH": the table of hint types with their request-header names and
// the parser of a structured-field list of those names.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_CLIENT_HINTS_H_
#define SERVICES_NETWORK_PUBLIC_CPP_CLIENT_HINTS_H_

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace network {

// The values travel in messages: keep them. 7, 17, 24 and 26 are retired.
enum class ClientHintType : int32_t {
  kDeviceMemoryDeprecated = 0,
  kDprDeprecated = 1,
  kResourceWidthDeprecated = 2,
  kViewportWidthDeprecated = 3,
  kRtt = 4,
  kDownlink = 5,
  kEct = 6,
  kUA = 8,
  kUAArch = 9,
  kUAPlatform = 10,
  kUAModel = 11,
  kUAMobile = 12,
  kUAFullVersion = 13,
  kUAPlatformVersion = 14,
  kPrefersColorScheme = 15,
  kUABitness = 16,
  kViewportHeight = 18,
  kDeviceMemory = 19,
  kDpr = 20,
  kResourceWidth = 21,
  kViewportWidth = 22,
  kUAFullVersionList = 23,
  kUAWoW64 = 25,
  kSaveData = 27,
  kPrefersReducedMotion = 28,
  kUAFormFactors = 29,
  kPrefersReducedTransparency = 30,
};

inline constexpr int32_t kClientHintTypeMaxValue = 30;

// (type, header name), sorted by type; built once, never freed.
using ClientHintToNameMap =
    std::vector<std::pair<ClientHintType, std::string_view>>;
const ClientHintToNameMap& GetClientHintToNameMap();

// (header name, type), sorted by name ignoring ASCII case; built once.
using ClientHintNameToTypeMap =
    std::vector<std::pair<std::string_view, ClientHintType>>;
const ClientHintNameToTypeMap& GetClientHintNameToTypeMap();

// The hints a structured-field list of tokens names, in order, unknown
// names skipped; nothing when the value is not such a list.
[[nodiscard]] std::optional<std::vector<ClientHintType>> ParseClientHintsHeader(
    std::string_view header);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_CLIENT_HINTS_H_

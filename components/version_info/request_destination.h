#ifndef COMPONENTS_VERSION_INFO_REQUEST_DESTINATION_H_
#define COMPONENTS_VERSION_INFO_REQUEST_DESTINATION_H_

// Names of fetch request destinations ("script", "iframe", ...) and back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace version_info {

// The destinations, numbered as the request records carry them.
enum class RequestDestination : int32_t {
  kEmpty = 0,
  kAudio = 1,
  kAudioWorklet = 2,
  kDocument = 3,
  kEmbed = 4,
  kFont = 5,
  kFrame = 6,
  kIframe = 7,
  kImage = 8,
  kManifest = 9,
  kObject = 10,
  kPaintWorklet = 11,
  kReport = 12,
  kScript = 13,
  kServiceWorker = 14,
  kSharedWorker = 15,
  kStyle = 16,
  kTrack = 17,
  kVideo = 18,
  kWebBundle = 19,
  kWorker = 20,
  kXslt = 21,
  kFencedframe = 22,
  kWebIdentity = 23,
  kDictionary = 24,
  kSpeculationRules = 25,
  kJson = 26,
  kSharedStorageWorklet = 27,
  kEmailVerification = 28,
  kMaxValue = kEmailVerification,
};

// How the empty destination is written.
enum class EmptyRequestDestinationOption : int32_t {
  kUseEmptyString = 0,
  // "empty", the form request headers use.
  kUseFiveCharEmptyString = 1,
};

// The destination's name. A value outside 0..28 is a fatal check.
std::string RequestDestinationToString(RequestDestination destination,
                                       EmptyRequestDestinationOption option);

// The destination named `text` exactly (case-sensitive), or nothing.
[[nodiscard]] std::optional<RequestDestination> RequestDestinationFromString(
    std::string_view text, EmptyRequestDestinationOption option);

}  // namespace version_info

#endif  // COMPONENTS_VERSION_INFO_REQUEST_DESTINATION_H_

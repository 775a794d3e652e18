#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_CSP_DIRECTIVE_NAME_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_CSP_DIRECTIVE_NAME_H_

#include <stdint.h>

namespace network::lumom {

// The directive keys of a parsed content security policy's maps, in wire
// value order; 30 and above do not travel.
enum class CSPDirectiveName : uint32_t {
  kUnknown = 0,
  kBaseURI = 1,
  kBlockAllMixedContent = 2,
  kChildSrc = 3,
  kConnectSrc = 4,
  kDefaultSrc = 5,
  kFencedFrameSrc = 6,
  kFontSrc = 7,
  kFormAction = 8,
  kFrameAncestors = 9,
  kFrameSrc = 10,
  kImgSrc = 11,
  kManifestSrc = 12,
  kMediaSrc = 13,
  kObjectSrc = 14,
  kReportTo = 15,
  kReportURI = 16,
  kRequireTrustedTypesFor = 17,
  kSandbox = 18,
  kScriptSrc = 19,
  kScriptSrcV2 = 20,
  kScriptSrcAttr = 21,
  kScriptSrcElem = 22,
  kStyleSrc = 23,
  kStyleSrcAttr = 24,
  kStyleSrcElem = 25,
  kTreatAsPublicAddress = 26,
  kTrustedTypes = 27,
  kUpgradeInsecureRequests = 28,
  kWorkerSrc = 29,
};

inline constexpr uint32_t kCSPDirectiveNameCount = 30;

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_CSP_DIRECTIVE_NAME_H_

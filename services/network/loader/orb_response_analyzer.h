// Opaque response blocking: keeps cross-origin "no-cors" loads from handing
// a page the bytes of resources that can never be legitimate subresources
// of that kind (HTML, XML, JSON, office documents and the like).
//
// The URL loader makes one analyzer per such response, shows it the
// response head and then, while it asks for more, the body prefix read so
// far (at most the first 1024 bytes):
//
//   auto analyzer = OrbResponseAnalyzer::Create(&media_urls);
//   OrbDecision d = analyzer->EvaluateResponseHead(url, initiator, mode,
//                                                  destination, head);
//   while (d == OrbDecision::kNeedMoreData && more_body_arrived)
//     d = analyzer->EvaluateBodyPrefix(prefix);
//
// The content sniffers and the MIME-type classification the decisions use
// are free functions here. Everything runs on the network sequence.

#ifndef SERVICES_NETWORK_LOADER_ORB_RESPONSE_ANALYZER_H_
#define SERVICES_NETWORK_LOADER_ORB_RESPONSE_ANALYZER_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/response_head.lumom.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {

enum class OrbDecision : int32_t {
  kAllow = 0,
  kBlock = 1,
  kNeedMoreData = 2,
};

// How a blocked response reaches the client.
enum class OrbBlockedResponseHandling : int32_t {
  // The stripped head with an empty body, completed with OK.
  kEmptyResponse = 0,
  // A completion with ERR_BLOCKED_BY_ORB.
  kNetworkError = 1,
};

enum class MimeClass : int32_t {
  kHtml = 0,
  kXml = 1,
  kJson = 2,
  kPlainText = 3,
  kOther = 4,
  // Always blocked.
  kNeverSniffed = 5,
};

enum class SniffResult : int32_t {
  kNo = 0,
  // The data so far is a prefix of something that would match.
  kMaybe = 1,
  kYes = 2,
};

// Orders URLs by their canonical text.
struct CanonicalURLTextLess {
  bool operator()(const url::CanonicalURL& a,
                  const url::CanonicalURL& b) const {
    return a.spec() < b.spec();
  }
};

// The URLs of one URL loader factory whose body prefix sniffed as audio or
// video; later range requests for them rely on that first acceptance.
using OrbMediaUrlSet = std::set<url::CanonicalURL, CanonicalURLTextLess>;

// What the head evaluation reads of a response head.
struct OrbResponseHead {
  // Null when the response has no headers.
  const net::HttpResponseHeaders* headers = nullptr;
  // -1 when unknown.
  int64_t content_length = -1;
  bool fetched_through_service_worker = false;
  // Below 4: the non-opaque types basic, cors, default and error.
  int32_t response_type = 0;
};

// The analyzer interface the loaders call; operations in slot order.
class ResponseAnalyzer {
 public:
  virtual OrbDecision EvaluateResponseHead(
      const url::CanonicalURL& request_url,
      const std::optional<url::SecurityOrigin>& initiator,
      int32_t request_mode, int32_t request_destination,
      const OrbResponseHead& response_head) = 0;
  // `data` is the whole body prefix read so far, at most 1024 bytes.
  virtual OrbDecision EvaluateBodyPrefix(std::span<const uint8_t> data) = 0;
  // Called while the answer is still need-more-data once 1024 bytes were
  // seen or the body ended.
  virtual OrbDecision EvaluateEndOfSniffing() = 0;
  virtual bool ShouldReportBlock() const = 0;
  virtual OrbBlockedResponseHandling GetBlockedResponseHandling() const = 0;
  virtual ~ResponseAnalyzer() = default;
};

class OrbResponseAnalyzer : public ResponseAnalyzer {
 public:
  // `media_urls` is the factory's set; it must be non-null and outlive the
  // analyzer.
  static std::unique_ptr<OrbResponseAnalyzer> Create(
      OrbMediaUrlSet* media_urls);

  explicit OrbResponseAnalyzer(OrbMediaUrlSet* media_urls);
  OrbResponseAnalyzer(const OrbResponseAnalyzer&) = delete;
  OrbResponseAnalyzer& operator=(const OrbResponseAnalyzer&) = delete;
  ~OrbResponseAnalyzer() override;

  OrbDecision EvaluateResponseHead(
      const url::CanonicalURL& request_url,
      const std::optional<url::SecurityOrigin>& initiator,
      int32_t request_mode, int32_t request_destination,
      const OrbResponseHead& response_head) override;
  OrbDecision EvaluateBodyPrefix(std::span<const uint8_t> data) override;
  OrbDecision EvaluateEndOfSniffing() override;
  bool ShouldReportBlock() const override;
  OrbBlockedResponseHandling GetBlockedResponseHandling() const override;

 private:
  std::string declared_mime_type;
  bool status_ok = true;
  bool nosniff = true;
  url::CanonicalURL request_url;
  bool empty_response = false;
  bool attribution_response = false;
  OrbMediaUrlSet* const media_urls;
  int32_t request_destination = 0;
};

// "audio/*", "video/*", and four streaming and caption types.
bool IsMediaMimeType(std::string_view type);
MimeClass ClassifyMimeType(std::string_view type);

// Signature lists for MatchSignatures.
std::span<const std::string_view> OrbHtmlSignatures();
std::span<const std::string_view> OrbScriptBreakingPrefixes();

// The first signature of `list` that `*data` starts with (consumed from
// `*data`: yes), or that is longer than and starts with `*data` (maybe).
SniffResult MatchSignatures(std::string_view* data,
                            std::span<const std::string_view> list,
                            bool case_insensitive);
SniffResult LooksLikeHtml(std::string_view data);
SniffResult LooksLikeXml(std::string_view data);
SniffResult LooksLikeJsonObject(std::string_view data);
// A script-breaking prefix such as ")]}'" or a JSON object's start.
SniffResult HasFetchOnlyPrefix(std::string_view data);

// Empties a blocked response's head: content length 0, no header lines
// (the status line stays).
void StripBlockedResponseHead(lumom::URLResponseInfo* head);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_ORB_RESPONSE_ANALYZER_H_

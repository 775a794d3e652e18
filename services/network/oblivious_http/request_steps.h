// The steps of an oblivious request that need no network context: the
// limits of the request record, the Binary HTTP request built from it, the
// padding and the header text of the inner response.

#ifndef SERVICES_NETWORK_OBLIVIOUS_HTTP_REQUEST_STEPS_H_
#define SERVICES_NETWORK_OBLIVIOUS_HTTP_REQUEST_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/network/oblivious_http/binary_http.h"
#include "url/canonical_url.h"

namespace network {

inline constexpr size_t kMaxObliviousMethodLength = 16;
inline constexpr size_t kMaxObliviousBodyLength = 5 * 1024 * 1024;
inline constexpr size_t kMaxObliviousContentTypeLength = 256;

struct ObliviousRequestBody {
  std::string content;
  std::string content_type;
};

struct ObliviousPaddingParams {
  bool add_exponential_pad = false;
  uint16_t exponential_mean = 0;
  bool pad_to_next_power_of_two = false;
};

// The text of the first limit the request breaks (reported as a bad
// message), or nothing.
[[nodiscard]] std::optional<std::string> CheckObliviousRequest(
    const url::CanonicalURL& relay_url, const url::CanonicalURL& resource_url,
    const std::string& method, int32_t traffic_annotation_hash,
    const std::optional<ObliviousRequestBody>& body);

// The inner request: control data from the resource URL, then "Host",
// "Date", the body's type and length when it has content, then `extra`.
BinaryHttpRequest BuildInnerRequest(
    const url::CanonicalURL& resource_url, const std::string& method,
    const std::optional<ObliviousRequestBody>& body,
    const std::string& date_text,
    const std::vector<std::pair<std::string, std::string>>& extra);

// The length the encoded request is padded to; `random` lies in [0, 1).
size_t PaddedLength(size_t encoded_length, const ObliviousPaddingParams& params,
                    double random);

// "HTTP/1.1 200 Success" and the inner response's fields, or nothing when
// a field name is not a token or a value holds NUL, CR or LF.
std::optional<std::string> InnerResponseHeaderText(
    const BinaryHttpResponse& response);

}  // namespace network

#endif  // SERVICES_NETWORK_OBLIVIOUS_HTTP_REQUEST_STEPS_H_

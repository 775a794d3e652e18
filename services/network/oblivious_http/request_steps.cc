/*
 * Checks, builds and pads an oblivious request and renders the header text of its reply, as free
 * functions that keep no state between calls. CheckObliviousRequest judges the caller's fields;
 * BuildInnerRequest takes the same fields and repeats none of those checks, so the limits hold
 * only for input that has passed them. PaddedLength works on sizes alone and never sees the
 * message.
 */
#include "services/network/oblivious_http/request_steps.h"

#include <algorithm>
#include <cmath>

#include "net/http/http_util.h"

namespace network {

namespace {

bool IsHttps(const url::CanonicalURL& url) {
  return url.is_valid() && url.HasScheme("https");
}

}  // namespace

// The first failed check decides the text, so a request that breaks two limits reports only the
// earlier one. Sizes equal to a limit pass: a method of 16 characters is accepted, one of 17 is
// not.
std::optional<std::string> CheckObliviousRequest(
    const url::CanonicalURL& relay_url, const url::CanonicalURL& resource_url,
    const std::string& method, int32_t traffic_annotation_hash,
    const std::optional<ObliviousRequestBody>& body) {
  if (!IsHttps(relay_url)) return "Invalid OHTTP Relay URL";
  if (!IsHttps(resource_url)) return "Invalid OHTTP Resource URL";
  if (method.size() > kMaxObliviousMethodLength) return "Invalid OHTTP Method";
  if (traffic_annotation_hash == -1) return "Invalid OHTTP Traffic Annotation";
  if (body) {
    if (body->content.size() > kMaxObliviousBodyLength)
      return "Request body too large";
    if (body->content_type.size() > kMaxObliviousContentTypeLength)
      return "Content-Type too large";
  }
  return std::nullopt;
}

BinaryHttpRequest BuildInnerRequest(
    const url::CanonicalURL& resource_url, const std::string& method,
    const std::optional<ObliviousRequestBody>& body,
    const std::string& date_text,
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string authority(resource_url.ComponentView(url::HOST));
  const std::string_view port =
      resource_url.ComponentView(url::PORT);
  // A host "h" with port 8443 gives "h:8443"; without a port component the authority is the bare
  // host.
  if (!port.empty()) {
    authority += ':';
    authority += port;
  }
  BinaryHttpRequest request({method,
                             std::string(resource_url.ComponentView(
                                 url::SCHEME)),
                             authority,
                             std::string(resource_url.PathAndQuery())});
  request.AddHeaderField("Host", authority);
  request.AddHeaderField("Date", date_text);
  // A body that is present but empty adds neither field, so its content type is dropped.
  if (body && !body->content.empty()) {
    request.AddHeaderField("Content-Type", body->content_type);
    request.AddHeaderField("Content-Length",
                           std::to_string(body->content.size()));
    request.set_body(body->content);
  }
  for (const auto& [name, value] : extra) request.AddHeaderField(name, value);
  return request;
}

size_t PaddedLength(size_t encoded_length, const ObliviousPaddingParams& params,
                    double random) {
  size_t target = encoded_length;
  if (params.add_exponential_pad) {
    // Turns a uniform number into an exponentially distributed one. As `random` stays below 1, the
    // logarithm's argument is above 0 and the result finite. With mean 100, 0.5 gives 69.3,
    // rounded up to 70 bytes; 0 gives none.
    target += static_cast<size_t>(
        std::ceil(-std::log(1.0 - random) * params.exponential_mean));
  }
  // Rounding comes after the random pad so that the final length is the power of two: 300 + 70 =
  // 370 becomes 512, while exactly 256 stays 256.
  if (params.pad_to_next_power_of_two) {
    size_t power = 1;
    while (power < target) power <<= 1;
    target = power;
  }
  return std::max(target, encoded_length);
}

std::optional<std::string> InnerResponseHeaderText(
    const BinaryHttpResponse& response) {
  std::string text = "HTTP/1.1 200 Success\r\n";
  for (const BinaryHttpField& field : response.header_fields()) {
    // One bad field rejects the whole text: a CR or LF inside a value would otherwise start a
    // header line of its own.
    if (!net::HttpText::IsHeaderName(field.name) ||
        !net::HttpText::IsHeaderValue(field.value)) {
      return std::nullopt;
    }
    text += field.name + ": " + field.value + "\r\n";
  }
  return text;
}

}  // namespace network

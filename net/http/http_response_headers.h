// HttpResponseHeaders: the status code and header lines of a received
// response, with the readings that its consumers need: the media type of
// the content type and the announced body length.

#ifndef NET_HTTP_HTTP_RESPONSE_HEADERS_H_
#define NET_HTTP_HTTP_RESPONSE_HEADERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

class HttpResponseHeaders {
 public:
  explicit HttpResponseHeaders(int32_t response_code);
  HttpResponseHeaders(const HttpResponseHeaders&);
  HttpResponseHeaders& operator=(const HttpResponseHeaders&);
  ~HttpResponseHeaders();

  int32_t response_code() const { return response_code_; }

  // Appends a header line; repeated names are kept in order.
  void AddHeader(std::string_view name, std::string_view value);
  // The value of the first line named `name` (any case), trimmed.
  std::optional<std::string> GetNormalizedHeader(std::string_view name) const;

  // The lower-cased media type of "content-type" without its parameters;
  // false when there is none.
  bool MediaType(std::string* media_type) const;
  // "content-length" as a non-negative decimal without a sign; none for
  // anything else.
  std::optional<int64_t> BodyLength() const;

 private:
  int32_t response_code_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_RESPONSE_HEADERS_H_

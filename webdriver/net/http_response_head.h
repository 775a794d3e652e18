// The status line and header block of an HTTP/1.x response, as the
// WebSocket handshake and the endpoint fetch read them.

#ifndef WEBDRIVER_NET_HTTP_RESPONSE_HEAD_H_
#define WEBDRIVER_NET_HTTP_RESPONSE_HEAD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webdriver {

// The index just past the first empty line (LF, optional CR, LF) at or
// after `start`, or -1.
int FindEndOfHeaders(std::string_view text, size_t start);

class HttpResponseHead {
 public:
  // Parses a header block ending with its empty line. Nothing when the
  // status line is not "HTTP/<version> <3-digit code>...".
  static std::optional<HttpResponseHead> Parse(std::string_view block);

  int response_code() const { return response_code_; }
  // The value of the first header named `name` (ASCII case ignored).
  std::optional<std::string> GetHeader(std::string_view name) const;
  // Whether a header named `name` lists `value` among its comma-separated
  // values (both compared without regard to ASCII case).
  bool ContainsValue(std::string_view name, std::string_view value) const;

 private:
  int response_code_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_HTTP_RESPONSE_HEAD_H_

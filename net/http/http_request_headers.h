// HttpRequestHeaders: the extra headers a request sends, in the order they
// were first set. Names compare without regard to ASCII case.

#ifndef NET_HTTP_HTTP_REQUEST_HEADERS_H_
#define NET_HTTP_HTTP_REQUEST_HEADERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

class HttpRequestHeaders {
 public:
  using HeaderVector = std::vector<std::pair<std::string, std::string>>;

  HttpRequestHeaders();
  HttpRequestHeaders(const HttpRequestHeaders&);
  HttpRequestHeaders& operator=(const HttpRequestHeaders&);
  HttpRequestHeaders(HttpRequestHeaders&&);
  HttpRequestHeaders& operator=(HttpRequestHeaders&&);
  ~HttpRequestHeaders();

  // A name that is an HTTP token and a value without CR, LF or NUL.
  static bool IsValidHeaderName(std::string_view name);
  static bool IsValidHeaderValue(std::string_view value);

  // Replaces the value of the first header named `name` (any case) or
  // appends one. An invalid name or value is the caller's error and stops
  // the process: these headers are written by code, never taken from input.
  void Put(std::string_view name, std::string_view value);

  std::optional<std::string> GetHeader(std::string_view name) const;
  const HeaderVector& headers() const { return headers_; }
  bool empty() const { return headers_.empty(); }

 private:
  HeaderVector::iterator Find(std::string_view name);
  HeaderVector::const_iterator Find(std::string_view name) const;

  HeaderVector headers_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_REQUEST_HEADERS_H_

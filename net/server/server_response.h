// ServerResponse: a status code, headers in the order they were added
// (duplicates kept) and a body, with its HTTP/1.1 wire form.
#ifndef NET_SERVER_SERVER_RESPONSE_H_
#define NET_SERVER_SERVER_RESPONSE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

class ServerResponse {
 public:
  using Header = std::pair<std::string, std::string>;

  // No headers, empty body.
  explicit ServerResponse(int status_code);
  ServerResponse(const ServerResponse&);
  ServerResponse(ServerResponse&&) noexcept;
  ServerResponse& operator=(const ServerResponse&);
  ServerResponse& operator=(ServerResponse&&) noexcept;
  ~ServerResponse();

  // Status 500 carrying `body` as "text/html".
  static ServerResponse CreateFor500(std::string_view body);

  // Appends a header; a name already present stays, so both go out.
  void AddHeader(std::string_view name, std::string_view value);
  // Appends "Content-Length" (decimal) and then "Content-Type".
  void SetContentHeaders(size_t length, std::string_view content_type);
  // Stores the body, then SetContentHeaders for it.
  void SetBody(std::string body, std::string_view content_type);

  // "HTTP/1.1 <code> <reason>\r\n", each header as "Name:value\r\n", an
  // empty line, then the body. Codes without a standard reason phrase get
  // "Unknown Status Code".
  std::string Serialize() const;

  int status_code() const { return status_code_; }
  const std::vector<Header>& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  int status_code_;
  std::vector<Header> headers_;
  std::string body_;
};

}  // namespace net

#endif  // NET_SERVER_SERVER_RESPONSE_H_

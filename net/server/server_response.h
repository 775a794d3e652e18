// ServerResponse: a status code, headers in the order they were added
// (duplicates kept) and a body, with its HTTP/1.1 wire form.
#ifndef NET_SERVER_SERVER_RESPONSE_H_
#define NET_SERVER_SERVER_RESPONSE_H_

#include <cstddef>
#include <memory>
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

  // Builds the bytes once and makes every later copy share them with the
  // headers and the body, so that copying the response costs no
  // allocation. A change to a copy gives that copy its own parts again.
  void Freeze();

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
  // The bytes of a frozen response, shared with its every copy; null for
  // any other.
  std::shared_ptr<const std::string> FrozenBytes() const;

  int status_code() const { return status_code_; }
  const std::vector<Header>& headers() const {
    return frozen_ ? frozen_->headers : headers_;
  }
  const std::string& body() const { return frozen_ ? frozen_->body : body_; }

 private:
  // What the copies of a frozen response share; never changed.
  struct Frozen {
    std::vector<Header> headers;
    std::string body;
    std::string bytes;
  };

  // Takes the shared parts back into this response before a change.
  void Thaw();
  std::string Build() const;

  int status_code_;
  // Empty while frozen_ is set.
  std::vector<Header> headers_;
  std::string body_;
  std::shared_ptr<const Frozen> frozen_;
};

}  // namespace net

#endif  // NET_SERVER_SERVER_RESPONSE_H_

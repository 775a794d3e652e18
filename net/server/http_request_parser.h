// HttpRequestParser: the table-driven parser of an HTTP/1.1 request line and
// its headers.
//
// The parser is resumable: it is handed the connection's unconsumed bytes
// each time more arrive (the same bytes as before, possibly extended) and
// goes on from where it stopped, so a request that trickles in byte by byte
// is still scanned once. The header section is bounded by kMaxHeaderSize.
//
// Each line may end with CR LF or a bare LF; the empty line that ends the
// headers must begin with CR. Only protocol "HTTP/1.1" is accepted. Every
// header line must be a name (a token: no blanks, control characters or
// delimiters), a colon right after it and a value. A line without its
// colon is refused, never taken for the end of the headers; so are an
// empty name, blanks before the colon ("Content-Length : 5") and a line
// that begins with blanks (an obsolete continuation of the line before):
// forms that a proxy in front may read differently from this server.
#ifndef NET_SERVER_HTTP_REQUEST_PARSER_H_
#define NET_SERVER_HTTP_REQUEST_PARSER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "net/server/server_request.h"

namespace net {

class HttpRequestParser {
 public:
  enum class Result {
    kIncomplete,
    kComplete,
    // A protocol other than "HTTP/1.1", or a header section beyond
    // kMaxHeaderSize.
    kError,
    // A request line that is not "METHOD TARGET HTTP/1.1" ended by a
    // carriage return and a line feed (one blank between the parts, no
    // NUL byte): the client's fault, answered as a bad request.
    kBadRequestLine,
    // A header line that is not "name: value" ended by a carriage return
    // and a line feed (no colon, an empty name or one that is not a token,
    // blanks before the colon or at the start of the line, a NUL byte):
    // answered as a bad request too.
    kBadHeader,
  };

  // Bytes of request line and headers a request may take.
  static constexpr size_t kMaxHeaderSize = 65536;

  HttpRequestParser();
  HttpRequestParser(const HttpRequestParser&) = delete;
  HttpRequestParser& operator=(const HttpRequestParser&) = delete;
  ~HttpRequestParser();

  // Scans the bytes of `data` not scanned yet. `data` must start with the
  // bytes given before. Once kComplete or a failure, it stays so
  // until Reset.
  [[nodiscard]] Result ParseHeaders(std::string_view data);

  // After kComplete: the size of the request line and headers, i.e. the
  // offset of the first body byte.
  size_t header_size() const { return header_size_; }
  // The method, path and headers parsed so far.
  ServerRequest& request() { return request_; }

  // Forgets everything, ready for the next request.
  void Reset();

 private:
  enum State {
    kMethod,
    kUrl,
    kProtocol,
    kLineEnd,
    kName,
    kValue,
    kDone,
    kError,
  };

  // Acts on the token that ends when `state_` is left; false on an
  // unsupported protocol.
  [[nodiscard]] bool TakeToken(std::string_view token);
  // Whether the byte at position_, which takes the parse from kName to
  // `next`, keeps the header name well formed.
  bool IsAcceptedInName(State next, char byte) const;
  // Ends the parse with a failure; which one depends on whether the
  // request line was behind us.
  [[nodiscard]] Result Fail();

  State state_ = kMethod;
  Result result_ = Result::kIncomplete;
  // Offset of the next byte to scan and of the current token's start.
  size_t position_ = 0;
  size_t token_start_ = 0;
  size_t header_size_ = 0;
  // Whether the request line has ended and header lines are being read.
  bool in_headers_ = false;
  std::string pending_name_;
  ServerRequest request_;
};

}  // namespace net

#endif  // NET_SERVER_HTTP_REQUEST_PARSER_H_

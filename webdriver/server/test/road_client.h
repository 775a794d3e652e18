// A small blocking client of the server on 127.0.0.1, for the road fuzzer:
// one HTTP/1.1 request per connection, and a WebSocket that sends masked
// text frames and reads whole messages. Every wait is bounded by the
// caller's deadline; a peer that stays silent past it is reported, never
// waited for.

#ifndef WEBDRIVER_SERVER_TEST_ROAD_CLIENT_H_
#define WEBDRIVER_SERVER_TEST_ROAD_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace webdriver::test {

using RoadClock = std::chrono::steady_clock;

enum class WireResult {
  kOk,
  kTimedOut,  // nothing (more) came before the deadline
  kClosed,    // the server closed the connection
  kBroken,    // refused, reset, or bytes that are not the protocol
};

const char* WireResultName(WireResult result);

struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
};

// Sends `method` `path` with `body` (sent with a length, even when empty,
// for POST) and reads the whole answer.
[[nodiscard]] WireResult HttpCall(uint16_t port, const std::string& method,
                                  const std::string& path,
                                  const std::string& body,
                                  RoadClock::time_point deadline,
                                  HttpAnswer* answer);

class RoadWebSocket {
 public:
  RoadWebSocket() = default;
  RoadWebSocket(const RoadWebSocket&) = delete;
  RoadWebSocket& operator=(const RoadWebSocket&) = delete;
  ~RoadWebSocket();

  // Opens `path` as a WebSocket; `status` gets the handshake's HTTP status.
  [[nodiscard]] WireResult Open(uint16_t port, const std::string& path,
                                RoadClock::time_point deadline, int* status);
  bool is_open() const { return fd_ >= 0; }
  void Close();

  [[nodiscard]] WireResult SendText(const std::string& text,
                                    RoadClock::time_point deadline);
  // The next whole text message; pings are answered on the way.
  [[nodiscard]] WireResult ReadText(RoadClock::time_point deadline,
                                    std::string* text);

 private:
  WireResult Fill(size_t want, RoadClock::time_point deadline);
  WireResult SendFrame(uint8_t opcode, const std::string& payload,
                       RoadClock::time_point deadline);

  int fd_ = -1;
  std::string in_;
};

}  // namespace webdriver::test

#endif  // WEBDRIVER_SERVER_TEST_ROAD_CLIENT_H_

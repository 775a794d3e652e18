/*
 * Talks to a server on the loopback address over plain non-blocking sockets, as an HTTP client
 * with one connection per call and as a WebSocket client that keeps its connection. Every wait
 * goes through poll with the time left to one absolute deadline, so a call made of many steps
 * shares a single time limit. Results tell a timeout, a close by the peer and any other failure
 * apart. The WebSocket side buffers received bytes between calls, since one read may bring part of
 * a frame or several.
 */
#include "webdriver/server/test/road_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace webdriver::test {
namespace {

// Never negative, because poll takes a negative timeout as "wait forever". Less than a whole
// millisecond left counts as 0, which makes poll check once and return.
int MillisLeft(RoadClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - RoadClock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events` or the deadline passes.
WireResult WaitFor(int fd, short events, RoadClock::time_point deadline) {
  // The time left is worked out anew on each turn, so interruptions by signals do not push the
  // deadline back.
  while (true) {
    pollfd entry = {fd, events, 0};
    const int ready = poll(&entry, 1, MillisLeft(deadline));
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports what happened.
    if (ready > 0) return WireResult::kOk;
    if (ready == 0) return WireResult::kTimedOut;
    if (errno != EINTR) return WireResult::kBroken;
  }
}

// On failure `*fd` may still hold an open socket, which the caller has to close; it is negative
// only when no socket could be made.
WireResult Connect(uint16_t port, RoadClock::time_point deadline, int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (*fd < 0) return WireResult::kBroken;
  const int one = 1;
  setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(*fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ==
      0)
    return WireResult::kOk;
  // A non-blocking connect normally reports that it is still in progress; any other error is
  // final.
  if (errno != EINPROGRESS) return WireResult::kBroken;
  const WireResult waited = WaitFor(*fd, POLLOUT, deadline);
  if (waited != WireResult::kOk) return waited;
  // Writable only means that the attempt is over. Whether it succeeded is read from the socket's
  // pending error, where a refused connection shows up.
  int error = 0;
  socklen_t length = sizeof(error);
  getsockopt(*fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0 ? WireResult::kOk : WireResult::kBroken;
}

WireResult SendAll(int fd, const std::string& bytes,
                   RoadClock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
    // default end the whole process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent,
                           MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const WireResult waited = WaitFor(fd, POLLOUT, deadline);
      if (waited != WireResult::kOk) return waited;
      continue;
    }
    return errno == EPIPE || errno == ECONNRESET ? WireResult::kClosed
                                                 : WireResult::kBroken;
  }
  return WireResult::kOk;
}

// Appends what `fd` has to `*in`, waiting at most until the deadline.
WireResult ReadSome(int fd, RoadClock::time_point deadline, std::string* in) {
  // Reads before it waits, so bytes that have already arrived are returned even when the deadline
  // has passed.
  while (true) {
    char buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      in->append(buffer, static_cast<size_t>(n));
      return WireResult::kOk;
    }
    if (n == 0) return WireResult::kClosed;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return WireResult::kClosed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return WireResult::kBroken;
    const WireResult waited = WaitFor(fd, POLLIN, deadline);
    if (waited != WireResult::kOk) return waited;
  }
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The value of header `name` (lower case) in a head of "\r\n" lines.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Starting from the first line break skips the status line. The first header that matches wins,
  // and a missing header gives the same empty string as one without a value.
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, end == std::string::npos ? end : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos &&
        LowerAscii(line.substr(0, colon)) == name) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      return line.substr(value);
    }
    at = end;
  }
  return "";
}

// "HTTP/1.1 200 OK" -> 200; 0 for anything else.
int StatusOf(const std::string& head) {
  // The prefix takes 9 characters and the code 3, hence at least 12.
  if (head.compare(0, 9, "HTTP/1.1 ") != 0 || head.size() < 12) return 0;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

}  // namespace

const char* WireResultName(WireResult result) {
  switch (result) {
    case WireResult::kOk:
      return "ok";
    case WireResult::kTimedOut:
      return "timed out";
    case WireResult::kClosed:
      return "closed";
    case WireResult::kBroken:
      return "broken";
  }
  return "?";
}

// `*answer` is left untouched unless the response was read to its end. An answer whose status line
// cannot be parsed still fills it, but the call returns kBroken.
WireResult HttpCall(uint16_t port, const std::string& method,
                    const std::string& path, const std::string& body,
                    RoadClock::time_point deadline, HttpAnswer* answer) {
  int fd = -1;
  WireResult result = Connect(port, deadline, &fd);
  std::string in;
  size_t head_end = std::string::npos;
  if (result == WireResult::kOk) {
    std::string request = method + " " + path + " HTTP/1.1\r\n" +
                          "Host: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (method != "GET") {
      request += "Content-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + (method != "GET" ? body : std::string());
    result = SendAll(fd, request, deadline);
  }
  // The head, then the body to its length (or to the close without one).
  size_t length = std::string::npos;
  while (result == WireResult::kOk) {
    if (head_end == std::string::npos) {
      head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string value =
            HeaderValue(in.substr(0, head_end), "content-length");
        // Without this header the length stays npos, which means that the body runs until the
        // server closes.
        if (!value.empty()) length = std::strtoull(value.c_str(), nullptr, 10);
      }
    }
    // The 4 is the blank line's "\r\n\r\n": with the head ending at 60 and a length of 10, the
    // response is complete at 74 bytes.
    if (head_end != std::string::npos && length != std::string::npos &&
        in.size() >= head_end + 4 + length)
      break;
    result = ReadSome(fd, deadline, &in);
    // A close is a regular end only when the head is complete and gave no length; earlier, or
    // short of a stated length, it stays kClosed. The length set here makes the check above
    // succeed on the next turn and leave the loop.
    if (result == WireResult::kClosed && head_end != std::string::npos &&
        length == std::string::npos)
      result = WireResult::kOk, length = in.size() - head_end - 4;
  }
  // Reached on success and failure alike, since the steps above record their result instead of
  // returning.
  if (fd >= 0) close(fd);
  if (result != WireResult::kOk) return result;
  const std::string head = in.substr(0, head_end);
  answer->status = StatusOf(head);
  answer->content_type = HeaderValue(head, "content-type");
  answer->body = in.substr(head_end + 4, length);
  return answer->status ? WireResult::kOk : WireResult::kBroken;
}

RoadWebSocket::~RoadWebSocket() { Close(); }

// May be called repeatedly. Dropping the buffer keeps bytes of an old connection from being read
// as frames of the next one.
void RoadWebSocket::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  in_.clear();
}

// kOk means that the server answered, not that the socket is open: a refusal such as 404 gives kOk
// with that status and a closed socket, so callers must check for 101 too.
WireResult RoadWebSocket::Open(uint16_t port, const std::string& path,
                               RoadClock::time_point deadline, int* status) {
  Close();
  *status = 0;
  WireResult result = Connect(port, deadline, &fd_);
  if (result == WireResult::kOk) {
    result = SendAll(fd_,
                     "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n",
                     deadline);
  }
  size_t head_end = std::string::npos;
  while (result == WireResult::kOk &&
         (head_end = in_.find("\r\n\r\n")) == std::string::npos)
    result = ReadSome(fd_, deadline, &in_);
  if (result == WireResult::kOk) {
    *status = StatusOf(in_);
    // The key above is the standard's own example, whose accept value the
    // standard gives.
    if (*status == 101 &&
        HeaderValue(in_.substr(0, head_end), "sec-websocket-accept") !=
            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
      result = WireResult::kBroken;
    // Drops just the head. Frames the server sent right behind it may have come in the same read
    // and stay buffered for ReadText.
    in_.erase(0, head_end + 4);
  }
  if (result != WireResult::kOk || *status != 101) Close();
  return result;
}

WireResult RoadWebSocket::SendFrame(uint8_t opcode, const std::string& payload,
                                    RoadClock::time_point deadline) {
  if (fd_ < 0) return WireResult::kClosed;
  std::string frame;
  // The high bit marks the final fragment, so each message goes out as a single frame.
  frame += static_cast<char>(0x80 | opcode);
  const uint64_t size = payload.size();
  if (size < 126) {
    // In the second byte the high bit says that the payload is masked, which the protocol demands
    // of clients. The other seven bits hold the size, or 126 or 127 when a longer size field
    // follows.
    frame += static_cast<char>(0x80 | size);
  } else if (size < 65536) {
    frame += static_cast<char>(0x80 | 126);
    // High byte first: a payload of 300 bytes gives 126, then 0x01 and 0x2c.
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((size >> shift) & 0xff);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  for (size_t i = 0; i < payload.size(); ++i)
    frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return SendAll(fd_, frame, deadline);
}

WireResult RoadWebSocket::SendText(const std::string& text,
                                   RoadClock::time_point deadline) {
  return SendFrame(0x1, text, deadline);
}

// Makes sure of at least `want` buffered bytes; a read may bring more, which stay for later
// frames. On failure, what has arrived is kept.
WireResult RoadWebSocket::Fill(size_t want, RoadClock::time_point deadline) {
  while (in_.size() < want) {
    const WireResult result = ReadSome(fd_, deadline, &in_);
    if (result != WireResult::kOk) return result;
  }
  return WireResult::kOk;
}

// Returns one whole text message, joining its fragments and dealing with control frames that come
// in between. A frame that is incomplete at the deadline stays buffered for a later call.
WireResult RoadWebSocket::ReadText(RoadClock::time_point deadline,
                                   std::string* text) {
  if (fd_ < 0) return WireResult::kClosed;
  text->clear();
  while (true) {
    WireResult result = Fill(2, deadline);
    if (result != WireResult::kOk) return result;
    const uint8_t first = static_cast<uint8_t>(in_[0]);
    const uint8_t second = static_cast<uint8_t>(in_[1]);
    // A server never masks its frames.
    if (second & 0x80) return WireResult::kBroken;
    uint64_t size = second & 0x7f;
    size_t header = 2;
    if (size >= 126) {
      // Size 126 announces a 2-byte length and 127 an 8-byte one. For 0x01 0x2c the loop below
      // goes from 0 to 1 to 300, and the header grows from 2 to 4 bytes.
      const size_t extra = size == 126 ? 2 : 8;
      result = Fill(2 + extra, deadline);
      if (result != WireResult::kOk) return result;
      size = 0;
      for (size_t i = 0; i < extra; ++i)
        size = size << 8 | static_cast<uint8_t>(in_[2 + i]);
      header += extra;
    }
    // Checked before the sum below and before any waiting, so a huge announced size can neither
    // overflow the sum nor fill memory. The limit of 64 MiB is per frame, not per message.
    if (size > (64u << 20)) return WireResult::kBroken;
    result = Fill(header + size, deadline);
    if (result != WireResult::kOk) return result;
    const std::string payload = in_.substr(header, size);
    // Removed before the opcode is looked at, so every path below leaves the buffer at the start
    // of the next frame.
    in_.erase(0, header + size);
    const uint8_t opcode = first & 0x0f;
    // The peer's close frame ends the reading, but the descriptor stays open until Close.
    if (opcode == 0x8) return WireResult::kClosed;
    if (opcode == 0x9) {
      // A ping must be answered with a pong that carries the same payload. Text gathered so far is
      // kept, as a ping may arrive between two fragments.
      result = SendFrame(0xa, payload, deadline);
      if (result != WireResult::kOk) return result;
      continue;
    }
    if (opcode == 0xa) continue;
    // Text and continuation frames are accepted; a binary frame, for one, ends the call as broken.
    if (opcode != 0x1 && opcode != 0x0) return WireResult::kBroken;
    text->append(payload);
    if (first & 0x80) return WireResult::kOk;
  }
}

}  // namespace webdriver::test

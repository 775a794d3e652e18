/*
 * Runs a child process as a second HTTP response parser and turns its answers into PeerResponse
 * values. The first Parse starts the child, later ones reuse it, and one request and one reply
 * cross the pipes per call, so the calls must not overlap. Both directions carry a four-byte
 * little-endian length and then the payload. The reply is lines of text whose strings are hex, so
 * spaces and newlines in them cannot break the line format. A failed pipe, read or write aborts
 * the process, so Parse returns only after a whole reply.
 */
#include "net/http/test/node_http_parser_peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// POSIX leaves it to the program to declare this; Start passes it on so that the child inherits
// our environment.
extern char** environ;

namespace net::test {
namespace {

[[noreturn]] void PeerFailed(const char* what) {
  fprintf(stderr, "node HTTP parser peer: %s (errno %d)\n", what, errno);
  abort();
}

// A pipe may take fewer bytes than offered, so this loops until all are written. A signal that
// interrupts the call is no failure.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) PeerFailed("writing to the peer failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Returns only with exactly `size` bytes. A read of 0 means the child closed its end, which counts
// as a failure even between replies.
void ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) PeerFailed("the peer stopped answering");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Two hex digits make one byte, so "4f4b" gives "OK"; an empty string gives an empty result.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Each line starts with a word that says how to read the rest. Repeated "field" lines keep their
// order, and "body" lines are joined.
PeerResponse ReadReply(const std::string& text) {
  PeerResponse response;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind;
    if (kind == "headers") {
      response.headers = true;
      words >> response.major >> response.minor >> response.status >> a;
      // With an empty reason no word follows the status, so `a` stays empty and so does the
      // reason.
      response.reason = FromHex(a);
    } else if (kind == "field") {
      words >> a >> b;
      response.fields.emplace_back(FromHex(a), FromHex(b));
    } else if (kind == "body") {
      words >> a;
      response.body += FromHex(a);
    } else if (kind == "complete") {
      response.complete = true;
    } else if (kind == "error") {
      words >> response.error;
    } else {
      PeerFailed("the peer answered an unknown line");
    }
  }
  return response;
}

}  // namespace

NodeHttpParserPeer::NodeHttpParserPeer(std::string node, std::string script)
    : node_(std::move(node)), script_(std::move(script)) {}

NodeHttpParserPeer::~NodeHttpParserPeer() {
  // Still -1 when Parse was never called, so there is nothing to end.
  if (child_ < 0) return;
  close(to_child_);
  close(from_child_);
  kill(child_, SIGKILL);
  // Reaps the killed child so that no zombie stays behind.
  waitpid(child_, nullptr, 0);
}

void NodeHttpParserPeer::Start() {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) PeerFailed("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Runs after the two dup2 actions, so the child keeps only its stdin and stdout copies of the
  // pipes.
  for (int fd : {in[0], in[1], out[0], out[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  char* argv[] = {const_cast<char*>(node_.c_str()),
                  const_cast<char*>("--no-deprecation"),
                  const_cast<char*>(script_.c_str()), nullptr};
  const int rv =
      posix_spawnp(&child_, node_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rv != 0) PeerFailed("node could not be started");
  // The parent drops the child's ends. Holding out[1] open would keep ReadAll waiting forever
  // after the child died, since the pipe would never report its end.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  // A peer that died must not end the fuzzer with a signal on write.
  signal(SIGPIPE, SIG_IGN);
}

PeerResponse NodeHttpParserPeer::Parse(std::string_view wire) {
  if (child_ < 0) Start();
  const uint32_t length = static_cast<uint32_t>(wire.size());
  // Lowest byte first: a length of 300 is sent as 0x2c 0x01 0x00 0x00.
  const char header[4] = {static_cast<char>(length & 0xff),
                          static_cast<char>(length >> 8 & 0xff),
                          static_cast<char>(length >> 16 & 0xff),
                          static_cast<char>(length >> 24 & 0xff)};
  WriteAll(to_child_, header, 4);
  WriteAll(to_child_, wire.data(), wire.size());
  // Unsigned, so that a byte of 0x80 or more is not sign-extended when it is widened below.
  unsigned char reply_header[4];
  ReadAll(from_child_, reinterpret_cast<char*>(reply_header), 4);
  const uint32_t reply_length = static_cast<uint32_t>(reply_header[0]) |
                                static_cast<uint32_t>(reply_header[1]) << 8 |
                                static_cast<uint32_t>(reply_header[2]) << 16 |
                                static_cast<uint32_t>(reply_header[3]) << 24;
  std::string reply(reply_length, '\0');
  ReadAll(from_child_, reply.data(), reply.size());
  return ReadReply(reply);
}

}  // namespace net::test

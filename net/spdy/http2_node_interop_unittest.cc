// The codec against a real peer: node's http2 module serving cleartext
// HTTP/2 on 127.0.0.1. The peer must accept every frame this codec
// encodes, and this codec must decode everything the peer sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/spdy/http2_frame_decoder.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"

namespace net {
namespace {

// Closes the descriptor when it goes out of scope.
struct Fd {
  // -1 means there is nothing to close. Keep a single Fd per descriptor, because a copy would
  // close it a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Reads a line with a bound on the wait, so that a peer that never starts
// fails the test instead of hanging it.
std::string ReadLine(int fd) {
  // Reads one byte at a time so that nothing after the line break is consumed. The 30 seconds
  // apply to each byte, not to the line. On a timeout, end of file or error it returns what has
  // arrived so far, possibly nothing.
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
    line.push_back(c);
  return line;
}

// Returns -1 when the connection fails, after closing the socket. Port and address are turned into
// network byte order.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) {
    close(fd);
    return -1;
  }
  return fd;
}

// write may take fewer bytes than offered, so the loop goes on from where the last call stopped.
// False can mean that part of the bytes has already gone out.
bool WriteAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// "x-custom" mixes the two UTF-8 bytes of an accented letter with rarely used symbols; the test
// expects it back unchanged as "x-echo-custom".
Http2HeaderBlock Post(const char* path) {
  Http2HeaderBlock block;
  block.Insert(":method", "POST");
  block.Insert(":scheme", "http");
  block.Insert(":authority", "127.0.0.1");
  block.Insert(":path", path);
  block.Insert("x-custom", "caf\xc3\xa9 ~|^`{}");
  block.Insert("user-agent", "codec-test/1.0");
  return block;
}

// Compares whole events, so a payload matches only once all its pieces have been joined.
bool Contains(const std::vector<std::string>& events, const std::string& e) {
  for (const std::string& event : events)
    if (event == e) return true;
  return false;
}

TEST(Http2NodeInteropTest, PeerAcceptsOurFramesAndWeDecodeItsFrames) {
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  Fd out_read{pipe_fds[0]};
  base::LaunchOptions options;
  // The write end of the pipe becomes the peer's standard output, on which it prints its port.
  options.descriptor_remaps = {{pipe_fds[1], 1}};
  options.die_with_parent = true;
  base::Process node = base::LaunchProcess(
      {ZV_NODE_PROGRAM, std::string(ZV_SPDY_TESTDATA) + "/h2_peer.js"},
      options);
  // While this process held the write end open, a peer that died early would never show as end of
  // file and ReadLine would wait out its full bound.
  close(pipe_fds[1]);
  ASSERT_TRUE(node.IsValid());
  // An empty or non-numeric line gives 0, which the next check reports as a peer that did not
  // start.
  int port = std::atoi(ReadLine(out_read.fd).c_str());
  ASSERT_GT(port, 0) << "the peer did not start";
  Fd sock{Connect(port)};
  ASSERT_GE(sock.fd, 0);

  // One encoder serves the whole connection, and its frames must be sent in the order they are
  // made, because HPACK state carries over from one header block to the next.
  Http2FrameEncoder encoder;
  // HTTP/2 requires the client's preface first and a SETTINGS frame right after it.
  std::string out(kHttp2ConnectionPreface);
  out += encoder.SerializeFrame(SpdySettingsIR{
      {{SETTINGS_HEADER_TABLE_SIZE, 65536},
       {SETTINGS_ENABLE_PUSH, 0},
       {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
       {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}}});
  // Added to the initial connection window of 65535 bytes this makes 15728640, which is 15 MiB.
  out += encoder.SerializeFrame(SpdyWindowUpdateIR{0, 15663105});
  // Stream 1: padded HEADERS with priority, a padded DATA, then the end.
  SpdyHeadersIR first{1, Post("/one"), false, true, 220, 0, true, true, 7};
  out += encoder.SerializeFrame(first);
  out += encoder.SerializeFrame(SpdyDataIR{1, "first body", false, true, 10});
  // The padded DATA leaves the stream open; this empty frame is what ends it.
  out += encoder.SerializeFrame(SpdyDataIR{1, "", true});
  out += encoder.SerializeFrame(SpdyPingIR{0x1122334455667788ull});
  // Stream 3 repeats most fields: they now come from the dynamic table.
  out += encoder.SerializeFrame(SpdyHeadersIR{3, Post("/two")});
  out += encoder.SerializeFrame(SpdyPriorityIR{3, 1, 32, false});
  out += encoder.SerializeFrame(SpdyDataIR{3, "second", true});
  ASSERT_TRUE(WriteAll(sock.fd, out));

  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  bool settings_acked = false;
  bool goaway_seen = false;
  pollfd p{sock.fd, POLLIN, 0};
  char buffer[1024];  // small, so frames arrive in pieces
  // Ends on the peer's GOAWAY, on 30 seconds of silence or when the connection closes; the
  // assertion after the loop accepts only the first.
  while (!goaway_seen && poll(&p, 1, 30000) == 1) {
    ssize_t n = read(sock.fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    decoder.ProcessInput(buffer, static_cast<size_t>(n));
    ASSERT_FALSE(decoder.HasError()) << visitor.Text();
    // Events are never removed, so "settings-end" is found again on each later pass; the flag
    // keeps the acknowledgement to a single one.
    if (!settings_acked && Contains(visitor.events, "settings-end")) {
      settings_acked = true;
      ASSERT_TRUE(WriteAll(sock.fd, encoder.SerializeFrame(SpdySettingsIR{
                                        {}, /*is_ack=*/true})));
    }
    // Waits for the end of the debug data, not just the GOAWAY header, so that the text checked
    // below is complete.
    goaway_seen = Contains(visitor.events, "goaway-end");
  }
  ASSERT_TRUE(goaway_seen) << visitor.Text();
  close(sock.fd);
  // Stops the destructor from closing a descriptor number that may by then belong to something
  // else.
  sock.fd = -1;
  int exit_code = -1;
  ASSERT_TRUE(node.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                          &exit_code));
  EXPECT_EQ(0, exit_code) << "the peer rejected a frame";

  const std::vector<std::string>& e = visitor.events;
  // Setting 3 is SETTINGS_MAX_CONCURRENT_STREAMS.
  EXPECT_TRUE(Contains(e, "setting 3 50")) << visitor.Text();
  EXPECT_TRUE(Contains(e, "settings-ack"));
  // The decimal form of 0x1122334455667788, sent above; an acknowledgement must return the same
  // eight bytes.
  EXPECT_TRUE(Contains(e, "ping 1234605616436508552 ack"));
  for (const char* path : {"/one", "/two"}) {
    EXPECT_TRUE(Contains(e, std::string("  x-echo-path: ") + path));
  }
  EXPECT_TRUE(Contains(e, "  :status: 200"));
  EXPECT_TRUE(Contains(e, "  x-echo-method: POST"));
  EXPECT_TRUE(Contains(e, "  x-echo-custom: caf\xc3\xa9 ~|^`{}"));
  EXPECT_TRUE(Contains(e, "  set-cookie: a=1"));
  EXPECT_TRUE(Contains(e, "  set-cookie: b=2"));
  EXPECT_TRUE(Contains(e, "  x-trailer: done"));
  // The echo holds the ten bytes of text alone, so the padding sent with them was not taken for
  // data.
  EXPECT_TRUE(Contains(e, "data 1 echo:first body"));
  EXPECT_TRUE(Contains(e, "data 3 echo:second"));
  EXPECT_TRUE(Contains(e, "end 1"));
  EXPECT_TRUE(Contains(e, "end 3"));
  EXPECT_TRUE(Contains(e, "altsvc 0 http://127.0.0.1 h2=\":8443\"; ma=60"));
  // Stream 3 is the last one the peer handled, and code 0 is NO_ERROR.
  EXPECT_TRUE(Contains(e, "goaway 3 0"));
  EXPECT_TRUE(Contains(e, "goaway-data bye from peer"));
}

}  // namespace
}  // namespace net

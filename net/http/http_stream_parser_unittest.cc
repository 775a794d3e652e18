/*
 * Runs HttpStreamParser over a scripted socket and checks what comes out: statuses, body bytes,
 * the error at the end, and whether the connection can be used again. Exchange does the usual
 * sequence, which is send the request, read header blocks until a final one, then read the body
 * until 0 or an error, and it collects the results in an Outcome. Tests that must stop part way or
 * look between steps call the parser directly in that same order. The socket, the upload and a
 * shared read buffer are made by the test and must outlive the Exchange that borrows them.
 */
#include "net/http/http_stream_parser.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/ip_address.h"
#include "net/base/net_buffer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/upload/upload_data_stream.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/test/scripted_http_socket.h"
#include "net/socket/stream_socket.h"
#include "url/canonical_url.h"

namespace net {
namespace {

using Step = test::SocketStep;
using ScriptedSocket = test::ScriptedHttpSocket;
using test::Data;
using test::Error;

// A chunked upload whose data is all known up front; each read hands out
// at most the buffer's size.
class ChunkedTestUpload : public UploadDataStream {
 public:
  explicit ChunkedTestUpload(std::string data)
      : UploadDataStream(true, 0), data_(std::move(data)) {}

 private:
  int InitInternal(const SourcedNetLog&) override { return OK; }
  // The read that hands out the last byte also marks the final chunk, so no extra empty read is
  // needed. With 20,000 bytes and a 16,372-byte buffer, the first read takes 16,372 and the second
  // takes 3,628 and sets the mark.
  int ReadInternal(NetBuffer* buf, int buf_len) override {
    const size_t take = std::min(static_cast<size_t>(buf_len),
                                 data_.size() - offset_);
    std::memcpy(buf->data(), data_.data() + offset_, take);
    offset_ += take;
    if (offset_ == data_.size()) SetIsFinalChunk();
    return static_cast<int>(take);
  }
  // Rewinding the offset is enough to send the body again, because reads never alter the data.
  void ResetInternal() override { offset_ = 0; }

  std::string data_;
  size_t offset_ = 0;
};

// Copies the bytes into the reader, so the argument may go away afterwards. Init gets an empty
// callback and therefore has to finish synchronously. The caller keeps the returned stream alive,
// since Exchange takes only a raw pointer.
std::unique_ptr<UploadDataStream> BytesUpload(const std::string& bytes) {
  auto upload = ElementsUploadDataStream::CreateWithReader(
      std::make_unique<UploadOwnedBytesElementReader>(
          std::vector<char>(bytes.begin(), bytes.end())));
  EXPECT_EQ(OK, upload->Init(NetCompletionCallback(), SourcedNetLog()));
  return upload;
}

// What one exchange produced.
struct Outcome {
  // A run that stops early leaves the later fields at these defaults. A refused header block, for
  // example, still shows body_end OK and reusable false, and the expected values in the tests rely
  // on that.
  int send = OK;
  std::vector<int> statuses;  // one per header block
  int headers = OK;           // the last header read's result
  std::string body;
  int body_end = OK;  // 0 at a clean end, else the error
  bool reusable = false;
  std::string left_over;  // read-buffer bytes kept for the next response
};

// Drives a whole exchange, completing each pending socket operation.
class Exchange {
 public:
  // Passing a read buffer lets two exchanges follow each other on one connection and share its
  // leftover bytes; without one, a fresh buffer is made.
  Exchange(ScriptedSocket* socket, std::string url, std::string method = "GET",
           UploadDataStream* upload = nullptr, bool reused = false,
           NetBufferRef<ResizableNetBuffer> read_buf = nullptr)
      : socket_(socket),
        read_buf_(read_buf ? read_buf : ResizableNetBuffer::Create()),
        parser_(socket, reused, url::CanonicalURL(url), std::move(method),
                upload, read_buf_.get(), SourcedNetLog()) {}

  HttpStreamParser& parser() { return parser_; }
  ResizableNetBuffer* read_buf() { return read_buf_.get(); }
  HttpResponseInfo& response() { return response_; }

  Outcome Run(int body_read_size = 4096,
              const HttpRequestHeaders& headers = HttpRequestHeaders()) {
    // The temporary buffer lives until the end of this full expression, so it covers the whole
    // exchange.
    return RunInto(SizedNetBuffer::Create(body_read_size).get(), headers);
  }

  // Reads the body into `buf`, asking for its whole size each time.
  Outcome RunInto(NetBuffer* buf,
                  const HttpRequestHeaders& headers = HttpRequestHeaders()) {
    const int body_read_size = buf->size();
    Outcome outcome;
    outcome.send = Wait(parser_.SendRequest("GET / HTTP/1.1\r\n", headers,
                                            TrafficAnnotation(), &response_,
                                            Callback()));
    if (outcome.send != OK) return outcome;
    for (;;) {
      outcome.headers = Wait(parser_.ReadResponseHeaders(Callback()));
      // ERR_CONNECTION_CLOSED is not final here, because on plain HTTP a close inside the header
      // block can still deliver the headers that came. The next check tells the two outcomes
      // apart.
      if (outcome.headers != OK && outcome.headers != ERR_CONNECTION_CLOSED) {
        return outcome;
      }
      if (!response_.headers) return outcome;
      const int code = response_.headers->response_code();
      outcome.statuses.push_back(code);
      // An informational block such as 100 or 103 goes round again for the next one. If the
      // connection closed during it, nothing more can follow, so the loop ends even on a 1xx.
      if (code / 100 != 1 || outcome.headers != OK) break;
      // Without this, a close before the next block would find the old 1xx headers and record that
      // status a second time.
      response_.headers = nullptr;
    }
    // The bound turns a parser that never reports an end into a failed comparison instead of a
    // hang.
    for (int reads = 0; reads < 1000000; ++reads) {
      int rv = Wait(parser_.ReadResponseBody(buf, body_read_size,
                                             Callback()));
      // 0 ends the body and a negative value is an error. The buffer must not be empty, since a
      // read of length 0 also answers 0 and would look like the end.
      if (rv <= 0) {
        outcome.body_end = rv;
        break;
      }
      outcome.body.append(buf->data(), static_cast<size_t>(rv));
    }
    outcome.reusable = parser_.CanReuseConnection();
    // The bytes before the offset are those the parser kept for a following response. They are
    // copied out because the span points into a buffer that the next exchange may change.
    auto kept = read_buf_->SpanBeforeOffset();
    outcome.left_over.assign(reinterpret_cast<const char*>(kept.data()),
                             kept.size());
    return outcome;
  }

 private:
  // Clears the flag as the callback is built, which is before the parser call it is passed to, so
  // Wait cannot pick up the result of an earlier operation. There is one flag and one result, so
  // only one operation may be outstanding.
  NetCompletionCallback Callback() {
    have_result_ = false;
    return base::BindSingleUse(
        [](Exchange* self, int result) {
          self->result_ = result;
          self->have_result_ = true;
        },
        this);
  }

  // A synchronous result passes straight through. For a pending one, socket operations are
  // completed until the callback has run, which can take several, as one header read may need many
  // socket reads. If the socket has nothing to complete, the test fails here instead of looping
  // forever.
  int Wait(int rv) {
    while (rv == ERR_IO_PENDING && !have_result_) {
      if (!socket_->CompletePending()) {
        ADD_FAILURE() << "pending with nothing scripted";
        return ERR_UNEXPECTED;
      }
    }
    return rv == ERR_IO_PENDING ? result_ : rv;
  }

  ScriptedSocket* socket_;
  // Declared before the parser, as is the response, so that both exist when the parser is built
  // with them and are still there when it is destroyed.
  NetBufferRef<ResizableNetBuffer> read_buf_;
  HttpResponseInfo response_;
  HttpStreamParser parser_;
  int result_ = 0;
  bool have_result_ = false;
};

struct SplitCase {
  const char* name;
  const char* url;
  const char* method;
  std::string response;
  Outcome expected;
};

// Every response split at every byte into two reads, synchronous and
// asynchronous, then closed: the outcome never depends on the split.
TEST(HttpStreamParserTest, EverySplitGivesTheSameOutcome) {
  const std::string chunked_body = "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  // The expected values follow the field order of Outcome: send, statuses, headers, body,
  // body_end, reusable, left_over. Up to four junk bytes before the status line are skipped; with
  // five, the whole input becomes an HTTP/0.9 body under a made-up 200. On port 8000 such plain
  // bytes are refused, but input starting with ICY is still taken as a body. Bodies that run to
  // the close are never reusable.
  const std::vector<SplitCase> cases = {
      {"100 then 200 in one read", "http://h/", "GET",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
       "Content-Length: 3\r\n\r\nabc",
       {OK, {100, 200}, OK, "abc", 0, true, ""}},
      {"four junk bytes", "http://h/", "GET",
       "junkHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi",
       {OK, {200}, OK, "hi", 0, true, ""}},
      {"five junk bytes: HTTP/0.9", "http://h/", "GET",
       "junk!HTTP/1.1 200 OK\r\n\r\n",
       {OK, {200}, OK, "junk!HTTP/1.1 200 OK\r\n\r\n", 0, false, ""}},
      {"HTTP/0.9 on the default port", "http://h/", "GET",
       "plain body bytes",
       {OK, {200}, OK, "plain body bytes", 0, false, ""}},
      {"icy on another port", "http://h:8000/", "GET",
       "ICY 200 OK\r\n\r\nmusic",
       {OK, {200}, OK, "ICY 200 OK\r\n\r\nmusic", 0, false, ""}},
      {"HTTP/0.9 on another port", "http://h:8000/", "GET",
       "plain body bytes",
       {OK, {}, ERR_INVALID_HTTP_RESPONSE, "", OK, false, ""}},
      {"equal duplicate lengths", "http://h/", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok",
       {OK, {200}, OK, "ok", 0, true, ""}},
      {"differing duplicate lengths", "http://h/", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok",
       {OK, {}, ERR_RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH, "", OK, false,
        ""}},
      {"chunked wins over differing lengths", "http://h/", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" + chunked_body,
       {OK, {200}, OK, "hello world", 0, true, ""}},
      {"differing locations", "http://h/", "GET",
       "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n\r\n",
       {OK, {}, ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION, "", OK, false, ""}},
      {"HEAD with a length", "http://h/", "HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n",
       {OK, {200}, OK, "", 0, true, ""}},
      {"body to close", "http://h/", "GET",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
       {OK, {200}, OK, "all of it", 0, false, ""}},
      {"close before the length", "http://h/", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       {OK, {200}, OK, "short", ERR_CONTENT_LENGTH_MISMATCH, false, ""}},
      {"close inside a chunk", "http://h/", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       {OK, {200}, OK, "hel", ERR_INCOMPLETE_CHUNKED_ENCODING, false, ""}},
  };
  for (const SplitCase& c : cases) {
    for (bool async : {false, true}) {
      // Both ends are included: split 0 and split equal to the size each give a single read with
      // everything. The guards below skip the empty half, which would otherwise be scripted as a
      // read of no bytes. A response of n bytes is thus run n + 1 times in each mode.
      for (size_t split = 0; split <= c.response.size(); ++split) {
        SCOPED_TRACE(testing::Message() << c.name << ", split " << split
                                        << (async ? ", async" : ""));
        ScriptedSocket socket;
        if (split > 0) socket.reads.push_back(Data(c.response.substr(0, split), async));
        if (split < c.response.size()) {
          socket.reads.push_back(Data(c.response.substr(split), async));
        }
        Exchange exchange(&socket, c.url, c.method);
        const Outcome got = exchange.Run();
        EXPECT_EQ(c.expected.send, got.send);
        EXPECT_EQ(c.expected.statuses, got.statuses);
        EXPECT_EQ(c.expected.headers, got.headers);
        EXPECT_EQ(c.expected.body, got.body);
        EXPECT_EQ(c.expected.body_end, got.body_end);
        EXPECT_EQ(c.expected.reusable, got.reusable);
        EXPECT_EQ(c.expected.left_over, got.left_over);
      }
    }
  }
}

// Uses empty callbacks throughout, so each call has to finish synchronously from what is scripted
// or buffered.
TEST(HttpStreamParserTest, InformationalBlockThenFinalWithoutAnotherRead) {
  ScriptedSocket socket;
  socket.reads.push_back(Data(
      "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  Exchange exchange(&socket, "http://h/");
  HttpResponseInfo& response = exchange.response();
  ASSERT_EQ(OK, exchange.parser().SendRequest(
                    "GET / HTTP/1.1\r\n", HttpRequestHeaders(),
                    TrafficAnnotation(), &response, NetCompletionCallback()));
  ASSERT_EQ(OK, exchange.parser().ReadResponseHeaders(NetCompletionCallback()));
  EXPECT_EQ(103, response.headers->response_code());
  // The time is noted when the 103 block is parsed, so it is already set before the final response
  // is read.
  EXPECT_FALSE(exchange.parser().first_early_hints_time().IsNull());
  // The script is used up: the 200 must come from the buffer.
  EXPECT_TRUE(socket.reads.empty());
  ASSERT_EQ(OK, exchange.parser().ReadResponseHeaders(NetCompletionCallback()));
  EXPECT_EQ(200, response.headers->response_code());
  EXPECT_EQ(kConnectionProtocolHttp11, response.connection_info);
  // With Content-Length 0 the body counts as complete straight after the headers, without a body
  // read.
  EXPECT_TRUE(exchange.parser().IsResponseBodyComplete());
}

// Over https a close inside the header block is an error, both in the middle of the status line
// and inside a later header. The plain HTTP counterpart further down keeps the partial block
// instead.
TEST(HttpStreamParserTest, SecureSchemeCloseInsideHeadersIsTruncated) {
  for (const char* bytes : {"HTTP/1", "HTTP/1.1 200 OK\r\nA: b"}) {
    SCOPED_TRACE(bytes);
    ScriptedSocket socket;
    socket.reads.push_back(Data(bytes));
    Exchange exchange(&socket, "https://h/");
    EXPECT_EQ(ERR_RESPONSE_HEADERS_TRUNCATED, exchange.Run().headers);
  }
}

// No reads are scripted, so the parser meets a close before the first byte. On a reused connection
// that usually means the server dropped it while idle, and the plain ERR_CONNECTION_CLOSED lets a
// caller tell this from a fresh connection that answered nothing.
TEST(HttpStreamParserTest, EmptyResponseDependsOnReuse) {
  for (bool reused : {false, true}) {
    ScriptedSocket socket;
    Exchange exchange(&socket, "http://h/", "GET", nullptr, reused);
    EXPECT_EQ(reused ? ERR_CONNECTION_CLOSED : ERR_EMPTY_RESPONSE,
              exchange.Run().headers);
  }
}

// The peer address is needed before the first write, so its failure becomes the result of
// SendRequest and the socket sees no bytes.
TEST(HttpStreamParserTest, PeerAddressFailureSendsNothing) {
  ScriptedSocket socket;
  socket.peer_error = ERR_SOCKET_NOT_CONNECTED;
  Exchange exchange(&socket, "http://h/");
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, exchange.Run().send);
  EXPECT_TRUE(socket.writes.empty());
}

TEST(HttpStreamParserTest, TruncationSwitchDecidesExtraBytes) {
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0123456789";
  for (bool truncate : {true, false}) {
    for (bool with_headers : {true, false}) {
      SCOPED_TRACE(testing::Message() << "truncate " << truncate
                                      << ", body with headers " << with_headers);
      ScriptedSocket socket;
      if (with_headers) {
        socket.reads.push_back(Data(response));
      } else {
        // The last 10 bytes are the digits, so this read carries just the headers and the next one
        // the whole over-long body.
        socket.reads.push_back(Data(response.substr(0, response.size() - 10)));
        socket.reads.push_back(Data("0123456789"));
      }
      Exchange exchange(&socket, "http://h/");
      exchange.parser().SetTruncateToContentLengthForTesting(truncate);
      const Outcome got = exchange.Run();
      // The caller gets 5 of the 10 bytes in all four runs. The switch only decides whether the
      // other 5 are dropped or stay in the read buffer.
      EXPECT_EQ("01234", got.body);
      EXPECT_EQ(0, got.body_end);
      EXPECT_FALSE(got.reusable);  // discarded, or unexplained bytes after it
      EXPECT_EQ(truncate ? "" : "56789", got.left_over);
    }
  }
}

// Bytes that arrived with the end of a body wait in the connection's read
// buffer, and the next parser over it starts from them without a read.
TEST(HttpStreamParserTest, BytesCarriedOverStartTheNextResponse) {
  const std::string next = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nB";
  // The sized body needs truncation off, or the next response would be discarded as extra bytes.
  // The chunked body marks its own end, so what follows it is kept even with truncation on.
  const struct {
    const char* name;
    std::string first;
    bool truncate;
  } cases[] = {
      {"after a sized body, truncation off",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA", false},
      {"after a chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "1\r\nA\r\n0\r\n\r\n",
       true},
  };
  for (const auto& c : cases) {
    for (bool with_headers : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << ", one read " << with_headers);
      ScriptedSocket socket;
      if (with_headers) {
        socket.reads.push_back(Data(c.first + next));
      } else {
        // The body's end and the next response come in a later read.
        const size_t headers_end = c.first.find("\r\n\r\n") + 4;
        socket.reads.push_back(Data(c.first.substr(0, headers_end)));
        socket.reads.push_back(Data(c.first.substr(headers_end) + next));
      }
      // Stands for the connection's buffer and outlives both exchanges. The inner scope destroys
      // the first parser before the second is built over the same buffer.
      auto read_buf = ResizableNetBuffer::Create();
      {
        Exchange first(&socket, "http://h/", "GET", nullptr, false, read_buf);
        first.parser().SetTruncateToContentLengthForTesting(c.truncate);
        const Outcome got = first.Run();
        EXPECT_EQ("A", got.body);
        EXPECT_EQ(next, got.left_over);
      }
      // With the script used up, the second response can come only from the buffered bytes.
      EXPECT_TRUE(socket.reads.empty());
      Exchange second(&socket, "http://h/", "GET", nullptr, true, read_buf);
      const Outcome got = second.Run();
      EXPECT_EQ(std::vector<int>{200}, got.statuses);
      EXPECT_EQ("B", got.body);
      EXPECT_TRUE(got.reusable);
      // The second exchange used every carried byte, so nothing is left to be mistaken for a third
      // response.
      EXPECT_EQ(0, read_buf->offset());
    }
  }
}

TEST(HttpStreamParserTest, SmallBodiesShareTheHeaderWrite) {
  const std::string body(1000, 'b');
  // Chosen to fall on either side of the merge limit: 300 + 1,000 = 1,300 bytes go out in one
  // write, while 500 + 1,000 = 1,500 take two. The bytes on the wire have the same layout in both
  // cases.
  for (size_t header_bytes : {300u, 500u}) {
    SCOPED_TRACE(header_bytes);
    ScriptedSocket socket;
    socket.reads.push_back(Data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    auto upload = BytesUpload(body);
    HttpRequestHeaders headers;
    // Request line (16) + "X: " + value + CRLF + final CRLF.
    headers.Put("X", std::string(header_bytes - 16 - 3 - 2 - 2, 'v'));
    Exchange exchange(&socket, "http://h/", "POST", upload.get());
    EXPECT_EQ(OK, exchange.Run(4096, headers).send);
    const std::string written = socket.Written();
    ASSERT_EQ(header_bytes + body.size(), written.size());
    EXPECT_EQ(body, written.substr(header_bytes));
    EXPECT_EQ(header_bytes == 300u ? 1u : 2u, socket.writes.size());
  }
}

TEST(HttpStreamParserTest, ChunkedUploadGoesOutInBoundedChunks) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>('a' + i % 26);
  ChunkedTestUpload upload(data);
  ASSERT_EQ(OK, upload.Init(NetCompletionCallback(), SourcedNetLog()));
  ScriptedSocket socket;
  socket.max_write = 1000;  // short writes are finished off
  socket.reads.push_back(Data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  Exchange exchange(&socket, "http://h/", "POST", &upload);
  EXPECT_EQ(OK, exchange.Run().send);
  const std::string written = socket.Written();
  const size_t body_start = written.find("\r\n\r\n") + 4;
  // The framing adds 20 bytes: 6 for "3FF4" and its CRLF, 2 after the first chunk, 5 for "E2C" and
  // its CRLF, 2 after the second chunk, and 5 for the closing zero chunk.
  ASSERT_EQ(20000u + 6 + 2 + 5 + 2 + 5, written.size() - body_start);
  // Hex 3FF4 is 16,372, which is 16,384 less the 12 bytes of room that EncodeChunk wants beyond
  // its payload. The rest is 20,000 - 16,372 = 3,628, or hex E2C.
  const std::string expected = "3FF4\r\n" + data.substr(0, 16372) + "\r\n" +
                               "E2C\r\n" + data.substr(16372) + "\r\n" +
                               "0\r\n\r\n";
  EXPECT_EQ(expected, written.substr(body_start));
}

// The output must have room for the payload plus 12 bytes, however short the size line turns out.
// "abc" needs 15 bytes although just 8 are written, so 14 is refused. An empty payload gives the
// 5-byte closing chunk.
TEST(HttpStreamParserTest, EncodeChunk) {
  char out[32];
  EXPECT_EQ(8, HttpStreamParser::EncodeChunk("abc", std::span<char>(out, 15)));
  EXPECT_EQ("3\r\nabc\r\n", std::string(out, 8));
  EXPECT_EQ(5, HttpStreamParser::EncodeChunk("", std::span<char>(out, 12)));
  EXPECT_EQ("0\r\n\r\n", std::string(out, 5));
  EXPECT_EQ(ERR_INVALID_ARGUMENT,
            HttpStreamParser::EncodeChunk("abc", std::span<char>(out, 14)));
}

TEST(HttpStreamParserTest, ResetWhileSendingBodyKeepsOnlyErrorPages) {
  const std::string body(5000, 'x');  // too large to merge
  const struct {
    const char* status_line;
    int headers;
    int status;
  } cases[] = {
      {"HTTP/1.1 413 Too Large", OK, 413},
      {"HTTP/1.1 200 OK", ERR_CONNECTION_RESET, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    auto upload = BytesUpload(body);
    ScriptedSocket socket;
    // The first result is large enough to accept the whole header write. The body then gets 100 of
    // its 5,000 bytes out before the reset.
    socket.write_results.push_back(Data(std::string(1 << 20, ' ')));
    socket.write_results.push_back(Data(std::string(100, ' ')));
    socket.write_results.push_back(Error(ERR_CONNECTION_RESET));
    socket.reads.push_back(
        Data(std::string(c.status_line) + "\r\nContent-Length: 0\r\n\r\n"));
    Exchange exchange(&socket, "http://h/", "POST", upload.get());
    const Outcome got = exchange.Run();
    // The reset is held back here, because the server may have answered before it closed. The
    // header read then decides what the caller sees.
    EXPECT_EQ(OK, got.send);
    EXPECT_EQ(c.headers, got.headers);
    if (c.status) {
      EXPECT_EQ(std::vector<int>{c.status}, got.statuses);
    } else {
      // A 200 to a half-sent body does not count as an answer, so the held-back reset is returned
      // and the parsed headers are removed from the response.
      EXPECT_TRUE(got.statuses.empty());
      EXPECT_FALSE(exchange.response().headers);
    }
  }
}

TEST(HttpStreamParserTest, HeaderLimitOneBytePerRead) {
  // A blank line ending at byte 262,143 is found; 262,144 bytes without one
  // are too many.
  const std::string status = "HTTP/1.1 200 OK\r\nX: ";
  const size_t found_size = HttpStreamParser::kMaxHeaderBufSize - 1;
  std::string found = status + std::string(found_size - status.size() - 4, 'v') +
                      "\r\n\r\n";
  std::string too_big =
      status + std::string(HttpStreamParser::kMaxHeaderBufSize, 'v');
  const struct {
    const std::string* bytes;
    int headers;
  } cases[] = {{&found, OK}, {&too_big, ERR_RESPONSE_HEADERS_TOO_BIG}};
  for (const auto& c : cases) {
    ScriptedSocket socket;
    // Single-byte reads make the parser resume its search for the blank line after each byte,
    // including when the four bytes of the ending arrive separately.
    for (char byte : *c.bytes) socket.reads.push_back(Data(std::string(1, byte)));
    socket.reads.push_back(Data("z"));
    Exchange exchange(&socket, "http://h/");
    EXPECT_EQ(c.headers, exchange.Run().headers);
  }
}

// More than 2 MiB read past a body cannot be a next response: it is
// dropped and the connection given up, while the exchange itself succeeds.
TEST(HttpStreamParserTest, OversizedOverReadIsDropped) {
  ScriptedSocket socket;
  socket.reads.push_back(Data("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n"));
  // The 3 MiB body read below has room for all of this at once: 1 body byte and 2 MiB + 1 extra
  // bytes, one more than may be kept.
  socket.reads.push_back(
      Data("A" + std::string(HttpStreamParser::kMaxBufSize + 1, 'x')));
  Exchange exchange(&socket, "http://h/");
  // With truncation on, the extra bytes would be dropped whatever their number, and the size limit
  // would not be tested.
  exchange.parser().SetTruncateToContentLengthForTesting(false);
  const Outcome got = exchange.Run(3 * 1024 * 1024);
  EXPECT_EQ("A", got.body);
  EXPECT_EQ(0, got.body_end);
  EXPECT_FALSE(got.reusable);
  EXPECT_EQ("", got.left_over);
}

// A body read may ask for any length an int holds, up to the largest,
// when the bytes come from the socket rather than from the read buffer.
TEST(HttpStreamParserTest, BodyReadOfAnyIntLengthReachesTheSocket) {
  // The top value, 2,147,483,647, leaves no room to add even 1 to the length in an int, so
  // arithmetic on it before the socket read would overflow.
  for (const int length : {std::numeric_limits<int>::max() - 1,
                           std::numeric_limits<int>::max()}) {
    SCOPED_TRACE(length);
    // Address space only: pages are committed as the socket writes them.
    const size_t size = static_cast<size_t>(length);
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(MAP_FAILED, block);
    // The buffer only borrows the block. The exchange therefore ends first, then the buffer is
    // released, and the mapping is removed last.
    auto buf = MakeNetBuffer<BorrowedNetBuffer>(block, size);
    ScriptedSocket socket;
    socket.reads.push_back(
        Data("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"));
    // Kept apart from the headers so that the body read goes to the socket; bytes arriving with
    // the headers would be served from the read buffer.
    socket.reads.push_back(Data("hello"));
    {
      Exchange exchange(&socket, "http://h/");
      const Outcome got = exchange.RunInto(buf.get());
      EXPECT_EQ("hello", got.body);
      EXPECT_EQ(0, got.body_end);
      EXPECT_TRUE(got.reusable);
    }
    buf = nullptr;
    munmap(block, size);
  }
}

// A read with no room answers 0 and takes nothing: the buffered part of a
// close-delimited body is still there for the next read.
TEST(HttpStreamParserTest, ZeroLengthBodyReadTakesNothing) {
  ScriptedSocket socket;
  socket.reads.push_back(Data("HTTP/1.1 200 OK\r\n\r\nhello"));
  // An empty read is the peer's close, which is what ends a body without a length.
  socket.reads.push_back(Data(""));
  Exchange exchange(&socket, "http://h/");
  HttpStreamParser& parser = exchange.parser();
  ASSERT_EQ(OK, parser.SendRequest("GET / HTTP/1.1\r\n", HttpRequestHeaders(),
                                   TrafficAnnotation(), &exchange.response(),
                                   NetCompletionCallback()));
  ASSERT_EQ(OK, parser.ReadResponseHeaders(NetCompletionCallback()));
  auto buf = SizedNetBuffer::Create(16);
  EXPECT_EQ(0, parser.ReadResponseBody(buf.get(), 0, NetCompletionCallback()));
  // This tells the 0 just returned from the 0 at the end of a body: there is still data to read.
  EXPECT_FALSE(parser.IsResponseBodyComplete());
  ASSERT_EQ(5, parser.ReadResponseBody(buf.get(), 16, NetCompletionCallback()));
  EXPECT_EQ("hello", std::string(buf->data(), 5));
  EXPECT_EQ(0, parser.ReadResponseBody(buf.get(), 16, NetCompletionCallback()));
}

// Only a reset after every header byte went out is held back for the
// response; one inside the headers is the result.
TEST(HttpStreamParserTest, ResetInsideTheHeadersIsReturned) {
  ScriptedSocket socket;
  // Accepts 5 of the 18 header bytes, so the reset that follows falls inside the header block.
  socket.write_results.push_back(Data("12345"));
  socket.write_results.push_back(Error(ERR_CONNECTION_RESET));
  // A good response is waiting, so the test would notice if the parser went on to read it instead
  // of returning the reset.
  socket.reads.push_back(Data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  Exchange exchange(&socket, "http://h/");
  EXPECT_EQ(ERR_CONNECTION_RESET, exchange.Run().send);
}

// On plain HTTP a close inside the header block still delivers what came.
TEST(HttpStreamParserTest, CloseInsideHeadersOnPlainHttpKeepsThePartialBlock) {
  ScriptedSocket socket;
  socket.reads.push_back(Data("HTTP/1.1 404 Not Found\r\nA: b"));
  Exchange exchange(&socket, "http://h/");
  const Outcome got = exchange.Run();
  // The error and the headers arrive together: the caller learns of the close and can still use
  // the 404.
  EXPECT_EQ(ERR_CONNECTION_CLOSED, got.headers);
  EXPECT_EQ(std::vector<int>{404}, got.statuses);
  EXPECT_FALSE(got.reusable);
}

// A socket read that completes after the parser is gone reaches nothing.
TEST(HttpStreamParserTest, DestroyedParserIgnoresLateCompletion) {
  ScriptedSocket socket;
  socket.reads.push_back(
      Data("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true));
  // The flag and the socket live outside the inner scope, so both are still valid when the read
  // completes after the exchange is gone.
  bool ran = false;
  {
    Exchange exchange(&socket, "http://h/");
    ASSERT_EQ(OK, exchange.parser().SendRequest(
                      "GET / HTTP/1.1\r\n", HttpRequestHeaders(),
                      TrafficAnnotation(), &exchange.response(),
                      NetCompletionCallback()));
    ASSERT_EQ(ERR_IO_PENDING,
              exchange.parser().ReadResponseHeaders(base::BindSingleUse(
                  [](bool* ran, int) { *ran = true; }, &ran)));
  }
  // True shows that a read really was outstanding and has now completed, so the flag staying false
  // means the callback was dropped rather than never due.
  EXPECT_TRUE(socket.CompletePending());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace net

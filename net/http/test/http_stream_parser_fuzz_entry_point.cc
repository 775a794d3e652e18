/*
 * Turns fuzz input into HTTP/1 responses or chunked bodies and aborts the process when a reader's
 * result breaks a rule. For responses, the wire bytes are built or taken raw, cut into scripted
 * socket reads, and driven through the parser by one exchange object, whose outcome is then
 * checked against what was sent and, when a peer is given, against the peer's reading. For chunked
 * bodies, the decoder runs over the input in one block and again in cut blocks, and both runs must
 * agree with a simple one-pass reference. The choices are all drawn in sequence from one input
 * object, so moving, adding or dropping a draw changes what a saved input means.
 */
#include "net/http/test/http_stream_parser_fuzz_entry_point.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <limits>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/fuzz_input.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/http/http_chunked_decoder.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_stream_parser.h"
#include "net/http/test/node_http_parser_peer.h"
#include "net/http/test/scripted_http_socket.h"
#include "net/socket/stream_socket.h"
#include "url/canonical_url.h"

namespace net::test {
namespace {

using base::test::FuzzInput;

// Aborting is how a failed check reaches the fuzzer. Because this never returns, code after a
// check may rely on the checked condition, such as a non-null header pointer.
[[noreturn]] void Diverged(const char* what, const std::string& detail) {
  fprintf(stderr, "HTTP/1 parser fuzz: %s: %s\n", what, detail.c_str());
  abort();
}

// Both the buffer's capacity and the longest length ReadLength() can return; the two must stay
// equal, or a read could be asked to write past the buffer.
constexpr int kLargestRead = std::numeric_limits<int>::max();

// One buffer of 2^31-1 bytes, reserved once: reads of every allowed length
// land in it, and only the pages a read fills are ever touched.
NetBuffer* LargestBuffer() {
  // Each body read starts again at the front of this shared buffer, so the caller must copy the
  // bytes out before the next read.
  static const NetBufferRef<BorrowedNetBuffer> buffer = [] {
    void* block = mmap(nullptr, static_cast<size_t>(kLargestRead),
                       PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so a null test would miss it.
    if (block == MAP_FAILED) abort();
    return MakeNetBuffer<BorrowedNetBuffer>(block,
                                            static_cast<size_t>(kLargestRead));
  }();
  return buffer.get();
}

using ScriptedSocket = ScriptedHttpSocket;

// Cuts `wire` into reads at points the input picks, each at once or later.
void Script(std::string_view wire, FuzzInput& in, ScriptedSocket* socket) {
  socket->async_close = true;
  // Both ends are in the list from the start, so after sorting the adjacent pairs cover the wire
  // exactly once. With 10 bytes and picks 4 and 4 the cuts are 0, 4, 4, 10, giving reads of 4 and
  // 6 bytes.
  std::vector<size_t> cuts = {0, wire.size()};
  const int extra = in.Byte() % 8;
  for (int i = 0; i < extra; ++i) cuts.push_back(in.UpTo(wire.size()));
  std::sort(cuts.begin(), cuts.end());
  // At most 7 extra cuts make 9 points and 8 pairs, so each pair has its own bit. The bit belongs
  // to the pair's index, so a skipped empty pair still uses one up.
  const uint8_t async_bits = in.Byte();
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    // Equal cuts would script a zero-length read, which on a stream socket means the peer closed.
    // An empty wire therefore scripts no reads at all.
    if (cuts[i + 1] == cuts[i]) continue;
    socket->reads.push_back(
        Data(std::string(wire.substr(cuts[i], cuts[i + 1] - cuts[i])),
             static_cast<bool>(async_bits >> (i % 8) & 1)));
  }
}

// A body read length: the edges of the allowed range, or any length in it.
int ReadLength(FuzzInput& in) {
  static constexpr int kLengths[] = {1, 2, 3, 7, 1024, 4096, 65536,
                                     kLargestRead - 1, kLargestRead};
  // Values 0 to 8 pick an edge length from the table; the rest draw four more bytes for an
  // arbitrary length.
  const uint8_t pick = in.Byte();
  if (pick < std::size(kLengths)) return kLengths[pick];
  // The remainder is at most kLargestRead - 1, so adding 1 gives 1 to kLargestRead without
  // overflowing int.
  return 1 + static_cast<int>(in.U32() % static_cast<uint32_t>(kLargestRead));
}

// What Run() saw, stage by stage. Stages not reached keep their defaults, so after an early return
// body_end still reads OK; only complete, or the earlier codes, show that the body was never read.
struct Outcome {
  int send = OK;
  std::vector<int> statuses;
  int headers = OK;
  // Null unless Run() got past the header loop.
  std::shared_ptr<HttpResponseHeaders> final_headers;
  std::string body;
  // The result of the last body read: OK for a clean end, or a negative net error. Bytes read
  // before an error stay in body.
  int body_end = OK;
  bool complete = false;
};

// One request and its response over a scripted socket. It hides whether an operation finished at
// once or later: each parser call gets a fresh Callback(), and Wait() turns the returned code into
// the final one. The callbacks hold a raw pointer to this object, so it must outlive any pending
// operation.
class Exchange {
 public:
  Exchange(ScriptedSocket* socket, const std::string& url, std::string method,
           bool reused)
      : socket_(socket),
        read_buf_(ResizableNetBuffer::Create()),
        parser_(socket, reused, url::CanonicalURL(url), std::move(method),
                nullptr, read_buf_.get(), SourcedNetLog()) {}

  // Sends the request, reads header blocks up to the final one, then reads the body until a result
  // of zero or less. The parser calls must stay in this order, and a failed stage returns early
  // with the outcome so far.
  Outcome Run(FuzzInput& in) {
    Outcome outcome;
    outcome.send = Wait(parser_.SendRequest("GET / HTTP/1.1\r\n",
                                            HttpRequestHeaders(),
                                            TrafficAnnotation(), &response_,
                                            Callback()));
    if (outcome.send != OK) return outcome;
    // An informational (1xx) block is followed by another, so a 103 and then a 200 leave statuses
    // as {103, 200}. The limit turns an endless loop into a reported failure.
    for (int blocks = 0;; ++blocks) {
      if (blocks > 10000) Diverged("header blocks without end", "");
      outcome.headers = Wait(parser_.ReadResponseHeaders(Callback()));
      // A closed connection is let through because the parser may still have stored headers before
      // the close; the null test that follows tells the two cases apart.
      if (outcome.headers != OK && outcome.headers != ERR_CONNECTION_CLOSED)
        return outcome;
      if (!response_.headers) return outcome;
      const int code = response_.headers->response_code();
      outcome.statuses.push_back(code);
      // After a close no further block can come, so even a 1xx block is then taken as the final
      // one.
      if (code / 100 != 1 || outcome.headers != OK) break;
      // Cleared so that the null test in the next round speaks of the new block and not of the one
      // just recorded.
      response_.headers = nullptr;
    }
    outcome.final_headers = response_.headers;
    NetBuffer* buffer = LargestBuffer();
    for (int reads = 0;; ++reads) {
      if (reads > 100000) Diverged("body reads without end", "");
      const int length = ReadLength(in);
      // The input picks a new length for each read, so chunk and buffer boundaries are met with
      // small and very large requests within one response.
      const int rv =
          Wait(parser_.ReadResponseBody(buffer, length, Callback()));
      // Must come before the append below, which trusts rv as the number of valid bytes.
      if (rv > length) Diverged("a read returned more than asked", "");
      if (rv <= 0) {
        outcome.body_end = rv;
        break;
      }
      outcome.body.append(buffer->data(), static_cast<size_t>(rv));
    }
    outcome.complete = parser_.IsResponseBodyComplete();
    // The answer is not checked; the call just runs that code in whatever state the response left
    // the parser.
    static_cast<void>(parser_.CanReuseConnection());
    return outcome;
  }

 private:
  // Clearing the flag here means a result left by an earlier operation cannot satisfy the next
  // Wait(). The argument is evaluated before the parser method is entered, so the flag is down
  // before the operation begins.
  NetCompletionCallback Callback() {
    have_result_ = false;
    return base::BindSingleUse(
        [](Exchange* self, int result) {
          self->result_ = result;
          self->have_result_ = true;
        },
        this);
  }
  // Returns a synchronous result unchanged. For a pending one it completes socket operations until
  // the callback has stored a result; if the socket has nothing left to complete, the parser would
  // hang forever, and that is reported.
  int Wait(int rv) {
    while (rv == ERR_IO_PENDING && !have_result_) {
      if (!socket_->CompletePending())
        Diverged("pending with nothing left to complete", "");
    }
    return rv == ERR_IO_PENDING ? result_ : rv;
  }

  ScriptedSocket* socket_;
  // Declared before parser_ because the parser's constructor is handed this buffer's pointer and
  // members are built in declaration order. Destruction runs in reverse, so the parser goes before
  // the buffer and response_ do.
  NetBufferRef<ResizableNetBuffer> read_buf_;
  HttpResponseInfo response_;
  HttpStreamParser parser_;
  int result_ = 0;
  bool have_result_ = false;
};

// Header fields the generator may send, each at most once so that the
// parsed value is the value sent.
constexpr const char* kFieldNames[] = {"X-A",          "Server", "Cache-Control",
                                       "Content-Type", "Vary",   "X-Empty"};

// May return an empty string, either from a zero length or because all the characters drawn were
// spaces. Inner spaces stay: " a b " becomes "a b".
std::string FieldValue(FuzzInput& in) {
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/ =";
  std::string value;
  const size_t length = in.UpTo(24);
  for (size_t i = 0; i < length; ++i)
    value += kChars[in.Byte() % (sizeof(kChars) - 1)];
  // No whitespace at either end: the parser trims it.
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

// Encodes the body as chunks of 1 to 300 bytes, with the hex case and an extension chosen by the
// input. An empty body yields just the closing chunk.
std::string ChunkFraming(std::string_view body, FuzzInput& in) {
  std::string out;
  size_t at = 0;
  while (at < body.size()) {
    // The size is never zero, since a zero size line would end the body early. With 5 bytes left
    // and a draw of 2, the chunk is 3 bytes and 2 remain for the next one.
    const size_t size = 1 + in.UpTo(std::min<size_t>(body.size() - at, 300) - 1);
    char line[32];
    // Letter case shows only for sizes with a digit above 9: 171 is written "ab" or "AB".
    snprintf(line, sizeof(line), in.Byte() & 1 ? "%zx" : "%zX", size);
    out += line;
    if (in.Byte() % 4 == 0) out += ";ext=1";
    out += "\r\n";
    out += body.substr(at, size);
    out += "\r\n";
    at += size;
  }
  // The zero-size chunk, then an optional trailer line, then the empty line that ends the body;
  // the empty line is needed with or without a trailer.
  out += "0\r\n";
  if (in.Byte() % 4 == 0) out += "X-Trailer: t\r\n";
  out += "\r\n";
  return out;
}

// Builds a response that is valid by construction, so any refusal or difference is a failure. It
// keeps the expected statuses, fields and body beside the wire while writing it.
void StructuredResponse(FuzzInput& in) {
  static constexpr int kStatuses[] = {200, 204, 304, 404, 500, 206, 100, 103};
  const int status = kStatuses[in.Byte() % std::size(kStatuses)];
  const bool http10 = in.Byte() % 4 == 0;
  std::string wire;
  std::vector<int> expected_statuses;
  // A 1xx status cannot be the final answer, so it goes out as a block of its own and a 200
  // follows. Picking 103 makes expected_statuses {103, 200}.
  if (status / 100 == 1) {
    wire += "HTTP/1.1 " + std::to_string(status) + " Info\r\n\r\n";
    expected_statuses.push_back(status);
  }
  const int final_status = status / 100 == 1 ? 200 : status;
  expected_statuses.push_back(final_status);
  wire += std::string(http10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
          std::to_string(final_status) + " OK\r\n";
  std::vector<std::pair<std::string, std::string>> fields;
  const uint8_t field_bits = in.Byte();
  for (size_t i = 0; i < std::size(kFieldNames); ++i) {
    // Bit i selects name i, which lets one byte choose any subset of the six names; a table longer
    // than eight names would need more bits.
    if (!(field_bits >> i & 1)) continue;
    fields.emplace_back(kFieldNames[i], FieldValue(in));
    wire += fields.back().first + ": " + fields.back().second + "\r\n";
  }
  // These statuses have no body by definition, so no body bytes are drawn and no framing header is
  // written.
  const bool bodiless = final_status == 204 || final_status == 304;
  // 0: Content-Length, 1: chunked (HTTP/1.1 only), 2: to the close.
  int framing = in.Byte() % 3;
  // Chunked coding belongs to HTTP/1.1, so an HTTP/1.0 response falls back to a body that runs to
  // the close.
  if (http10 && framing == 1) framing = 2;
  const std::string body(in.Bytes(bodiless ? 0 : in.UpTo(2000)));
  if (!bodiless) {
    if (framing == 0) {
      wire += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      wire += body;
    } else if (framing == 1) {
      wire += "Transfer-Encoding: chunked\r\n\r\n";
      wire += ChunkFraming(body, in);
    } else {
      wire += "Connection: close\r\n\r\n";
      wire += body;
    }
  } else {
    wire += "\r\n";
  }

  ScriptedSocket socket;
  // Cuts and read lengths are drawn from what the body left of the input, so the same message can
  // be met with different reads.
  Script(wire, in, &socket);
  Exchange exchange(&socket, "http://a.test/", "GET", false);
  const Outcome outcome = exchange.Run(in);
  const std::string context = "status " + std::to_string(status) +
                              " framing " + std::to_string(framing);
  if (outcome.send != OK || outcome.headers != OK)
    Diverged("a well-formed response was refused", context);
  // This check also protects the header lookups below: without a final block the recorded statuses
  // hold no final code, so they cannot match and final_headers is never dereferenced while null.
  if (outcome.statuses != expected_statuses)
    Diverged("the header blocks differ", context);
  for (const auto& [name, value] : fields) {
    const std::optional<std::string> got =
        outcome.final_headers->GetNormalizedHeader(name);
    // A field sent with an empty value must still be found, so a missing value and an empty one
    // are not treated alike.
    if (!got || *got != value)
      Diverged("a header value differs", context + " " + name);
  }
  if (outcome.body != body)
    Diverged("the body differs", context + " sent " +
                                     std::to_string(body.size()) + " got " +
                                     std::to_string(outcome.body.size()));
  if (outcome.body_end != OK)
    Diverged("the body did not end cleanly",
             context + " " + std::to_string(outcome.body_end));
  // Only Content-Length and chunked coding mark the body's end themselves; a body that runs to the
  // close is held to body_end alone.
  if (framing != 2 && !bodiless && !outcome.complete)
    Diverged("a framed body is not complete at its end", context);
}

// Feeds arbitrary bytes, so refusal is a normal result. What is checked is that the loops end,
// that no read returns more than asked, that nothing hangs, and that the body is no longer than
// the wire.
void RawResponse(FuzzInput& in) {
  static constexpr const char* kUrls[] = {"http://a.test/", "https://a.test/",
                                          "http://a.test:8080/"};
  // One byte sets three choices. For 13, 13 % 3 is 1 and picks the https URL, bit 4 picks HEAD,
  // and bit 8 marks the connection as reused.
  const uint8_t setup = in.Byte();
  const std::string url = kUrls[setup % std::size(kUrls)];
  const std::string method = setup & 4 ? "HEAD" : "GET";
  const bool reused = setup & 8;
  const std::string wire(in.Bytes(in.UpTo(in.remaining())));
  ScriptedSocket socket;
  Script(wire, in, &socket);
  Exchange exchange(&socket, url, method, reused);
  const Outcome outcome = exchange.Run(in);
  // Framing adds bytes and never multiplies them, so a body longer than the wire means bytes were
  // repeated or invented.
  if (outcome.body.size() > wire.size())
    Diverged("more body than bytes sent", url);
}

// The decoder's rules read in one pass over all of `bytes`.
struct ChunkedResult {
  bool error = false;
  std::string payload;
  bool end = false;
  size_t after_end = 0;
};

// Reads a size line without its line end: hex digits, optional trailing spaces, and an optional
// extension from the first semicolon on. "1A ;x=y" gives 26; an empty line, a leading space or a
// sign is refused. *size is written only on success.
bool ParseChunkSize(std::string line, int64_t* size) {
  // The extension is cut before the spaces are trimmed, so spaces in front of the semicolon go as
  // well.
  const size_t semicolon = line.find(';');
  if (semicolon != std::string::npos) line.resize(semicolon);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.empty()) return false;
  uint64_t value = 0;
  for (char c : line) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    // Tested before the shift so that nothing overflows. The largest value let through is 2^59 -
    // 1; shifted by four bits with a digit of 15 added, it is exactly INT64_MAX. Leading zeros
    // cost nothing, so the limit is on the value and not on the digit count.
    if (value > (static_cast<uint64_t>(INT64_MAX) >> 4)) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) return false;
  *size = static_cast<int64_t>(value);
  return true;
}

// A state machine over the whole input: inside a chunk while remaining is above zero, then at the
// line end after it (terminator), then in trailers after the zero-size chunk (last), otherwise at
// a size line. For "3\r\nabc\r\n0\r\n\r\n" it reads size 3, takes "abc", consumes the empty line,
// reads size 0, and ends at the next empty line.
ChunkedResult ReferenceDecode(std::string_view bytes) {
  ChunkedResult result;
  int64_t remaining = 0;
  bool terminator = false, last = false;
  size_t at = 0;
  while (at < bytes.size()) {
    if (remaining > 0) {
      const size_t take =
          std::min(bytes.size() - at, static_cast<size_t>(remaining));
      result.payload.append(bytes.substr(at, take));
      at += take;
      remaining -= static_cast<int64_t>(take);
      if (remaining == 0) terminator = true;
      continue;
    }
    // Reached only if bytes follow the end, so after_end stays 0 when the body finishes exactly
    // with the input.
    if (result.end) {
      result.after_end = bytes.size() - at;
      return result;
    }
    const size_t lf = bytes.find('\n', at);
    // Running out of input is not an error: the result keeps the payload so far, with end left
    // false.
    if (lf == std::string_view::npos) return result;  // an unfinished line
    std::string line(bytes.substr(at, lf - at));
    // At most one CR is dropped, so LF and CRLF both end a line, while a second CR stays and makes
    // a size line invalid.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = lf + 1;
    // Trailer lines are passed over without looking at their form; only the empty line matters.
    if (last) {
      if (line.empty()) result.end = true;
    } else if (terminator) {
      if (!line.empty()) return result.error = true, result;
      terminator = false;
    } else {
      int64_t size;
      if (!ParseChunkSize(line, &size)) return result.error = true, result;
      if (size == 0) last = true;
      remaining = size;
    }
  }
  return result;
}

// Gives the payload's size and not its bytes, so two results can look the same here and still
// differ in content.
std::string DescribeChunked(const ChunkedResult& r) {
  return std::string(r.error ? "error" : "ok") + " payload " +
         std::to_string(r.payload.size()) + " end " +
         (r.end ? "yes" : "no") + " after " + std::to_string(r.after_end);
}

// Runs the decoder over consecutive blocks and joins their payloads. The cuts must be sorted,
// start at 0 and end at bytes.size(). Equal cuts are kept on purpose here, so the decoder also
// meets empty blocks.
ChunkedResult DecodeInBlocks(std::string_view bytes,
                             const std::vector<size_t>& cuts) {
  ChunkedResult result;
  ChunkedBodyDecoder decoder;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    // A private copy, because the decoder works in place: it takes a writable span and leaves the
    // payload at the front of the block, with its length as the result.
    std::string block(bytes.substr(cuts[i], cuts[i + 1] - cuts[i]));
    const int rv = decoder.Decode(std::span<char>(block.data(), block.size()));
    if (rv < 0) {
      // Bad input has a single permitted error code; any other negative result is itself a
      // failure.
      if (rv != ERR_INVALID_CHUNKED_ENCODING)
        Diverged("an unexpected decoder error", std::to_string(rv));
      result.error = true;
      return result;
    }
    if (static_cast<size_t>(rv) > block.size())
      Diverged("more payload than bytes", "");
    result.payload.append(block.data(), static_cast<size_t>(rv));
  }
  result.end = decoder.end_reached();
  result.after_end = static_cast<size_t>(decoder.bytes_after_end());
  return result;
}

bool Same(const ChunkedResult& a, const ChunkedResult& b) {
  // After an error only the verdict is compared, because the payload kept depends on the cuts. For
  // "1\r\na\r\nz\r\n" the reference holds "a" when it fails, while a decoder given one block
  // returns just the error.
  if (a.error || b.error) return a.error == b.error;
  return a.payload == b.payload && a.end == b.end &&
         a.after_end == b.after_end;
}

// A response for the peer comparison: built from the input in the common
// grammar of HTTP/1.1, with the forms where parsers are allowed to differ
// used only when the input asks and recorded, so a difference can be
// traced to one.
enum ResponseForm : unsigned {
  kJunkBeforeStatus = 1u << 0,   // up to 4 bytes before "HTTP/"
  kOtherVersion = 1u << 1,       // "http/" in lower case, or not 1.0 or 1.1
  kOddStatus = 1u << 2,          // a status code not of three digits
  kStatusSpaces = 1u << 3,       // no reason, or spaces around it
  kBareLf = 1u << 4,             // header lines ended by LF alone
  kFoldedLine = 1u << 5,         // a line continued on the next (obs-fold)
  kMalformedLine = 1u << 6,      // no colon, or a name not a token
  kSpaceBeforeColon = 1u << 7,   // "Name : value"
  kControlInValue = 1u << 8,     // a control byte but tab, CR, LF, NUL
  kObsTextInValue = 1u << 9,     // a byte of 0x80 or above in a value
  kChunkSizeSpaces = 1u << 10,   // spaces after a chunk size
  kDoubleLength = 1u << 11,      // two Content-Length values that differ
  kLengthAndChunked = 1u << 12,  // Content-Length beside chunked coding
  kBareLfInChunks = 1u << 13,    // chunk lines ended by LF alone
  kChunkedOnHttp10 = 1u << 14,   // chunked coding in an HTTP/1.0 response
  kBreakInValue = 1u << 15,      // a CR, LF or NUL inside a value
};

// A generated response together with what a reader should get from it. The builder must update
// both sides for each line it writes.
struct PeerCase {
  std::string wire;
  unsigned forms = 0;
  // What was sent, as a reader should see it when no form was used.
  HttpVersion version = 0;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
};

// Strips spaces and tabs from both ends only; other control bytes at the ends stay, and a value of
// nothing but blanks becomes empty.
std::string TrimLws(std::string text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.erase(0, 1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

// Of sixteen picks, four give an unusual version, two give 1.0 and ten give 1.1. BuildPeerCase()
// compares the returned text with "HTTP/1.0", so that spelling matters.
std::string ChooseVersion(FuzzInput& in, unsigned* forms) {
  switch (in.Byte() % 16) {
    case 0:
      *forms |= kOtherVersion;
      return "http/1.1";
    case 1:
      *forms |= kOtherVersion;
      return "HTTP/1.2";
    case 2:
      *forms |= kOtherVersion;
      return "HTTP/2.0";
    case 3:
      *forms |= kOtherVersion;
      return "HTTP/0.9";
    case 4:
    case 5:
      return "HTTP/1.0";
    default:
      return "HTTP/1.1";
  }
}

// Returns the part of the status line after the version and its space, without a line end, and
// records the expected code and reason in the case.
std::string ChooseStatusLine(FuzzInput& in, PeerCase* c) {
  unsigned* forms = &c->forms;
  static constexpr int kCodes[] = {200, 201, 204, 301, 304, 404, 418, 500, 599};
  std::string status = std::to_string(kCodes[in.Byte() % std::size(kCodes)]);
  switch (in.Byte() % 12) {
    case 0:
      *forms |= kOddStatus;
      status = "20";
      break;
    case 1:
      *forms |= kOddStatus;
      status = "0200";
      break;
    case 2:
      *forms |= kOddStatus;
      status = "2000";
      break;
    default:
      break;
  }
  static constexpr const char* kReasons[] = {"OK", "Not Found", "x",
                                             "I'm a teapot"};
  std::string reason = kReasons[in.Byte() % std::size(kReasons)];
  // The expected code is the number that was sent, digits and all: "0200" is expected as 200 and
  // "20" as 20.
  c->status = atoi(status.c_str());
  // Recorded even where the switch below leaves the reason out. That does no harm, because
  // kStatusSpaces makes CompareWithSent() skip the case.
  c->reason = reason;
  switch (in.Byte() % 10) {
    case 0:
      *forms |= kStatusSpaces;
      return status;
    case 1:
      *forms |= kStatusSpaces;
      return status + " ";
    case 2:
      *forms |= kStatusSpaces;
      return "  " + status + "  " + reason + "  ";
    default:
      return status + " " + reason;
  }
}

// Three picks in four give a familiar name; the others give a token of 1 to 9 characters. Neither
// source can spell Content-Length or Transfer-Encoding, so the body's framing comes only from the
// builder.
std::string PeerFieldName(FuzzInput& in) {
  static constexpr const char* kNames[] = {
      "X-A",  "Server",     "Cache-Control",
      "Vary", "set-cookie", "X-Long-Name-With-Dashes",
      "a",    "Date"};
  static constexpr char kTokenChars[] = "!#$%&'*+-.^_`|~0123456789abcXYZ";
  if (in.Byte() % 4) return kNames[in.Byte() % std::size(kNames)];
  std::string name;
  const size_t length = 1 + in.UpTo(8);
  for (size_t i = 0; i < length; ++i)
    name += kTokenChars[in.Byte() % (sizeof(kTokenChars) - 1)];
  return name;
}

// Mostly draws from a plain alphabet; the two top byte values, 0xff and 0xfe, switch to a control
// byte or a byte with the high bit set, and record the form. Untrimmed, since the blanks at its
// ends belong on the wire.
std::string PeerFieldValue(FuzzInput& in, unsigned* forms) {
  static constexpr char kChars[] = "abcXYZ019 ,;=\"/\t()<>@[]{}?";
  std::string value;
  const size_t length = in.UpTo(20);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t pick = in.Byte();
    if (pick == 0xff) {
      const char control = static_cast<char>(in.Byte() % 0x20);
      const bool breaks = control == '\r' || control == '\n' || control == 0;
      *forms |= breaks ? kBreakInValue : kControlInValue;
      value += control;
    } else if (pick == 0xfe) {
      *forms |= kObsTextInValue;
      // Setting the top bit keeps the result within 0x80 to 0xff: a drawn 0x41 becomes 0xc1.
      value += static_cast<char>(0x80 | in.Byte());
    } else {
      value += kChars[pick % (sizeof(kChars) - 1)];
    }
  }
  return value;
}

// Writes the status line, up to six fields and a body, noting in forms each unusual form as it is
// used. A form written but not noted would be reported as a false difference, and one noted
// needlessly would weaken the checks.
PeerCase BuildPeerCase(FuzzInput& in) {
  PeerCase c;
  const uint8_t shape = in.Byte();
  if (shape % 16 == 0) {
    c.forms |= kJunkBeforeStatus;
    c.wire += std::string(1 + in.UpTo(3), 'j');
  }
  // Junk, bare LF in header lines and bare LF in chunk lines hang on different values of the same
  // remainder, so one case has at most one of them.
  const bool bare_lf = shape % 16 == 1;
  if (bare_lf) c.forms |= kBareLf;
  const std::string eol = bare_lf ? "\n" : "\r\n";
  const std::string version = ChooseVersion(in, &c.forms);
  // Odd versions also get 1.1 here, but kOtherVersion keeps CompareWithSent() from looking at it.
  c.version =
      version == "HTTP/1.0" ? MakeHttpVersion(1, 0) : MakeHttpVersion(1, 1);
  c.wire += version + " " + ChooseStatusLine(in, &c) + eol;
  const size_t fields = in.UpTo(6);
  for (size_t i = 0; i < fields; ++i) {
    const uint8_t form = in.Byte();
    std::string name = PeerFieldName(in);
    std::string value = PeerFieldValue(in, &c.forms);
    // Lines that a reader may join or skip use continue and so add no expected field; those that
    // must come out as sent use break and reach the code after the switch.
    switch (form % 24) {
      case 0:
        c.forms |= kFoldedLine;
        // Bit 32 picks the indent of the continued line. A form of 48 is 0 modulo 24 and has that
        // bit set, so it folds with a tab; a form of 0 folds with two spaces.
        c.wire += name + ": " + value + eol + (form & 32 ? "\t" : "  ") +
                  "more" + eol;
        continue;
      case 1:
        c.forms |= kMalformedLine;
        // Neither the names nor the value alphabet contains a colon, so this line truly has none.
        c.wire += name + value + eol;
        continue;
      case 2:
        c.forms |= kMalformedLine;
        c.wire += name + "@x: " + value + eol;
        continue;
      case 3:
        c.forms |= kSpaceBeforeColon;
        c.wire += name + " : " + value + eol;
        break;
      case 4:
        // Leaving out the space after the colon is ordinary grammar, so no form is recorded.
        c.wire += name + ":" + value + eol;
        break;
      default:
        c.wire += name + ": " + value + eol;
    }
    c.fields.emplace_back(name, TrimLws(value));
  }
  const std::string body(in.Bytes(in.UpTo(300)));
  const std::string chunk_eol = shape % 16 == 2 ? "\n" : "\r\n";
  switch (in.Byte() % 8) {
    case 0:
    case 1:
    case 2: {
      if (in.Byte() % 16 == 0) {
        c.forms |= kDoubleLength;
        // One more than the true length, so the two values always conflict. kDoubleLength is
        // missing from kVerdictMayDiffer, so both parsers must reach the same verdict.
        c.wire += "Content-Length: " + std::to_string(body.size() + 1) + eol;
      }
      c.wire +=
          "Content-Length: " + std::to_string(body.size()) + eol + eol + body;
      c.fields.emplace_back("Content-Length", std::to_string(body.size()));
      c.body = body;
      break;
    }
    case 3:
      c.wire += "Content-Length: 0" + eol + eol;
      c.fields.emplace_back("Content-Length", "0");
      break;
    default: {
      if (chunk_eol == "\n") c.forms |= kBareLfInChunks;
      if (version == "HTTP/1.0") c.forms |= kChunkedOnHttp10;
      if (in.Byte() % 16 == 0) {
        c.forms |= kLengthAndChunked;
        // Kept out of c.fields; the form recorded above already stops the comparison with what was
        // sent.
        c.wire += "Content-Length: 5" + eol;
      }
      c.wire += "Transfer-Encoding: chunked" + eol + eol;
      c.fields.emplace_back("Transfer-Encoding", "chunked");
      c.body = body;
      size_t at = 0;
      while (at < body.size()) {
        const size_t size =
            1 + in.UpTo(std::min<size_t>(body.size() - at, 100) - 1);
        char line[32];
        snprintf(line, sizeof(line), in.Byte() & 1 ? "%zx" : "%zX", size);
        c.wire += line;
        const uint8_t extra = in.Byte();
        if (extra % 8 == 0) {
          c.forms |= kChunkSizeSpaces;
          c.wire += "  ";
        }
        // An extension is part of the common grammar, so unlike the spaces it sets no form.
        if (extra % 8 == 1) c.wire += ";name=value";
        c.wire += chunk_eol + body.substr(at, size) + chunk_eol;
        at += size;
      }
      c.wire += "0" + chunk_eol;
      // Not added to c.fields, so a trailer that turned up among the header lines would show as a
      // difference.
      if (in.Byte() % 4 == 0) c.wire += "Trailer-Field: t" + chunk_eol;
      c.wire += chunk_eol;
    }
  }
  // A 204 or 304 ends at its header block whatever the framing fields say, so the reader must
  // report an empty body even though the bytes are still on the wire.
  if (c.status == 204 || c.status == 205 || c.status == 304) c.body.clear();
  return c;
}

// The backslash is escaped too, so a sent backslash cannot be mistaken for the start of an escape.
// Reading the bytes as unsigned keeps 0xff at two hex digits.
std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// The forms where one parser takes what the other refuses. Ours is meant to
// be tolerant: it reads any "http/" version (clamped to 1.0 or 1.1), any
// run of status digits and spaces around it, up to 4 bytes before the
// status line, lines ended by a bare CR or LF, folded lines (joined), a
// space before the colon (dropped), any byte but CR, LF and NUL in a value,
// spaces after a chunk size and a bare LF after chunk lines, and lets
// chunked coding win over Content-Length; it skips a malformed line and
// reads an HTTP/1.0 body as running to the close. Node refuses every one.
constexpr unsigned kVerdictMayDiffer =
    kOtherVersion | kChunkSizeSpaces | kOddStatus | kMalformedLine |
    kFoldedLine | kBareLfInChunks | kJunkBeforeStatus | kBareLf |
    kControlInValue | kChunkedOnHttp10 | kStatusSpaces | kSpaceBeforeColon |
    kLengthAndChunked | kBreakInValue;
// The forms after which the two, both accepting, may read the status line
// or the header lines differently (a clamped version, a skipped or joined
// line, trimmed spaces around the status).
constexpr unsigned kFieldsMayDiffer = kOtherVersion | kMalformedLine |
                                      kFoldedLine | kStatusSpaces |
                                      kBreakInValue;

// Copies the lines in the order NextLine() gives them, so comparing two lists also checks order,
// repeats and the case of names.
std::vector<std::pair<std::string, std::string>> HeaderLines(
    const HttpResponseHeaders& headers) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t position = 0;
  std::string_view name, value;
  while (headers.NextLine(&position, &name, &value))
    fields.emplace_back(std::string(name), std::string(value));
  return fields;
}

std::string Describe(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields)
    out += " [" + Printable(name) + ": " + Printable(value) + "]";
  return out;
}

// The forms our parser reads as if the common grammar had been used: junk
// before the status line, bare LF line ends, spaces before a colon or after
// a chunk size, and any byte but space and tab at a value's ends.
constexpr unsigned kReadAsSent =
    kJunkBeforeStatus | kBareLf | kSpaceBeforeColon | kControlInValue |
    kObsTextInValue | kChunkSizeSpaces | kBareLfInChunks;

// A response in the common grammar, or in forms ours reads alike, must
// come out as it was sent.
void CompareWithSent(const PeerCase& c, const Outcome& ours) {
  // Any form outside the mask ends the check. With kBareLf and kOddStatus forms is 20; masking out
  // kBareLf leaves 4, so the case is skipped.
  if (c.forms & ~kReadAsSent) return;
  const std::string context = "wire \"" + Printable(c.wire) + "\"";
  // The builder gives each response a length or chunked coding, never a body that runs to the
  // close, so complete can be demanded here.
  if (ours.send != OK || ours.headers != OK || ours.body_end != OK ||
      !ours.complete) {
    Diverged("a response in the common grammar was refused",
             context + " " + std::to_string(ours.headers) + "/" +
                 std::to_string(ours.body_end));
  }
  // Cannot be null: Run() sets complete only after it has stored final_headers, and the check
  // above required complete.
  const HttpResponseHeaders& headers = *ours.final_headers;
  if (headers.response_code() != c.status || headers.version() != c.version ||
      headers.StatusText() != c.reason) {
    Diverged("the status line differs from the one sent", context);
  }
  const auto fields = HeaderLines(headers);
  if (fields != c.fields)
    Diverged("the header lines differ from those sent",
             context + Describe(fields) + " /" + Describe(c.fields));
  if (ours.body != c.body)
    Diverged("the body differs from the one sent", context);
}

void CompareWithPeer(const PeerCase& c, const Outcome& ours,
                     const PeerResponse& theirs) {
  // The number is the sum of the form bits: 5 is 1 + 4, kJunkBeforeStatus with kOddStatus.
  const std::string context = "forms " + std::to_string(c.forms) + " wire \"" +
                              Printable(c.wire) + "\"";
  // Accepting means the whole message was read to its end, not just its headers, and the peer is
  // held to the same measure.
  const bool we_accept = ours.send == OK && ours.headers == OK &&
                         ours.body_end == OK && ours.complete;
  const bool they_accept =
      theirs.headers && theirs.complete && theirs.error.empty();
  if (we_accept != they_accept) {
    // Only forms in the mask excuse a split verdict. kDoubleLength and kObsTextInValue are not in
    // it, so a split there is reported unless another recorded form excuses it.
    if (c.forms & kVerdictMayDiffer) return;
    Diverged(we_accept ? "only we accepted the response"
                       : "only the peer accepted the response",
             context + " ours " + std::to_string(ours.headers) + "/" +
                 std::to_string(ours.body_end) + " theirs " + theirs.error);
  }
  // Both refused, so there is no message to compare; the kinds of error are not matched.
  if (!we_accept) return;
  // Also skips the body, since this return comes before all the comparisons below.
  if (c.forms & kFieldsMayDiffer) return;
  const HttpResponseHeaders& headers = *ours.final_headers;
  if (headers.response_code() != theirs.status)
    Diverged("status code", context + " " +
                                std::to_string(headers.response_code()) +
                                " / " + std::to_string(theirs.status));
  if (headers.version() != MakeHttpVersion(static_cast<uint16_t>(theirs.major),
                                           static_cast<uint16_t>(theirs.minor)))
    Diverged("version", context);
  if (headers.StatusText() != theirs.reason)
    Diverged("reason phrase", context + " \"" +
                                  Printable(headers.StatusText()) + "\" / \"" +
                                  Printable(theirs.reason) + "\"");
  const auto fields = HeaderLines(headers);
  if (fields != theirs.fields)
    Diverged("header list",
             context + Describe(fields) + " /" + Describe(theirs.fields));
  if (ours.body != theirs.body) Diverged("body", context);
}

}  // namespace

// The lowest bit of the first byte picks the mode: odd inputs are raw bytes, even ones a
// structured response.
void FuzzHttpStreamParser(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  if (in.Byte() & 1) {
    RawResponse(in);
  } else {
    StructuredResponse(in);
  }
}

// Runs one generated response through our parser and checks it first against what was sent, then
// against the peer. A null peer leaves only the first check, so the target can run without one.
void FuzzHttpResponseAgainstPeer(const uint8_t* data, size_t size,
                                 NodeHttpParserPeer* peer) {
  FuzzInput in(data, size);
  const PeerCase c = BuildPeerCase(in);
  ScriptedSocket socket;
  Script(c.wire, in, &socket);
  Exchange exchange(&socket, "http://a.test/", "GET", false);
  const Outcome ours = exchange.Run(in);
  // Holds for all forms, including those the comparisons below skip.
  if (ours.body.size() > c.wire.size())
    Diverged("more body than bytes sent", Printable(c.wire));
  CompareWithSent(c, ours);
  // The peer gets the wire uncut, so a difference may come from our handling of the cuts as well
  // as from the grammar.
  if (peer) CompareWithPeer(c, ours, peer->Parse(c.wire));
}

void FuzzChunkedBodyDecoder(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int extra = in.Byte() % 16;
  // The picks are drawn first because the chunked bytes take all the remaining input; they become
  // offsets once the length is known.
  std::vector<size_t> cut_picks;
  for (int i = 0; i < extra; ++i) cut_picks.push_back(in.U16());
  const std::string_view bytes = in.Bytes(in.remaining());
  // Lines split between blocks are bounded; the inputs stay far below it.
  if (bytes.size() >= ChunkedBodyDecoder::kMaxLineLength) return;
  std::vector<size_t> cuts = {0, bytes.size()};
  // The extra 1 lets a cut fall at the very end and avoids a division by zero on empty input. With
  // 10 bytes a pick of 25 becomes 25 % 11 = 3.
  for (size_t pick : cut_picks) cuts.push_back(pick % (bytes.size() + 1));
  std::sort(cuts.begin(), cuts.end());
  const ChunkedResult reference = ReferenceDecode(bytes);
  const ChunkedResult whole = DecodeInBlocks(bytes, {0, bytes.size()});
  const ChunkedResult split = DecodeInBlocks(bytes, cuts);
  // The uncut run is judged first, so a wrong decoding rule is reported as such. If it passes, a
  // failure of the second check points to state carried between blocks.
  if (!Same(reference, whole)) {
    Diverged("one block differs from the rules",
             "rules " + DescribeChunked(reference) + ", decoder " +
                 DescribeChunked(whole));
  }
  if (!Same(whole, split)) {
    Diverged("the blocks' cuts change the outcome",
             "one block " + DescribeChunked(whole) + ", cut " +
                 DescribeChunked(split));
  }
}

}  // namespace net::test

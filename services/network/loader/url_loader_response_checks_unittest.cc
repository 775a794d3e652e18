// Response checks through real loads: opaque response blocking, message
// signatures, the slop bucket, the synthetic fallback and the body
// recorder.

#include "services/network/loader/test/url_loader_fixture.h"

#include "lumo/bindings/message.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/public/bindings/trusted_params.lumom.h"

namespace network {
namespace {

// Response checks through real loads: opaque response blocking on a
// factory that asks for it, message signatures made by a python3 key, the
// slop bucket while the client does not read, and the synthetic fallback.
constexpr char kChecksServerScript[] = R"PY(
import base64, gzip, hashlib, socket, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

def generated(size):
    text = b"".join(b"%d:%d\n" % (i, i * i * 7919 % 10007) for i in range(size))
    return text[:size]

def signing_key(seed_byte):
    return Ed25519PrivateKey.from_private_bytes(bytes([seed_byte]) * 32)

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def send(self, code, body, headers):
        # No Server or Date lines: the headers are exactly these.
        self.send_response_only(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query, keep_blank_values=True,
                                  encoding="latin-1")
        if url.path == "/signed":
            return self.signed(q)
        body = q.get("b", [""])[0].encode("latin-1")
        if "gen" in q:
            body += generated(int(q["gen"][0]))
        headers = [("Content-Type", v) for v in q.get("ct", [])]
        headers += [("X-Content-Type-Options", v) for v in q.get("xcto", [])]
        if "gzip" in q:
            body = gzip.compress(body, mtime=0)
            headers.append(("Content-Encoding", "gzip"))
        headers += [("Content-Encoding", v) for v in q.get("enc", [])]
        headers += [("Ad-Auction-Only", v) for v in q.get("auction", [])]
        headers += [("Set-Cookie", v) for v in q.get("cookie", [])]
        if "port" in q:
            # Which connection served the request.
            headers.append(("X-Port", str(self.client_address[1])))
        status = 200
        wanted = self.headers.get("Range")
        if wanted:
            first = int(wanted[len("bytes="):].split("-")[0])
            headers.append(("Content-Range", "bytes %d-%d/%d" %
                            (first, len(body) - 1, len(body))))
            body = body[first:]
            status = 206
        self.send(status, body, headers)
    def signed(self, q):
        key = signing_key(int(q.get("key", ["1"])[0]))
        body = b"signed body\n"
        digest = "sha-256=:%s:" % base64.b64encode(hashlib.sha256(body).digest()).decode()
        public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        params = ('("unencoded-digest";sf);keyid="%s";tag="ed25519-integrity"' %
                  base64.b64encode(public).decode())
        base = '"unencoded-digest";sf: %s\n"@signature-params": %s' % (digest, params)
        signature = base64.b64encode(key.sign(base.encode())).decode()
        if "tamper" in q:
            digest = "sha-256=:%s:" % base64.b64encode(hashlib.sha256(b"x").digest()).decode()
        self.send(200, body, [
            ("Content-Type", "text/plain"), ("Unencoded-Digest", digest),
            ("Signature-Input", "sig1=" + params),
            ("Signature", "sig1=:%s:" % signature),
            ("Echo-Accept-Signature", self.headers.get("Accept-Signature", "none"))])

class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass

server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=3)
server.serve_forever()
)PY";

// Must yield the same bytes as `generated` in the server script, since tests compare received
// bodies with it. Line i reads "i:" and then i*i*7919 mod 10007: "0:0", "1:7919", "2:1655" (4*7919
// = 31676, less 3*10007). Generated(6) is therefore "0:0\n1:", and a size of 0 gives an empty
// string.
std::string Generated(size_t size) {
  std::string text;
  // The counter is 64 bits wide because i*i*7919 passes the 32-bit signed range at i = 521, and a
  // 3 MiB text needs far higher values. The Python side computes with unbounded integers, so a
  // narrower type here would make the two texts differ.
  for (int64_t i = 0; text.size() < size; ++i) {
    text += std::to_string(i) + ":" + std::to_string(i * i * 7919 % 10007) + "\n";
  }
  // The loop stops after the line that reaches the size, so the text can be too long; the cut may
  // fall inside a line, just as the script's slice does.
  text.resize(size);
  return text;
}

// Every byte but letters and digits percent-encoded.
std::string QueryEscape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // A plain char may be negative for bytes from 0x80 up, which std::isalnum does not accept and
    // which would make the shift below index outside kHex. The script parses the query as latin-1,
    // so an escaped 0xEF comes back as that one byte.
    const unsigned char b = static_cast<unsigned char>(c);
    if (std::isalnum(b)) {
      out.push_back(c);
    } else {
      // High half first, then low: '<' is 0x3C, giving 3 and 12 and so "%3C".
      out += {'%', kHex[b >> 4], kHex[b & 15]};
    }
  }
  return out;
}

// Unpacks a complete gzip stream in one inflate call. The result must fit in the 1 MiB buffer;
// input that is cut short, or that unpacks to more, does not reach Z_STREAM_END and fails the
// expectation.
std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // For zlib, 31 is the largest window (15) plus 16, which makes it expect a gzip header and
  // trailer; with 15 alone it would expect the zlib wrapper and reject these bodies.
  EXPECT_EQ(inflateInit2(&stream, 31), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  // Drops the unused zero bytes at the end of the buffer, which would otherwise make a comparison
  // with the plain text fail.
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// `params` written and read back as a message carries them between
// processes.
lumom::TrustedParams OverTheWire(lumom::TrustedParams params) {
  lumo::Message message(1, 0, 0);
  // The serializer returns an offset into the message, not an address. The address is formed from
  // data() on the reading line, after the writing is done.
  const size_t at = lumom::SerializeTrustedParams(params, &message);
  lumom::TrustedParams back;
  EXPECT_TRUE(lumom::ReadTrustedParams(message.data() + at, &message, &back));
  return back;
}

// Collects what a loader hands its body recorder, in order.
struct CollectingBodyRecorder : BodyRecorder {
  void OnBodyEncodings(
      const std::vector<net::ContentCodingType>& codings) override {
    // The event list keeps call order and repeats, while the `encodings` field holds just what the
    // latest call passed. A test needs both to tell "called with no encodings" from "not called".
    events.push_back("encodings");
    encodings = codings;
  }
  void OnBodyChunk(std::string_view chunk) override {
    events.push_back("chunk");
    // An empty chunk counts as a failure: an empty body must show up as no chunk event at all.
    EXPECT_FALSE(chunk.empty());
    body.append(chunk);
  }
  void OnBodyEnd() override { events.push_back("end"); }
  // "chunk" repeated runs are folded into one, so a test does not depend
  // on how the body was cut up.
  std::vector<std::string> Folded() const {
    // Events other than "chunk" are kept even when repeated, so a doubled end still shows. For
    // example encodings, chunk, chunk, end folds to encodings, chunk, end, but end, end stays as
    // two.
    std::vector<std::string> folded;
    for (const std::string& e : events) {
      if (folded.empty() || e != "chunk" || folded.back() != "chunk") {
        folded.push_back(e);
      }
    }
    return folded;
  }
  // Counts the unfolded events, for the test that wants to know whether a body came in several
  // pieces.
  size_t chunks() const {
    return static_cast<size_t>(std::count(events.begin(), events.end(),
                                          std::string("chunk")));
  }
  std::vector<std::string> events;
  std::vector<net::ContentCodingType> encodings;
  std::string body;
};

// Runs one load per case with a fresh recorder on the shared factory, then compares what the
// recorder saw with what the client got. Both must hold the same bytes in the same form: when the
// client does the decoding, both hold the encoded stream, and the encodings handed to the recorder
// say so.
TEST_F(URLLoaderRealRoadTest, TheBodyRecorderGetsACopyOfEveryChunk) {
  // The text expected from unpacking the server's /gzip body: twenty lines of 44 bytes, 880 in
  // all. It is used just for the case where the client decodes.
  std::string plain;
  for (int i = 0; i < 20; ++i) {
    plain += "the quick brown fox jumps over the lazy dog\n";
  }
  struct Case {
    std::string path;
    // Copied into the request. With the same /gzip path, false expects an empty encodings list and
    // true expects kGzip.
    bool client_decodes;
    std::vector<net::ContentCodingType> encodings;
    std::vector<std::string> events;
  } cases[] = {
      {"/chunked", false, {}, {"encodings", "chunk", "end"}},
      {"/gzip", false, {}, {"encodings", "chunk", "end"}},
      // The client decodes: the recorder is told so and sees the gzip bytes.
      {"/gzip", true, {net::ContentCodingType::kGzip},
       {"encodings", "chunk", "end"}},
      {"/empty", false, {}, {"encodings", "end"}},
      {"/missing", false, {}, {"encodings", "chunk", "end"}},
      // Larger than the pipe: the body goes in many writes.
      {"/big", false, {}, {"encodings", "chunk", "end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.client_decodes ? " decoded by the client" : ""));
    CollectingBodyRecorder recorder;
    // The factory is given a plain pointer to a local of this loop pass, so it is reset to null
    // below before the recorder goes out of scope.
    factory_->set_body_recorder(&recorder);
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(c.path);
    request.method = "GET";
    request.client_side_content_decoding_enabled = c.client_decodes;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    // Lets tasks still queued after the client's completion run while the recorder is attached,
    // and gives the loader the chance to go away before live() is read.
    base::RunLoop().RunUntilIdle();
    factory_->set_body_recorder(nullptr);
    // Fatal on purpose: the lines below read through client.status, which is not to be relied on
    // before a completion.
    ASSERT_EQ(client.completions, 1);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(recorder.Folded(), c.events);
    EXPECT_EQ(recorder.encodings, c.encodings);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole
    // bodies, which for /big would flood the log.
    EXPECT_TRUE(recorder.body == client.body)
        << recorder.body.size() << " recorded, " << client.body.size()
        << " received";
    if (c.path == "/big") {
      EXPECT_EQ(recorder.body.size(), static_cast<size_t>(kBigBodySize));
      // Guards the case itself: with a single chunk, the large body would no longer exercise
      // repeated writes.
      EXPECT_GT(recorder.chunks(), 1u);
    }
    if (c.client_decodes) {
      EXPECT_EQ(Gunzip(recorder.body), plain);
    }
    EXPECT_EQ(owner_->live(), 0u);
  }
}

// Fixture for loads against the script above, through a real request context and a factory with
// opaque response blocking turned on. The factory works on a raw pointer to the context, so the
// context has to outlive it; a test that needs other factory parameters drops the factory and
// makes a new one on the same context.
class URLLoaderResponseChecksTest : public URLLoaderTest {
 protected:
  void SetUp() override {
    URLLoaderTest::SetUp();
    ASSERT_TRUE(server_.ok());
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    // With a cache, a repeated URL could be answered without the server, and the tests that look
    // at connections, ranges and exact headers would no longer measure what the server did.
    builder.BuilderDisableHttpCache();
    // A fixed direct configuration keeps the machine's own proxy settings from affecting loads to
    // the loopback server.
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    request_context_ = builder.BuildRequestContext();
    lumom::URLLoaderFactoryParams params = BrowserParams();
    params.orb_enabled = true;
    MakeFactory(request_context_.get(), std::move(params));
  }
  void TearDown() override {
    // The base class goes first, while the request context that the factory was made with still
    // exists. Resetting the context earlier would leave a pointer to a destroyed object.
    URLLoaderTest::TearDown();
    request_context_.reset();
    // Runs what the teardown itself has posted, so that no task of this test is left for the next
    // one.
    base::RunLoop().RunUntilIdle();
  }

  // Leaves the initiator unset, and a load without one is not subject to opaque response blocking.
  // Tests that want the blocking must set request_initiator to a foreign origin.
  lumom::URLRequestRecord Request(const std::string& path) {
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    return request;
  }
  // Reduces a URL to its origin, so a path such as the "/" passed for the server itself makes no
  // difference.
  static lumom::OriginRecord Origin(const std::string& url) {
    return lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL(url)));
  }

  // Runs the script above in place of the default one. Apart from /signed, the path does not
  // matter to that script: the query alone decides type, body and extra headers, which lets tests
  // pick different paths simply to get different URLs.
  PythonServer server_{kChecksServerScript};
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
};

// kAllowed delivers head and body unchanged. kEmptied still completes with net::OK, but with a
// head stripped of its headers and no body. kFailed hands over no head and completes with
// ERR_BLOCKED_BY_ORB.
enum class Orb { kAllowed, kEmptied, kFailed };

// Walks a table of responses and checks which of the three outcomes the client sees. Several rows
// differ in one thing to pin a rule: "nosniff, other" blocks while "other, nosniff" does not, nor
// does nosniff on a second header line, so it is the first token that counts. The two pdf rows
// without nosniff and with the default mode differ in destination, which turns an emptied response
// into a failed load.
TEST_F(URLLoaderResponseChecksTest, OpaqueResponseBlockingDecisions) {
  const std::string page = "http://page.test";
  struct Case {
    std::string name;
    // Sent after "/orb?". `b` is the literal start of the body and `gen` adds that many generated
    // bytes after it, so gen=1100 with "plain " makes a body of 1106 bytes.
    std::string query;
    Orb outcome;
    // The default is foreign to the loopback server, so the checks apply. "self" is swapped for
    // the server's own origin in the loop, and an empty string leaves the request without an
    // initiator.
    std::string initiator = "http://page.test";
    int32_t mode = 1;
    int32_t destination = 0;
  } cases[] = {
      {"cors mode", "ct=application/pdf&b=x", Orb::kAllowed, page, 2},
      {"navigation", "ct=application/pdf&b=x", Orb::kAllowed, page, 4},
      {"no initiator", "ct=application/pdf&b=x", Orb::kAllowed, ""},
      {"same origin", "ct=application/pdf&b=x", Orb::kAllowed, "self"},
      {"svg in capitals", "ct=IMAGE/SVG%2BXML&b=%3Chtml%3E", Orb::kAllowed},
      {"css in mixed case", "ct=Text/CSS&b=%3Chtml%3E", Orb::kAllowed},
      {"pdf", "ct=application/pdf&b=x", Orb::kEmptied},
      {"pdf with nosniff", "ct=application/pdf&xcto=nosniff&b=x",
       Orb::kEmptied},
      {"pdf for a script", "ct=application/pdf&b=x", Orb::kFailed, page, 1,
       5},
      {"html with nosniff", "ct=text/html&xcto=nosniff&b=hello",
       Orb::kEmptied},
      {"plain text with nosniff", "ct=text/plain&xcto=nosniff&b=hello",
       Orb::kEmptied},
      {"plain text sniffed", "ct=text/plain&b=just%20words", Orb::kAllowed},
      {"nosniff then another token",
       "ct=text/plain&xcto=nosniff%2C%20other&b=words", Orb::kEmptied},
      {"another token then nosniff",
       "ct=text/plain&xcto=other%2C%20nosniff&b=words", Orb::kAllowed},
      {"two lines, nosniff second",
       "ct=text/plain&xcto=other&xcto=nosniff&b=words", Orb::kAllowed},
      {"comment, line feed, div",
       "ct=text/plain&b=" + QueryEscape("<!-- c -->\n<div>x</div>"),
       Orb::kEmptied},
      {"an unclosed comment", "ct=text/plain&b=" + QueryEscape("<!-- never"),
       Orb::kAllowed},
      {"a closed comment without a line end",
       "ct=text/plain&b=" + QueryEscape("<!-- c --> text"), Orb::kAllowed},
      {"byte-order mark and a script breaker",
       "ct=text/plain&b=" + QueryEscape("\xEF\xBB\xBF)]}'\n{\"a\":1}"),
       Orb::kEmptied},
      {"a JSON object after spaces",
       "ct=application/javascript&b=" + QueryEscape("  {\"key\": 1}"),
       Orb::kEmptied},
      {"empty braces", "ct=text/plain&b=" + QueryEscape("{}"), Orb::kAllowed},
      {"xml", "ct=text/plain&b=" + QueryEscape("<?xml version=\"1.0\"?>"),
       Orb::kEmptied},
      {"a body longer than the sniffing limit",
       "ct=text/plain&gen=1100&b=" + QueryEscape("plain "), Orb::kAllowed},
      {"no type, unknown body", "b=" + QueryEscape("<html>"), Orb::kAllowed},
      {"a png under a wrong type",
       "ct=text/html&b=" + QueryEscape("\x89PNG\r\n\x1A\n<html>"),
       Orb::kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request("/orb?" + c.query);
    request.mode = c.mode;
    request.destination = c.destination;
    if (c.initiator == "self") {
      // The server's port is known at run time only, so its origin cannot be written in the table.
      request.request_initiator = Origin(server_.Url("/"));
    } else if (!c.initiator.empty()) {
      request.request_initiator = Origin(c.initiator);
    }
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.completions, 1);
    // One case per outcome and no default, so a new outcome needs its own branch here to be
    // checked at all.
    switch (c.outcome) {
      case Orb::kAllowed:
        EXPECT_EQ(client.calls,
                  (std::vector<std::string>{"response", "complete"}));
        EXPECT_EQ(client.status->error_code, net::OK);
        // A non-empty body is what separates this outcome from kEmptied, which has the same calls
        // and the same status. Rows expected to pass must therefore send at least one byte.
        EXPECT_FALSE(client.body.empty());
        ASSERT_TRUE(Headers(client));
        EXPECT_EQ(Headers(client)->response_code(), 200);
        break;
      case Orb::kEmptied: {
        EXPECT_EQ(client.calls,
                  (std::vector<std::string>{"response", "complete"}));
        EXPECT_EQ(client.status->error_code, net::OK);
        // The body must be ended and not merely absent: the client sees a complete response of
        // zero bytes.
        EXPECT_TRUE(client.body_done);
        EXPECT_EQ(client.body, "");
        // The head must agree with the emptied body; the length the server announced would tell
        // the page the size of what was withheld.
        EXPECT_EQ(client.head->content_length, 0);
        auto headers = Headers(client);
        ASSERT_TRUE(headers);
        size_t position = 0;
        std::string_view name, value;
        // Starting at position 0, the first call must already find no line, so not one header of
        // the blocked response gets through. If one does, its name is printed.
        EXPECT_FALSE(headers->NextLine(&position, &name, &value)) << name;
        EXPECT_TRUE(client.status->report_orb_blocking);  // Worth reporting.
        EXPECT_EQ(client.status->decoded_body_length, 0);
        break;
      }
      case Orb::kFailed:
        // There is no "response" entry: in this outcome the client learns nothing of the head,
        // just the error.
        EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
        EXPECT_EQ(client.status->error_code, net::ERR_BLOCKED_BY_ORB);
        break;
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
}

// A response the loader refuses leaves nothing on a kept-alive connection:
// that connection is closed, and the next load to the server opens another.
TEST_F(URLLoaderResponseChecksTest, ABlockedResponseClosesItsConnection) {
  // The rows refuse a response at different points: after its body was sniffed, on the head, and
  // for an Ad-Auction-Only header on an untrusted factory. In the last one the body is empty, so
  // nothing is left unread on the connection and it must still be closed.
  struct Case {
    std::string name;
    std::string query;
    // The first row expects net::OK because an emptied response completes as a success; the
    // refusal shows in the empty body.
    int error;
    int32_t destination = 0;
    bool untrusted = false;
  } cases[] = {
      {"orb after the whole body",
       "ct=text/plain&b=" + QueryEscape("<!-- c -->\n<div>x</div>"), net::OK},
      {"orb on the head", "ct=application/pdf&b=x", net::ERR_BLOCKED_BY_ORB, 5},
      {"auction only, empty body", "ct=text/plain&auction=true",
       net::ERR_BLOCKED_BY_RESPONSE, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLLoaderFactoryParams params = BrowserParams();
    params.orb_enabled = true;
    params.is_trusted = !c.untrusted;
    // The factory of the previous pass goes before its replacement is made. The request context
    // stays the same throughout.
    DropFactory();
    MakeFactory(request_context_.get(), std::move(params));
    // The port of the connection that served a plain load.
    auto served_port = [&] {
      TestClient client;
      // `port` has no value here; the script keeps blank query values, so its presence is enough
      // to get an X-Port header with the client's end of the connection.
      StartRequest(&client, Request("/orb?ct=text/plain&b=plain&port"));
      Wait(&client);
      EXPECT_EQ(client.status->error_code, net::OK);
      auto headers = Headers(client);
      // A missing header becomes an empty string, which the ASSERT on the first result turns into
      // a failure. Without that check two missing headers would compare equal and look like a
      // reused connection.
      return headers ? headers->JoinedValue("X-Port").value_or("") : "";
    };
    const std::string first = served_port();
    ASSERT_FALSE(first.empty());
    // The baseline for the last check: ordinary loads do reuse the connection. Were that not so, a
    // different port after the refused load would prove nothing.
    EXPECT_EQ(served_port(), first) << "a finished load keeps its connection";

    lumom::URLRequestRecord request = Request("/orb?" + c.query);
    request.mode = 1;
    request.destination = c.destination;
    request.request_initiator = Origin("http://page.test");
    TestClient blocked;
    StartRequest(&blocked, std::move(request));
    Wait(&blocked);
    ASSERT_EQ(blocked.completions, 1);
    EXPECT_EQ(blocked.status->error_code, c.error);
    EXPECT_TRUE(blocked.body.empty());
    base::RunLoop().RunUntilIdle();
    // A new port means that the connection used before is gone from use. An equal one would mean
    // that a later load still travelled on the connection that carried the refused response.
    EXPECT_NE(served_port(), first);
    EXPECT_EQ(owner_->live(), 0u);
  }
}

// The loads must run in this order. The first, from byte 0, lets the loader recognise the URL as
// media; the last asks for a middle part of the same URL, whose bytes say nothing of their type,
// and passes because of the first.
TEST_F(URLLoaderResponseChecksTest, RangesOfAUrlSniffedAsMediaAreAllowed) {
  // The body is 4 bytes of "ID3\x03" and 300 generated ones, 304 in all. No Content-Type is sent,
  // so the decision rests on the bytes.
  const std::string media = "/media?b=" + QueryEscape("ID3\x03") + "&gen=300";
  auto load = [&](const std::string& path, const char* range) {
    lumom::URLRequestRecord request = Request(path);
    request.request_initiator = Origin("http://page.test");
    if (range) request.headers.headers.push_back({"Range", {range}});
    // Kept on the heap so that the client stays at one address while the load reports to it, and
    // can then be returned to the test.
    auto client = std::make_unique<TestClient>();
    StartRequest(client.get(), std::move(request));
    Wait(client.get());
    return client;
  };
  // A range from byte 0 is sniffed like any response.
  auto first = load(media, "bytes=0-");
  // The script answers any Range header with 206, even one that covers the whole body, so the
  // status does not tell the two ranges apart; the sizes do.
  EXPECT_EQ(Headers(*first)->response_code(), 206);
  EXPECT_EQ(first->body.size(), 304u);
  // A later range of another URL is blocked: nothing was sniffed there.
  auto other = load("/other?gen=300", "bytes=100-");
  // The server sent 200 bytes here, 100 to 299 of 300; the client must see none of them.
  EXPECT_EQ(other->body, "");
  EXPECT_EQ(other->head->content_length, 0);
  // The same range of the media URL passes.
  auto later = load(media, "bytes=100-");
  EXPECT_EQ(Headers(*later)->response_code(), 206);
  // Bytes 100 to 303 of the 304, hence 204.
  EXPECT_EQ(later->body.size(), 204u);
}

// With client-side decoding on, the loader must look at decoded bytes to judge the type and yet
// pass the encoded ones on. The html row shows that the check sees through the gzip layer; the
// text rows show that sniffing neither consumes nor replaces any of the stream.
TEST_F(URLLoaderResponseChecksTest, GzipBodiesAreSniffedDecodedButSentEncoded) {
  struct Case {
    std::string name;
    std::string plain;
    bool blocked;
  } cases[] = {
      {"html", "<html><body>" + Generated(20000), true},
      {"text", "plain " + Generated(20000), false},
      {"short text", "plain words", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Splits the text where the generated part begins: Generated(1) is "0", so the prefix ends at
    // the first "0" and must not contain one itself. "plain words" has no "0", find returns npos,
    // and the prefix is the whole string.
    const std::string prefix = c.plain.substr(0, c.plain.find(Generated(1)));
    std::string query = "ct=text/plain&gzip=1&b=" + QueryEscape(prefix);
    if (c.plain.size() > prefix.size()) {
      // For the html row this is 20012 - 12 = 20000, so the server rebuilds the same text from a
      // short URL. For the short text the sizes are equal and no `gen` is sent.
      query += "&gen=" + std::to_string(c.plain.size() - prefix.size());
    }
    lumom::URLRequestRecord request = Request("/orb?" + query);
    request.request_initiator = Origin("http://page.test");
    request.client_side_content_decoding_enabled = true;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.completions, 1);
    EXPECT_EQ(client.status->error_code, net::OK);
    if (c.blocked) {
      EXPECT_EQ(client.body, "");
      continue;
    }
    // The pipe carries the gzip stream itself, whole.
    ASSERT_GE(client.body.size(), 2u);
    // The first two bytes of any gzip stream; decoded text would begin with "plain" instead.
    EXPECT_EQ(client.body.substr(0, 2), "\x1F\x8B");
    EXPECT_EQ(Gunzip(client.body), c.plain);
    // In this mode the length counts the bytes sent to the client, which are still gzip, and not
    // the size of the text after unpacking.
    EXPECT_EQ(client.status->decoded_body_length,
              static_cast<int64_t>(client.body.size()));
  }
}

// The `enc` parameter adds a Content-Encoding header without compressing anything, so the loader's
// own decoding for the sniffing fails on the first bytes. The failure has to end the load with an
// error and must not leave it waiting for more data to sniff.
TEST_F(URLLoaderResponseChecksTest, ABodyThatDoesNotDecodeEndsTheSniffing) {
  lumom::URLRequestRecord request =
      Request("/orb?ct=text/plain&enc=gzip&b=" + QueryEscape("not gzip at all"));
  request.request_initiator = Origin("http://page.test");
  request.client_side_content_decoding_enabled = true;
  TestClient client;
  StartRequest(&client, std::move(request));
  Wait(&client);
  // The head still goes out before the error.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_CONTENT_DECODING_FAILED);
  base::RunLoop().RunUntilIdle();
  // The failed load must still release its loader.
  EXPECT_EQ(owner_->live(), 0u);
}

// Loads a response signed by the script and varies the keys the request expects. One match among
// several keys is enough, and an empty list accepts any key. The signature is still verified then:
// the tampered row expects no key and is blocked all the same, because the digest header no longer
// matches what was signed.
TEST_F(URLLoaderResponseChecksTest, SignedResponsesAreCheckedAgainstTheKeys) {
  // Derives the public key from 32 copies of the seed byte, exactly as signing_key does in the
  // script, so public_key(1) belongs to a response asked for with key=1. The private half is
  // needed just as an output argument.
  auto public_key = [](uint8_t seed_byte) {
    uint8_t seed[32], private_key[64];
    std::fill(std::begin(seed), std::end(seed), seed_byte);
    std::vector<uint8_t> key(32);
    ED25519_keypair_from_seed(key.data(), private_key, seed);
    return key;
  };
  struct Case {
    std::string name;
    std::string query;
    std::vector<std::vector<uint8_t>> keys;
    bool blocked;
  } cases[] = {
      {"the expected key", "key=1", {public_key(1)}, false},
      {"no key expected", "key=1", {}, false},
      {"one of two keys", "key=1", {public_key(3), public_key(1)}, false},
      {"another key", "key=2", {public_key(1)}, true},
      {"a digest changed after signing", "key=1&tamper=1", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request("/signed?" + c.query);
    request.accept_signature_keys = c.keys;
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.completions, 1);
    if (c.blocked) {
      EXPECT_EQ(client.calls, (std::vector<std::string>{"complete"}));
      EXPECT_EQ(client.status->error_code, net::ERR_BLOCKED_BY_RESPONSE);
      // Fatal, since the next line reads the reason through the optional value.
      ASSERT_TRUE(client.status->blocking_reason);
      EXPECT_EQ(client.status->blocking_reason->reason, 7);
      continue;
    }
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body, "signed body\n");
    const std::optional<std::string> asked =
        Headers(client)->JoinedValue("Echo-Accept-Signature");
    // The script echoes the Accept-Signature header it received, or "none" without one. So an
    // empty key list must send no such header, and a list must send all its keys in the form the
    // helper builds.
    EXPECT_EQ(asked, c.keys.empty() ? "none"
                                    : AcceptSignatureHeaderValue(c.keys));
  }
}

// A load with a developer-tools id tells the factory's observer what its
// signature check found: the key mismatch of a response signed by another
// key.
TEST_F(URLLoaderResponseChecksTest, SignatureIssuesReachTheDeveloperToolsObserver) {
  // The factory from SetUp has no observer, so it is replaced by one whose parameters report to
  // `bound`.
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound));
  uint8_t seed[32], private_key[64];
  // The request expects the key of seed 1 while the URL asks the server to sign with seed 2: the
  // signature itself is sound, but it comes from the wrong key.
  std::fill(std::begin(seed), std::end(seed), uint8_t{1});
  std::vector<uint8_t> key(32);
  ED25519_keypair_from_seed(key.data(), private_key, seed);

  lumom::URLRequestRecord request = Request("/signed?key=2");
  request.accept_signature_keys = {key};
  // The id ties the report to the load; the observer must receive this same string.
  request.debug_request_id = "signed-1";
  TestClient client;
  StartRequest(&client, std::move(request));
  Wait(&client);
  // The report travels to the observer on its own, apart from the client's completion, so queued
  // tasks are run before it is counted.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client.status->error_code, net::ERR_BLOCKED_BY_RESPONSE);
  // Fatal, because the lines below index the first entry.
  ASSERT_EQ(bound.observer.signature_issues.size(), 1u);
  EXPECT_EQ(bound.observer.signature_issues[0].id, "signed-1");
  EXPECT_EQ(bound.observer.signature_issues[0].codes,
            (std::vector<int32_t>{static_cast<int32_t>(
                MessageSignatureIssueCode::kValidationFailedIntegrityMismatch)}));
}

// Holds the client's reading back until the pipe is full and the loader has gone on into the
// bucket, then lets it drain and checks that every byte came out once and in order, both at the
// client and at the recorder.
TEST_F(URLLoaderResponseChecksTest, TheSlopBucketReadsOnWhileThePipeIsFull) {
  SlopBucketParams params;
  params.enabled = true;
  params.chunk_size = 65536;
  params.min_buffer_size = 4096;
  // Four chunks of 65536 bytes make 256 KiB for the one request. The pool allows eight, so it is
  // the limit per request that stops the borrowing at four.
  params.max_chunks_per_request = 4;
  params.max_chunks_total = 8;
  SlopBucket::ScopedPoolForTesting pool(params, false,
                                        base::DefaultClocks::Get<
                                            base::MonotonicClockSource>());
  // Must exceed the pipe and the bucket together: 2 MiB and 256 KiB leave 768 KiB still to come,
  // so the load cannot finish while the client holds back. A body that fitted would let all the
  // data be read early.
  const size_t size = 3 * 1024 * 1024;
  lumom::URLRequestRecord request =
      Request("/orb?ct=application/octet-stream&gen=" + std::to_string(size));
  request.priority = 4;
  // Bytes that wait in the bucket reach the body recorder once, in order.
  CollectingBodyRecorder recorder;
  factory_->set_body_recorder(&recorder);
  TestClient client;
  client.hold_body = true;
  StartRequest(&client, std::move(request));
  // The pipe (2 MiB) fills; the loader then borrows its four chunks. The
  // bound is generous: under a loaded machine the peer's 3 MiB arrives slowly.
  for (int i = 0; i < 3000 && pool.pool()->chunks_in_use() < 4; ++i) {
    // One pass runs the loop for 20 ms and then looks at the pool again, so the wait ends soon
    // after the fourth chunk is borrowed and gives up after 3000 passes, about 60 seconds.
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(20));
    loop.Run();
  }
  EXPECT_EQ(pool.pool()->chunks_in_use(), 4u);
  // With the body held, a completion here would mean that the loader dropped data or did not wait
  // for the pipe.
  EXPECT_EQ(client.completions, 0);
  client.hold_body = false;
  client.StartDraining();
  Wait(&client);
  ASSERT_EQ(client.completions, 1);
  EXPECT_EQ(client.status->error_code, net::OK);
  ASSERT_EQ(client.body.size(), size);
  // Checks content as well as length: bytes from the pipe and bytes from the bucket, joined in the
  // wrong order, would still have the right size.
  EXPECT_TRUE(client.body == Generated(size));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
  // The borrowed chunks must be back in the pool once the load is over; otherwise later requests
  // would find fewer to borrow.
  EXPECT_EQ(pool.pool()->chunks_in_use(), 0u);
  factory_->set_body_recorder(nullptr);
  EXPECT_EQ(recorder.Folded(),
            (std::vector<std::string>{"encodings", "chunk", "end"}));
  EXPECT_EQ(recorder.body.size(), size);
  EXPECT_TRUE(recorder.body == client.body);
}

// The request carries stored response headers, and the loader compares them with what the server
// really sends. If they agree the real body is delivered; if not, the client gets a small page
// that refreshes at once. The first row's extra Date line, which the script does not send, shows
// that such a difference is ignored.
TEST_F(URLLoaderResponseChecksTest, DifferentHeadersFallBackToAReloadingPage) {
  struct Case {
    std::string name;
    std::string path;
    // Must list what the script sends, including Content-Length: 5 for "hello"; a line left out by
    // mistake would itself be a difference and hide the one a row is about.
    std::string stored;
    bool falls_back;
  } cases[] = {
      {"the same headers", "/orb?ct=text/plain&b=hello",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
       "Date: another day\r\n\r\n",
       false},
      {"another type", "/orb?ct=text/plain&b=hello",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n",
       true},
      // The stored cookie lines travel with the rest and are compared too.
      {"the same cookie", "/orb?ct=text/plain&b=hello&cookie=a%3Db",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=b\r\n"
       "Content-Length: 5\r\n\r\n",
       false},
      {"another cookie", "/orb?ct=text/plain&b=hello&cookie=a%3Db",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=c\r\n"
       "Content-Length: 5\r\n\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request = Request(c.path);
    lumom::TrustedParams trusted;
    // Parsed first so that the record gets the header text in the form HttpResponseHeaders keeps
    // it, not with the line ends written in the table.
    const std::string raw =
        net::HttpResponseHeaders::TryCreate(c.stored)->raw_headers();
    trusted.provided_response_headers.emplace().raw_headers =
        std::vector<uint8_t>(raw.begin(), raw.end());
    // As a browser would send them, through the bindings.
    request.trusted_params = OverTheWire(std::move(trusted));
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
    // Both outcomes complete as successes, so the body is what tells them apart.
    EXPECT_EQ(client.status->error_code, net::OK);
    if (!c.falls_back) {
      EXPECT_EQ(client.body, "hello");
      continue;
    }
    EXPECT_EQ(client.body, "<meta http-equiv=\"refresh\" content=\"0;\" />");
    // The length of the refresh page itself, 42 characters, and not of the 5-byte "hello" that it
    // replaces.
    EXPECT_EQ(client.status->decoded_body_length, 42);
    // The head is made up along with the body: in the changed-cookie row the server says
    // text/plain, yet the client must see text/html or the page would not refresh.
    EXPECT_EQ(Headers(client)->JoinedValue("Content-Type"), "text/html");
  }
}

// Stored headers describe a final response, so a redirect from the server cannot match them. The
// loader must answer with the refresh page straight away and not offer the redirect to the client.
TEST_F(URLLoaderResponseChecksTest, ARedirectWithStoredHeadersFallsBack) {
  // The redirect comes from the other script's server.
  PythonServer redirects;
  ASSERT_TRUE(redirects.ok());
  lumom::URLRequestRecord request;
  request.url.url = redirects.Url("/redirect");
  request.trusted_params.emplace();
  const std::string raw =
      net::HttpResponseHeaders::TryCreate("HTTP/1.1 200 OK\r\n\r\n")
          ->raw_headers();
  request.trusted_params->provided_response_headers.emplace().raw_headers =
      std::vector<uint8_t>(raw.begin(), raw.end());
  TestClient client;
  StartRequest(&client, std::move(request));
  Wait(&client);
  // No "redirect" entry comes before the response, which is why this client needs no redirect
  // handler.
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response", "complete"}));
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, "<meta http-equiv=\"refresh\" content=\"0;\" />");
  base::RunLoop().RunUntilIdle();
  // The loader must go away after the page it made up, just as it does after a real response.
  EXPECT_EQ(owner_->live(), 0u);
}

}  // namespace
}  // namespace network

/*
 * Tests the HTTP side of a WebDriver server at two levels: the request filter as a plain function
 * over tables of made-up requests, and the listener over real loopback sockets. For the socket
 * tests the fixture starts a listener, a python3 peer process sends it raw bytes and prints what
 * came back, and the test compares that text as a whole. The fixture stands in for the command
 * side: it can hold requests back and answer them out of order, so the order the client reads is
 * the server's own doing. Upgrades are answered by tasks that a hook on the listener posts to the
 * fixture's task runner. That state is shared by the helpers, which expect the listener to be up
 * before a script runs.
 */
#include "webdriver/server/webdriver_http_server.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "url/canonical_url.h"
#include "base/test/peer_process_for_testing.h"

namespace webdriver {
namespace {

// Headers by lower-case name.
using Headers = std::vector<std::pair<const char*, const char*>>;

// One row of the filter table: the request, the filter's settings and the expected verdict. The
// defaults describe a loopback peer and a filter without remote access, IP allowlist or allowed
// origins, so a row names only what departs from that. Many rows are filled by position, so a
// field inserted among the earlier ones would shift their values.
struct FilterCase {
  const char* name;
  bool allowed;
  // Empty stands for a header that is absent, not for one sent with an empty value; the same holds
  // for the origin.
  const char* host = "";
  const char* origin = "";
  bool allow_remote = false;
  std::vector<std::string> allowed_origins = {};
  std::vector<net::IPAddress> allowed_ips = {};
  net::IPAddress peer = net::IPAddress::IPv4Localhost();
  Headers headers = {};  // Besides "host" and "origin".
};

// Names for filters whose verdicts must not depend on the machine's names:
// looking them up fails the test.
std::shared_ptr<OwnHostNames> UnusedHostNames() {
  return std::make_shared<OwnHostNames>(
      base::BindSingleUse([]() -> std::vector<std::string> {
        // Records the failure without ending the callback, which still has to return a list. A
        // fatal assertion cannot be used in a function that returns a value.
        ADD_FAILURE() << "the machine's names were looked up";
        return {};
      }));
}

// What a browser sends with a request a page made.
Headers Fetch(const char* site, const char* mode, const char* dest) {
  // The pairs keep the pointers they are given, so the arguments have to outlive the result; the
  // callers pass string literals.
  Headers headers;
  // An empty argument leaves its header out: Fetch("none", "navigate", "") gives a site and a mode
  // but no destination, which is a case of its own in the table.
  if (*site) headers.emplace_back("sec-fetch-site", site);
  if (*mode) headers.emplace_back("sec-fetch-mode", mode);
  if (*dest) headers.emplace_back("sec-fetch-dest", dest);
  return headers;
}

// Runs each row as one request through the filter, with one local endpoint and one set of machine
// names shared by all rows.
TEST(IsRequestAllowedTest, FiltersPeersHostsAndOrigins) {
  const net::IPEndPoint local(net::IPAddress::IPv4Localhost(), 9515);
  // An address outside loopback. The two peer rows both use it with remote access on and differ
  // only in the allowlist, so the list alone decides between them.
  const net::IPAddress other_peer(10, 0, 0, 7);
  const FilterCase cases[] = {
      {"no host, no origin", true},
      {"localhost with a port", true, "localhost:9515"},
      {"loopback address", true, "127.0.0.1:1234"},
      {"bracketed loopback", true, "[::1]:9515"},
      // The plain loopback forms are told without a URL; their neighbours
      // take the URL parser's word.
      {"loopback without a port", true, "127.0.0.1"},
      {"localhost, highest port", true, "localhost:65535"},
      {"bracketed loopback without a port", true, "[::1]"},
      {"localhost in capitals", true, "LOCALHOST:9515"},
      {"blanks around the value", true, " localhost:9515 \t"},
      {"a blank inside the value", false, "localhost :9515"},
      {"port with a leading zero", true, "127.0.0.1:09515"},
      {"empty port", true, "localhost:"},
      // The name decides, whatever follows it.
      {"port out of range", true, "127.0.0.1:65536"},
      {"port that is no number", true, "localhost:95x5"},
      {"loopback name as a prefix", false, "localhost.evil.example:9515"},
      {"other loopback address", true, "127.0.0.2:9515"},
      {"another machine", false, "evil.example"},
      {"loopback then a foreign name", false, "127.0.0.1:9515,evil.example"},
      {"loopback with a path", false, "127.0.0.1:9515/x"},
      {"loopback with user info", false, "evil.example@127.0.0.1:9515"},
      {"loopback with a query", false, "127.0.0.1:9515?x"},
      {"loopback with a fragment", false, "localhost:9515#x"},
      {"loopback then a backslash", false, "127.0.0.1\\evil.example"},
      {"a tab inside the value", false, "localhost\t:9515"},
      {"own origin", true, "localhost:9515", "http://localhost:9515"},
      {"own origin by address", true, "127.0.0.1:9515", "http://127.0.0.1:9515"},
      {"page of another local server", false, "localhost:9515",
       "http://localhost:8000"},
      {"foreign origin", false, "localhost:9515", "http://evil.example"},
      {"foreign origin allowed by name", true, "localhost:9515",
       "http://evil.example", false, {"http://evil.example"}},
      {"allowed origins name origins, not hosts", false, "localhost:9515",
       "http://evil.example", false, {"evil.example"}},
      {"any origin", true, "localhost:9515", "http://evil.example", false,
       {"*"}},
      {"local origin, remote host", false, "evil.example",
       "http://localhost:9515", true},
      {"remote: foreign origin still refused", false, "localhost:9515",
       "http://evil.example", true},
      {"remote: unknown name", false, "evil.example.invalid", "", true},
      // This machine is "box.example.test" (OwnHostNamesTest covers the
      // name matching itself).
      {"remote: own name", true, "box.example.test:9515", "", true},
      {"remote: own bare label", true, "box", "", true},
      {"remote: own name in capitals", true, "Box.Example.TEST", "", true},
      {"remote: a name below the own one", false, "evil.box.example.test", "",
       true},
      {"remote: address of no interface", false, "192.0.2.1:9515", "", true},
      // The origin list never widens the Host rule: DNS rebinding would
      // reach the server again.
      {"remote: * admits no foreign host", false, "evil.example", "", true,
       {"*"}},
      {"remote: * admits no foreign host with its origin", false,
       "evil.example", "http://evil.example", true, {"*"}},
      {"remote: an allowed origin names no host", false, "app.example", "",
       true, {"app.example", "http://app.example"}},
      {"peer off the allowlist", false, "", "", true, {},
       {net::IPAddress::IPv4Localhost()}, other_peer},
      {"peer on the allowlist", true, "", "", true, {}, {other_peer},
       other_peer},
      // Requests a browser makes for a page: <img src>, a frame, a link
      // or a typed address reach no route; scripts of allowed origins do.
      {.name = "cross-site image", .allowed = false,
       .host = "127.0.0.1:9515",
       .headers = Fetch("cross-site", "no-cors", "image")},
      {.name = "same-site frame", .allowed = false, .host = "localhost:9515",
       .headers = Fetch("same-site", "navigate", "iframe")},
      {.name = "cross-site script fetch", .allowed = false,
       .host = "127.0.0.1:9515",
       .headers = Fetch("cross-site", "cors", "empty")},
      {.name = "site in any case", .allowed = false, .host = "127.0.0.1:9515",
       .headers = Fetch("Cross-Site", "cors", "empty")},
      {.name = "repeated site headers", .allowed = false,
       .host = "127.0.0.1:9515",
       .headers = Fetch("same-origin, cross-site", "cors", "empty")},
      {.name = "typed into the address bar", .allowed = false,
       .host = "127.0.0.1:9515",
       .headers = Fetch("none", "navigate", "document")},
      {.name = "own page's form", .allowed = false, .host = "localhost:9515",
       .origin = "http://localhost:9515",
       .headers = Fetch("same-origin", "navigate", "document")},
      {.name = "navigation without a destination", .allowed = false,
       .host = "127.0.0.1:9515", .headers = Fetch("none", "navigate", "")},
      {.name = "own page's no-cors image", .allowed = false,
       .host = "127.0.0.1:9515",
       .headers = Fetch("same-origin", "no-cors", "image")},
      {.name = "own page's script", .allowed = true, .host = "localhost:9515",
       .origin = "http://localhost:9515",
       .headers = Fetch("same-origin", "cors", "empty")},
      {.name = "own page's no-cors script fetch", .allowed = true,
       .host = "localhost:9515",
       .headers = Fetch("same-origin", "no-cors", "empty")},
      {.name = "allowed origin's script", .allowed = true,
       .host = "127.0.0.1:9515", .origin = "http://app.example",
       .allowed_origins = {"http://app.example"},
       .headers = Fetch("cross-site", "cors", "empty")},
      {.name = "allowed origin's frame", .allowed = false,
       .host = "127.0.0.1:9515", .origin = "http://app.example",
       .allowed_origins = {"http://app.example"},
       .headers = Fetch("cross-site", "navigate", "iframe")},
      {.name = "remote: cross-site image", .allowed = false, .host = "",
       .allow_remote = true,
       .headers = Fetch("cross-site", "no-cors", "image")},
  };
  // Counts the lookups through a pointer bound into the callback below, so it has to be declared
  // before the object that holds that callback.
  int lookups = 0;
  // The callback can run only once, so the names it returns have to be kept for the later rows.
  // Sharing one object over the whole table is what makes the count at the end meaningful; an
  // object for each row would look the names up again.
  OwnHostNames own_host_names(base::BindSingleUse(
      [](int* lookups) -> std::vector<std::string> {
        ++*lookups;
        return {"box.example.test"};
      },
      &lookups));
  for (const FilterCase& c : cases) {
    net::ServerRequest request;
    // Only the address varies from row to row; the port is the same for all of them.
    request.peer = net::IPEndPoint(c.peer, 40000);
    if (*c.host) request.headers["host"] = c.host;
    if (*c.origin) request.headers["origin"] = c.origin;
    // The names serve as keys as they stand, hence their lower case. These are set last, so a row
    // that listed "host" or "origin" here would overwrite the value from its own field.
    for (const auto& [name, value] : c.headers) request.headers[name] = value;
    EXPECT_EQ(c.allowed, IsRequestAllowed(request, c.allow_remote,
                                          c.allowed_ips, c.allowed_origins,
                                          local, own_host_names))
        << c.name;
  }
  // Every foreign name above was checked against one lookup.
  EXPECT_EQ(1, lookups);
}

// The hosts told local without a URL must be local by the URL's rules too,
// or the shortcut would change verdicts.
TEST(IsRequestAllowedTest, PlainLoopbackHostsAreLocalUrlsToo) {
  // Each of the three loopback names appears bare and with a port, at both a low and the highest
  // port number.
  for (const char* host : {"127.0.0.1", "127.0.0.1:1", "localhost",
                           "localhost:65535", "[::1]", "[::1]:9515"}) {
    // Validity is checked apart from locality, so a failure shows whether the host did not parse
    // or parsed as something that is not local.
    const url::CanonicalURL url(std::string("http://") + host);
    EXPECT_TRUE(url.is_valid()) << host;
    EXPECT_TRUE(net::IsLocalhostUrl(url)) << host;
  }
}

// The filter's verdict on a Host and an Origin when every one of them goes
// through the URL parser, as before plain loopback forms were told apart
// without one: the reference the shortcuts must agree with (local-only
// listener, no fetch headers, no IP allowlist).
bool VerdictByUrlParser(std::string_view host, std::string_view origin,
                        const std::vector<std::string>& allowed_origins,
                        const net::IPEndPoint& local) {
  if (host.find_first_of(",/\\@?# \t") != std::string_view::npos)
    return false;
  // No Origin gives a default URL, which is not valid, so the own-origin test below comes out
  // false; the later check for an empty origin keeps that from refusing the request.
  const url::CanonicalURL origin_url =
      origin.empty() ? url::CanonicalURL() : url::CanonicalURL(origin);
  const bool origin_local = !origin.empty() && net::IsLocalhostUrl(origin_url);
  const bool host_local =
      !host.empty() &&
      net::IsLocalhostUrl(url::CanonicalURL("http://" + std::string(host)));
  if (origin_local && !host_local) return false;
  const bool own_origin = origin_url.is_valid() &&
                          origin_url.HasScheme("http") &&
                          net::IsLocalhostUrl(origin_url) &&
                          origin_url.PortOrDefault() == local.port();
  const bool allowed_origin =
      std::find(allowed_origins.begin(), allowed_origins.end(), "*") !=
          allowed_origins.end() ||
      std::find(allowed_origins.begin(), allowed_origins.end(), origin) !=
          allowed_origins.end();
  // A refused origin ends it here, but an accepted one settles nothing yet: the Host still has to
  // be absent or local, so "*" together with the Host evil.example is refused.
  if (!origin.empty() && !own_origin && !allowed_origin) return false;
  return host.empty() || host_local;
}

// Compares the filter with VerdictByUrlParser over every combination of the lists below. Nothing
// states which verdict is right; only a difference between the two fails.
TEST(IsRequestAllowedTest, ShortcutsGiveTheUrlParsersVerdicts) {
  // Plain loopback forms stand beside close variants, such as a capitalised name, a leading zero,
  // an empty or too large port and trailing text, because a shortcut that matches text is most
  // likely to go wrong at those edges.
  const char* const hosts[] = {
      "", "127.0.0.1", "127.0.0.1:9515", "localhost", "localhost:80",
      "localhost:9515", "[::1]", "[::1]:9515", "LOCALHOST:9515",
      "127.0.0.1:09515", "localhost:", "localhost:0", "localhost:65536",
      "127.0.0.2:9515", "[::1]x", "localhost.evil.example", "evil.example"};
  // The same edges for origins, with another scheme, a trailing slash and the literal "null",
  // which browsers send for a page whose origin is opaque.
  const char* const origins[] = {"",
                                 "http://localhost",
                                 "http://localhost:80",
                                 "http://localhost:9515",
                                 "http://127.0.0.1:9515",
                                 "http://127.0.0.1:09515",
                                 "http://[::1]",
                                 "http://[::1]:9515",
                                 "http://LOCALHOST:9515",
                                 "HTTP://localhost:9515",
                                 "https://localhost:9515",
                                 "http://localhost:9515/",
                                 "http://localhost:",
                                 "http://localhost:0",
                                 "http://localhost:65536",
                                 "http://localhost:8000",
                                 "http://127.0.0.2:9515",
                                 "http://localhost.evil.example:9515",
                                 "http://evil.example",
                                 "null"};
  // No list, the wildcard, and one exact origin that is local but on neither of the listener
  // ports, so it can pass only by being listed.
  const std::vector<std::string> allowed_lists[] = {
      {}, {"*"}, {"http://localhost:8000"}};
  // A local-only filter never asks for the machine's names.
  const std::shared_ptr<OwnHostNames> own_host_names = UnusedHostNames();
  // Counted so that the test cannot pass by comparing fewer combinations than intended.
  int compared = 0;
  for (uint16_t port : {9515, 80}) {
    const net::IPEndPoint local(net::IPAddress::IPv4Localhost(), port);
    for (const auto& allowed_origins : allowed_lists) {
      for (const char* host : hosts) {
        for (const char* origin : origins) {
          net::ServerRequest request;
          request.peer = net::IPEndPoint(net::IPAddress::IPv4Localhost(), 1);
          if (*host) request.headers["host"] = host;
          if (*origin) request.headers["origin"] = origin;
          // The reference has no notion of remote access, an IP allowlist or fetch headers, so the
          // filter is called with the first two off and the request carries no such headers;
          // otherwise the two would answer different questions.
          EXPECT_EQ(VerdictByUrlParser(host, origin, allowed_origins, local),
                    IsRequestAllowed(request, false, {}, allowed_origins,
                                     local, *own_host_names))
              << "host " << host << ", origin " << origin << ", port "
              << port << ", " << allowed_origins.size() << " allowed";
          ++compared;
        }
      }
    }
  }
  // Ports, allowed lists, hosts and origins, 2040 combinations in all. Adding an entry to one of
  // the lists means changing the matching factor here.
  EXPECT_EQ(2 * 3 * 17 * 20, compared);
}

// A listener that also tells the test of every upgrade it passes on, after
// passing it on: the test then answers it as the command thread would.
class UpgradeReportingServer : public WebDriverHttpServer {
 public:
  using WebDriverHttpServer::WebDriverHttpServer;

  void OnWebSocketRequest(int connection_id,
                          const net::ServerRequest& request) override {
    WebDriverHttpServer::OnWebSocketRequest(connection_id, request);
    // The listener's own code is still on the stack at this point, so the tests post their answers
    // as tasks from the hook instead of giving them inside it. With no hook set, nothing more
    // happens to the upgrade here.
    if (on_upgrade) on_upgrade(connection_id);
  }

  // The server lives until the fixture is destroyed, which is after the test body. A function that
  // captures a test's locals by reference has to be cleared before those go out of scope.
  std::function<void(int connection_id)> on_upgrade;
};

// A listener whose requests are answered by the test: paths starting with
// "/hold" wait until three have arrived and are then answered last first,
// "/drop" is never answered, others are answered at once. Every answer's body is the request's path.
class WebDriverHttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The two empty lists mean no limit on peer addresses and no extra origins, so a request with
    // an Origin passes only if that origin is the server's own. Requests come back to OnRequests
    // through a callback bound to this fixture.
    server_ = std::make_unique<UpgradeReportingServer>(
        std::vector<net::IPAddress>(), std::vector<std::string>(),
        base::BindReusable(&WebDriverHttpServerTest::OnRequests, this),
        base::WeakHandle<HttpHandler>(), executor_.GetTaskRunner(),
        UnusedHostNames());
    // Port 0 lets the system pick a free port, so tests running side by side do not collide; the
    // port chosen is read back below. A fatal failure in SetUp keeps the test body from running
    // against a dead listener.
    ASSERT_EQ(net::OK, server_->StartListening(0, false, true));
    port_ = server_->local_address().port();
    ASSERT_NE(0, port_);
  }

  // The server hands over requests in batches, and a batch is expected to hold at least one. They
  // are handled in the order of the batch and moved out of it, so its entries are spent
  // afterwards.
  void OnRequests(std::vector<PendingRequest>* requests) {
    ASSERT_FALSE(requests->empty());
    for (auto& [request, sender] : *requests)
      OnRequest(std::move(request), std::move(sender));
  }

  void OnRequest(net::ServerRequest request, ResponseSender sender) {
    // Returns without running the sender, which is how a request that gets no answer looks to the
    // server.
    if (request.path == "/drop") return;  // Never answered.
    // A search that may match only at position 0, in other words a test for the prefix: /hold1
    // matches, /after does not and is answered at once.
    if (request.path.rfind("/hold", 0) != 0) {
      Answer(request.path, sender);
      return;
    }
    held_.emplace_back(request.path, std::move(sender));
    // The third arrival releases all of them. For /hold1, /hold2 and /hold3 the answers are given
    // as 3, 2, 1, so a client that reads 1, 2, 3 shows that the server restored the order.
    if (held_.size() < 3) return;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
      Answer(it->first, it->second);
    // The count starts again for the next three, which lets one test run several connections with
    // three held requests each, one after the other.
    held_.clear();
  }

  // The body's length reaches the client as well: "/still" gives Content-Length:6 and "/open"
  // gives 5 in the replies that RefusalsAndConnectionClose compares in full.
  static void Answer(const std::string& path, const ResponseSender& sender) {
    auto response = std::make_unique<net::ServerResponse>(200);
    response->SetBody(path, "text/plain");
    sender.Run(std::move(response));
  }

  // Runs a python3 script that may use connect() and responses(); returns
  // what it printed.
  std::string RunPython(const std::string& script) {
    // A raw string, so the backslash escapes are left for Python to read. In the text that
    // responses() returns, "||" marks the end of the headers, and the scripts split on it to get
    // the body. It needs a Content-Length in each reply, and bytes it read beyond the last reply
    // asked for are dropped when it returns, so a script asks in one call for all the replies it
    // expects from one burst.
    std::string prelude = R"(
import socket
def connect():
    return socket.create_connection(('127.0.0.1', PORT), timeout=20)
# Reads `count` whole responses; each comes back as its text with "|" for
# every CR LF.
def responses(s, count):
    data, out = b'', []
    while len(out) < count:
        while b'\r\n\r\n' not in data:
            d = s.recv(65536)
            if not d: raise SystemExit('closed after %r' % data)
            data += d
        head, rest = data.split(b'\r\n\r\n', 1)
        length = int([l.split(b':', 1)[1] for l in head.split(b'\r\n')
                      if l.lower().startswith(b'content-length:')][0])
        while len(rest) < length:
            d = s.recv(65536)
            if not d: raise SystemExit('closed inside a body')
            rest += d
        out.append((head + b'\r\n\r\n' + rest[:length]).decode().replace('\r\n', '|'))
        data = rest[length:]
    return out
)";
    // Replaces the one PORT in the prelude, before the script is appended, so the script's own
    // text is left alone.
    prelude.replace(prelude.find("PORT"), 4, std::to_string(port_));
    // The listener has to be served while this waits for the peer, or the client would sit there
    // until its timeout. Only the output is handed on, so a script that stops early shows up as
    // text missing from the comparison.
    return base::RunPeerProcess({"python3", "-c", prelude + script})
        .output;
  }

  // Sends two held requests and a WebSocket upgrade in one write, and
  // returns what the client read: the replies ("status body") until a 101,
  // then frames ("kind payload"), "EOF" when the server closes first. After
  // `items` of them, with `then_ping`, the client pings and reads one more.
  std::string RunPipelinedUpgrade(int items, bool then_ping) {
    // The reader starts out parsing HTTP replies and switches to frames once it has seen a 101, so
    // a reply sent after the handshake would be misread and show up in the output. A 101 without a
    // Content-Length counts as having no body. Frames are read with the 7-bit length only, so
    // payloads must stay below 126 bytes: "first" arrives as two header bytes and five of text and
    // becomes "text first". A close frame gives its code from the first two bytes, then its
    // reason.
    std::string script = R"(
import struct
s = connect()
s.settimeout(10)
s.sendall(b'GET /hold1 HTTP/1.1\r\n\r\nGET /hold2 HTTP/1.1\r\n\r\n'
          b'GET /session HTTP/1.1\r\nConnection: Upgrade\r\n'
          b'Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n'
          b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n')
data, frames, out = b'', False, []
def read(count):
    global data, frames
    while len(out) < count:
        item = None
        if not frames and b'\r\n\r\n' in data:
            head, rest = data.split(b'\r\n\r\n', 1)
            lines = head.decode().split('\r\n')
            length = ([int(l.split(':', 1)[1]) for l in lines[1:]
                       if l.lower().startswith('content-length:')] or [0])[0]
            if len(rest) >= length:
                status = lines[0].split(' ')[1]
                item = (status + ' ' + rest[:length].decode()).strip()
                data, frames = rest[length:], status == '101'
        elif frames and len(data) >= 2 and len(data) >= 2 + (data[1] & 0x7f):
            op, payload = data[0] & 0x0f, data[2:2 + (data[1] & 0x7f)]
            data = data[2 + len(payload):]
            if op == 8:
                item = 'close %d %s' % (struct.unpack('>H', payload[:2])[0],
                                        payload[2:].decode())
            else:
                item = {1: 'text', 10: 'pong'}.get(op, str(op)) + ' ' + \
                       payload.decode()
        if item is not None:
            out.append(item)
            continue
        try:
            d = s.recv(65536)
        except TimeoutError:
            out.append('nothing more within 10 s')
            return
        if not d:
            out.append('EOF')
            return
        data += d
read(ITEMS)
if PING:
    mask = b'\x01\x02\x03\x04'
    s.sendall(bytes([0x89, 0x81]) + mask + bytes([ord('p') ^ mask[0]]))
    read(ITEMS + 1)
print('|'.join(out))
)";
    // ITEMS occurs twice in the script, for the first read and for the one after the ping. Each
    // call replaces the first occurrence still left, hence the same line twice.
    script.replace(script.find("ITEMS"), 5, std::to_string(items));
    script.replace(script.find("ITEMS"), 5, std::to_string(items));
    // Python's spelling of the two values. With the ping, the client sends a masked frame with the
    // payload "p" and reads until it has one item more; the pong carries the payload back, giving
    // "pong p".
    script.replace(script.find("PING"), 4, then_ping ? "True" : "False");
    return RunPython(script);
  }

  // Answers the requests held so far without waiting for a third, in the
  // order they came or last first.
  void AnswerHeld(bool last_first) {
    // Turns the stored list round so that one loop serves both orders.
    if (last_first) std::reverse(held_.begin(), held_.end());
    // Needed where a test sends only two held requests: they never reach the count of three at
    // which OnRequest would release them.
    for (const auto& [path, sender] : held_) Answer(path, sender);
    held_.clear();
  }

  // Declared before the server, which uses its task runner, and therefore destroyed after it.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  std::unique_ptr<UpgradeReportingServer> server_;
  // Where RunPython connects. A test that starts a listener of its own stores that listener's port
  // here to send the client there.
  uint16_t port_ = 0;
  // Path and sender of each request still waiting, in the order of arrival.
  std::vector<std::pair<std::string, ResponseSender>> held_;
};

// Four requests go out in one write. The three held ones are answered last first by the fixture,
// yet the client has to read them in the order it asked, with /after behind them.
TEST_F(WebDriverHttpServerTest, PipelinedRepliesKeepRequestOrder) {
  EXPECT_EQ(
      "/hold1 /hold2 /hold3 /after\n",
      RunPython(R"(
s = connect()
s.sendall(b''.join(b'GET /%s HTTP/1.1\r\nHost: localhost\r\n\r\n' % p
                   for p in [b'hold1', b'hold2', b'hold3', b'after']))
print(' '.join(r.split('||')[1] for r in responses(s, 4)))
)"));
}

// Five requests, four replies: the place of /drop must not block the queue. If it did, the client
// would wait for /hold2 until its timeout and the output would lack the bodies.
TEST_F(WebDriverHttpServerTest, DroppedRequestsDoNotHoldBackLaterReplies) {
  EXPECT_EQ(
      "/hold1 /hold2 /hold3 /after\n",
      RunPython(R"(
s = connect()
s.sendall(b''.join(b'GET /%s HTTP/1.1\r\n\r\n' % p
                   for p in [b'hold1', b'drop', b'hold2', b'hold3', b'after']))
print(' '.join(r.split('||')[1] for r in responses(s, 4)))
)"));
}

// A malformed request after pipelined ones: the replies to those come
// first, in their order, however late they are given; then the 400 and the
// close. Nothing after the malformed request is served.
TEST_F(WebDriverHttpServerTest, MalformedRequestIsRefusedAfterEarlierReplies) {
  // The fourth reply carries the error as JSON; cutting its message at the first ": " leaves
  // "malformed request line" from "invalid argument: malformed request line". The last read
  // returns nothing only if the server has closed the connection, and a reply to /after would make
  // it print "open".
  EXPECT_EQ(
      "/hold1 /hold2 /hold3\n"
      "400 malformed request line\n"
      "closed\n",
      RunPython(R"(
import json
s = connect()
s.sendall(b''.join(b'GET /%s HTTP/1.1\r\n\r\n' % p
                   for p in [b'hold1', b'hold2', b'hold3']) +
          b'xyz\r\n\r\nGET /after HTTP/1.1\r\n\r\n')
replies = responses(s, 4)
print(' '.join(r.split('||')[1] for r in replies[:3]))
error = json.loads(replies[3].split('||', 1)[1])['value']
print(replies[3].split(' ')[1], error['message'].split(': ', 1)[1])
print('closed' if not s.recv(65536) else 'open')
)"));
}

// A request line of another protocol gets no reply of its own, but the
// requests before it are still answered, in order, however late; then the
// connection is closed. Nothing after that line is served.
TEST_F(WebDriverHttpServerTest, OtherProtocolIsClosedAfterEarlierReplies) {
  // Each case uses a new connection, one after the other, and the three held requests of one are
  // released before the next begins. The last case covers a reply that was given at once instead
  // of late. A reply to the foreign line or to /after would turn "closed" into "open" with the
  // bytes that came.
  EXPECT_EQ(
      "HTTP/1.0: /hold1 /hold2 /hold3 closed\n"
      "HTTP/2.0: /hold1 /hold2 /hold3 closed\n"
      "preface: /hold1 /hold2 /hold3 closed\n"
      "after one answered at once: /status closed\n",
      RunPython(R"(
held = b''.join(b'GET /%s HTTP/1.1\r\n\r\n' % p
                for p in [b'hold1', b'hold2', b'hold3'])
cases = [
  ('HTTP/1.0', held, 3, b'GET /status HTTP/1.0\r\nHost: localhost\r\n\r\n'),
  ('HTTP/2.0', held, 3, b'GET / HTTP/2.0\r\n\r\n'),
  ('preface', held, 3, b'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n'),
  ('after one answered at once', b'GET /status HTTP/1.1\r\n\r\n', 1,
   b'GET / HTTP/1.0\r\n\r\n'),
]
for name, before, count, line in cases:
    s = connect()
    s.sendall(before + line + b'GET /after HTTP/1.1\r\n\r\n')
    replies = responses(s, count)
    rest = s.recv(65536)
    print(name + ':', ' '.join(r.split('||')[1] for r in replies),
          'closed' if not rest else 'open: %r' % rest)
)"));
}

// An upgrade after requests whose replies come late: the answer to the
// upgrade, whether the handshake or a refusal, and whatever the server then
// sends or does on the connection, wait until those replies are out, however
// early the command side gives them, and whatever order they are given in.
// The replies are neither lost to a close nor taken by the client for
// WebSocket frames.
TEST_F(WebDriverHttpServerTest, UpgradeIsAnsweredAfterEarlierReplies) {
  struct Case {
    const char* name;
    // What the command side does with the upgrade. It runs as a posted task while both earlier
    // requests are still unanswered.
    std::function<void(WebDriverHttpServer&, int connection_id)> answer;
    // Replies, frames and the end of the stream count alike: two replies and EOF make the 3 of the
    // "closed" case.
    int items;       // What the client reads before it tells.
    bool then_ping;  // A ping from the client once it has read them.
    const char* expected;
  };
  const Case cases[] = {
      {"accepted",
       [](WebDriverHttpServer& server, int id) {
         server.AcceptWebSocket(id, net::ServerRequest());
         // Sent right after the accept, while the replies to /hold1 and /hold2 are still missing.
         // The client must find it behind the 101, so the server has to keep both back.
         server.SendOverWebSocket(id, "first");
       },
       4, true, "200 /hold1|200 /hold2|101|text first|pong p"},
      {"accepted, then ended with a close frame",
       [](WebDriverHttpServer& server, int id) {
         server.AcceptWebSocket(id, net::ServerRequest());
         // Ending the connection this early must not cost the client the two replies or the
         // handshake before the close frame.
         server.CloseWebSocket(id, 1001, "going away");
       },
       4, false, "200 /hold1|200 /hold2|101|close 1001 going away"},
      {"refused",
       [](WebDriverHttpServer& server, int id) {
         net::ServerResponse refusal(400);
         refusal.SetBody("refused", "text/plain");
         refusal.AddHeader("Connection", "close");
         server.RefuseWebSocket(id, refusal);
       },
       4, false, "200 /hold1|200 /hold2|400 refused|EOF"},
      {"closed",
       [](WebDriverHttpServer& server, int id) { server.Close(id); }, 3,
       false, "200 /hold1|200 /hold2|EOF"},
  };
  for (const Case& test : cases) {
    // Each answer is tried with the late replies given in request order and in reverse; the text
    // expected is the same for both.
    for (const bool last_first : {false, true}) {
      // Runs when the upgrade arrives and posts two tasks, which the runner takes in the order
      // they were posted. The connection id is copied into the first task because the parameter is
      // gone by the time it runs; the loop variables are still there, since the client is waiting
      // for what these tasks send.
      server_->on_upgrade = [&](int connection_id) {
        // As from the command thread: the answer first, the earlier replies
        // after it.
        executor_.GetTaskRunner()->PostTask(
            FROM_HERE, base::BindSingleUse([&, connection_id] {
              test.answer(*server_, connection_id);
            }));
        // Only now are /hold1 and /hold2 answered, so whatever the first task asked for had to
        // wait inside the server.
        executor_.GetTaskRunner()->PostTask(
            FROM_HERE, base::BindSingleUse(
                           [this, last_first] { AnswerHeld(last_first); }));
      };
      EXPECT_EQ(std::string(test.expected) + "\n",
                RunPipelinedUpgrade(test.items, test.then_ping))
          << test.name << (last_first ? ", replies last first" : "");
      // The hook refers to the variables of this round, so it must not stay behind when they go.
      server_->on_upgrade = nullptr;
    }
  }
}

// At the server's end the requests not answered yet get the reply given for
// them; an upgrade accepted behind them is answered after those replies.
TEST_F(WebDriverHttpServerTest, UpgradeIsAnsweredAfterTheRepliesOfTheEnd) {
  // The accept is posted first and the replies of the end second, so the handshake is ready before
  // the two requests ahead of it have an answer.
  server_->on_upgrade = [this](int connection_id) {
    executor_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([this, connection_id] {
          server_->AcceptWebSocket(connection_id, net::ServerRequest());
          server_->SendOverWebSocket(connection_id, "first");
        }));
    executor_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([this] {
          // One response serves all requests still open: /hold1 and /hold2 each get the 500. Their
          // senders stay unused in held_, so the replies the client reads come from this call
          // alone.
          net::ServerResponse unfinished(500);
          unfinished.SetBody("unfinished", "text/plain");
          server_->AnswerUnansweredRequests(unfinished);
        }));
  };
  EXPECT_EQ("500 unfinished|500 unfinished|101|text first\n",
            RunPipelinedUpgrade(4, false));
}

TEST_F(WebDriverHttpServerTest, RefusalsAndConnectionClose) {
  // The replies are compared in full, so their header order and lengths count too. The refusal's
  // sentence has 93 characters, and rewording it means changing both lengths. An ordinary request
  // gets it as text/plain, a refused upgrade as text/html. The upgrade is refused for its Origin,
  // which is local but neither the server's own nor in the empty list.
  EXPECT_EQ(
      "HTTP/1.1 403 Forbidden|Content-Length:93|Content-Type:text/plain||"
      "The request was rejected by the server (e.g. unauthorized IP, or "
      "invalid Host/Origin header).\n"
      "HTTP/1.1 200 OK|Content-Length:6|Content-Type:text/plain||/still\n"
      "HTTP/1.1 200 OK|Content-Length:6|Content-Type:text/plain|"
      "Connection:close||/close\n"
      "HTTP/1.1 200 OK|Content-Length:5|Content-Type:text/plain||/open\n"
      "HTTP/1.1 403 Forbidden|Content-Length:93|Content-Type:text/html||"
      "The request was rejected by the server (e.g. unauthorized IP, or "
      "invalid Host/Origin header).\n",
      RunPython(R"(
s = connect()
s.sendall(b'GET /status HTTP/1.1\r\nHost: evil.example\r\n\r\n')
print(responses(s, 1)[0])
# The refused connection stays open.
s.sendall(b'GET /still HTTP/1.1\r\n\r\n')
print(responses(s, 1)[0])
# "Connection: close" is echoed, but the server leaves closing to the client.
s.sendall(b'GET /close HTTP/1.1\r\nConnection: close\r\n\r\n')
print(responses(s, 1)[0])
s.sendall(b'GET /open HTTP/1.1\r\n\r\n')
print(responses(s, 1)[0])
w = connect()
w.sendall(b'GET /session HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
          b'Origin: http://localhost:8000\r\nSec-WebSocket-Version: 13\r\n'
          b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n')
print(responses(w, 1)[0])
)"));
}

// The filter runs on an upgrade before its form is judged: a peer it
// refuses gets the 403, whatever else is wrong with the upgrade, and
// nothing it sends after is served. A peer it admits still gets the 400
// of a malformed upgrade.
TEST_F(WebDriverHttpServerTest, UpgradesAreFilteredBeforeTheirFormIsJudged) {
  // Status, content type and body of the refusal, followed by what the client read afterwards. The
  // same text is expected for each refused row, so the reason for a refusal never shows.
  const std::string refused =
      "403 text/html The request was rejected by the server (e.g. "
      "unauthorized IP, or invalid Host/Origin header). then nothing";
  // The rows combine a foreign host, origin or page with a sound or a faulty upgrade; only the
  // last row passes the filter and gets as far as the version error. After a refusal the client
  // sends an empty masked text frame and a plain request, shuts down its sending side and reads to
  // the end, so anything served would show up after "then".
  EXPECT_EQ(
      "foreign host, sound: " + refused + "\n" +
      "foreign host, version 7: " + refused + "\n" +
      "foreign host, no key: " + refused + "\n" +
      "foreign host, malformed extensions: " + refused + "\n" +
      "foreign host, post: " + refused + "\n" +
      "foreign origin, version 7: " + refused + "\n" +
      "page's frame, version 7: " + refused + "\n" +
      "local, version 7: 400 application/json; charset=utf-8 invalid "
      "argument: Invalid request format. The version is not valid.\n",
      RunPython(R"(
import json
key = b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
v13 = b'Sec-WebSocket-Version: 13\r\n' + key
v7 = b'Sec-WebSocket-Version: 7\r\n' + key
evil = b'Host: evil.example\r\n'
local = b'Host: 127.0.0.1\r\n'
for name, method, headers in [
        ('foreign host, sound', b'GET', evil + v13),
        ('foreign host, version 7', b'GET', evil + v7),
        ('foreign host, no key', b'GET', evil + b'Sec-WebSocket-Version: 13\r\n'),
        ('foreign host, malformed extensions', b'GET',
         evil + v13 + b'Sec-WebSocket-Extensions: permessage-deflate; x=\r\n'),
        ('foreign host, post', b'POST', evil + v13),
        ('foreign origin, version 7', b'GET',
         local + b'Origin: http://evil.example\r\n' + v7),
        ("page's frame, version 7", b'GET',
         local + b'Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: navigate\r\n'
         b'Sec-Fetch-Dest: iframe\r\n' + v7),
        ('local, version 7', b'GET', local + v7)]:
    s = connect()
    s.sendall(method + b' /session HTTP/1.1\r\nConnection: Upgrade\r\n'
              b'Upgrade: websocket\r\n' + headers + b'\r\n')
    reply = responses(s, 1)[0]
    head, body = reply.split('||', 1)
    status = head.split(' ')[1]
    content_type = [l.split(':', 1)[1] for l in head.split('|')
                    if l.startswith('Content-Type:')][0]
    if status == '400':
        print(name + ':', status, content_type,
              json.loads(body)['value']['message'])
        continue
    # A frame and a request after the refusal: neither is served, and the
    # connection ends when the client ends it.
    s.sendall(bytes([0x81, 0x80]) + b'\x00' * 4 + b'GET /after HTTP/1.1\r\n\r\n')
    s.shutdown(socket.SHUT_WR)
    rest = b''
    while True:
        d = s.recv(65536)
        if not d: break
        rest += d
    print(name + ':', status, content_type, body,
          'then nothing' if not rest else 'then %r' % rest)
)"));
}

// The filter sees the peer of an upgrade: one on the IP allowlist passes
// it (and meets the form's 400), one off the list does not.
TEST_F(WebDriverHttpServerTest, UpgradesAreFilteredByTheirPeer) {
  for (const auto& [allowed, status] :
       {std::pair{net::IPAddress::IPv4Localhost(), "400"},
        std::pair{net::IPAddress(10, 0, 0, 7), "403"}}) {
    // The allowlist is fixed at construction, so each round needs a listener of its own. The
    // request callback can stay empty because the client sends nothing but one upgrade, which is
    // turned down either way.
    WebDriverHttpServer listener(
        {allowed}, {}, HttpRequestCallback(), base::WeakHandle<HttpHandler>(),
        executor_.GetTaskRunner(), UnusedHostNames());
    ASSERT_EQ(net::OK, listener.StartListening(0, false, true));
    // Sends RunPython's client to this listener instead of the fixture's.
    port_ = listener.local_address().port();
    EXPECT_EQ(std::string(status) + "\n", RunPython(R"(
s = connect()
s.sendall(b'GET /session HTTP/1.1\r\nConnection: Upgrade\r\n'
          b'Upgrade: websocket\r\nSec-WebSocket-Version: 7\r\n'
          b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n')
print(responses(s, 1)[0].split(' ')[1])
)")) << allowed.ToString();
  }
}

// Requests the server cannot take are answered with the W3C error
// "invalid argument" and their connection is closed; none reaches the
// command side.
TEST_F(WebDriverHttpServerTest, MalformedRequestsGetTheW3cErrorAndAClose) {
  // Each case has its own connection, and the read after the reply has to come back empty, which
  // is how the close shows. The lengths -5 and 1e3 are refused although a lenient number parser
  // could take them, and two Content-Length headers are refused as well. The closing request for
  // /fine shows that the listener still serves new connections after all these refusals.
  EXPECT_EQ(
      "negative length: 400 invalid argument | invalid argument: request "
      "content-length is not "
      "a decimal number closed\n"
      "letters in the length: 400 invalid argument | invalid argument: request "
      "content-length is "
      "not a decimal number closed\n"
      "two lengths: 400 invalid argument | invalid argument: request "
      "content-length is not a "
      "decimal number closed\n"
      "header line without a colon: 400 invalid argument | invalid argument: "
      "malformed request "
      "header line closed\n"
      "colonless line before a smuggled request: 400 invalid argument | "
      "invalid argument: "
      "malformed request header line closed\n"
      "upgrade of another version: 400 invalid argument | invalid argument: "
      "Invalid request "
      "format. The version is not valid. closed\n"
      "upgrade without a key: 400 invalid argument | invalid argument: Invalid "
      "request format. "
      "Sec-WebSocket-Key is empty or isn't specified. closed\n"
      "upgrade with a malformed extension: 400 invalid argument | invalid "
      "argument: Invalid "
      "request format. Sec-WebSocket-Extensions is malformed. closed\n"
      "garbage: 400 invalid argument | invalid argument: malformed request "
      "line closed\n"
      "bare line feed after the request line: 400 invalid argument | invalid "
      "argument: malformed request line closed\n"
      "bare line feed after a header: 400 invalid argument | invalid "
      "argument: malformed request header line closed\n"
      "after them: /fine\n",
      RunPython(R"(
import json
up = b'GET /session HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
key = b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
cases = [
  ('negative length', b'POST /session HTTP/1.1\r\nContent-Length: -5\r\n\r\n'),
  ('letters in the length', b'POST /session HTTP/1.1\r\nContent-Length: 1e3\r\n\r\n'),
  ('two lengths', b'POST /x HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 9\r\n\r\n'),
  ('header line without a colon', b'GET /status HTTP/1.1\r\nHost\r\n\r\n'),
  ('colonless line before a smuggled request',
   b'GET /status HTTP/1.1\r\nX-Pad\r\n\r\nGET /shutdown HTTP/1.1\r\n\r\n'),
  ('upgrade of another version',
   up + b'Sec-WebSocket-Version: 12\r\n' + key + b'\r\n'),
  ('upgrade without a key', up + b'Sec-WebSocket-Version: 13\r\n\r\n'),
  ('upgrade with a malformed extension', up +
   b'Sec-WebSocket-Version: 13\r\n' + key +
   b'Sec-WebSocket-Extensions: permessage-deflate; x=\r\n\r\n'),
  ('garbage', b'xyz\r\n\r\n'),
  ('bare line feed after the request line',
   b'GET /status HTTP/1.1\nHost: localhost\r\n\r\n'),
  ('bare line feed after a header',
   b'GET /status HTTP/1.1\r\nHost: localhost\n\r\n'),
]
for name, data in cases:
    s = connect()
    s.sendall(data)
    reply = responses(s, 1)[0]
    status = reply.split(' ')[1]
    error = json.loads(reply.split('||', 1)[1])['value']
    rest = s.recv(65536)
    print(name + ':', status, error['error'], '|', error['message'],
          'closed' if not rest else 'open: %r' % rest)
s = connect()
s.sendall(b'GET /fine HTTP/1.1\r\n\r\n')
print('after them:', responses(s, 1)[0].split('||')[1])
)"));
}

// A body beyond what the process buffers keeps its own status (the HTTP
// server's 413) under the same W3C error body.
TEST_F(WebDriverHttpServerTest, RefusedBodiesKeepTheirStatus) {
  // The two statuses differ while the error text stays the same, which shows that the status is
  // passed through and not derived from the error. The response is built directly, without a
  // connection.
  for (int status : {400, 413}) {
    const net::ServerResponse response =
        server_->ResponseForRefusedRequest(status, "too much");
    EXPECT_EQ(status, response.status_code());
    std::optional<base::Value> body =
        base::JsonReadValue(response.body(), 0, base::JSON_MAX_DEPTH);
    // Fatal, because the lines below take the value out of the optional and read it as a
    // dictionary.
    ASSERT_TRUE(body && body->kind() == base::ValueKind::kDict) << status;
    const base::DictValue& dict = base::ValueGetDict(*body);
    EXPECT_EQ("invalid argument", *base::DictFindStringByPath(dict, "value.error"));
    EXPECT_EQ("invalid argument: too much",
              *base::DictFindStringByPath(dict, "value.message"));
    // Looks for the name and value as one pair, so a different charset or a missing one fails as
    // well.
    EXPECT_NE(response.headers().end(),
              std::find(response.headers().begin(), response.headers().end(),
                        net::ServerResponse::Header(
                            "Content-Type", "application/json; charset=utf-8")));
  }
}

// The fixture's listener already holds port_, so a second one asking for the same port has to get
// the error back from StartListening and not move to another port.
TEST_F(WebDriverHttpServerTest, BusyPortIsReported) {
  WebDriverHttpServer second({}, {}, HttpRequestCallback(),
                             base::WeakHandle<HttpHandler>(),
                             executor_.GetTaskRunner(), UnusedHostNames());
  EXPECT_EQ(net::ERR_ADDRESS_IN_USE, second.StartListening(port_, false, true));
}

}  // namespace
}  // namespace webdriver

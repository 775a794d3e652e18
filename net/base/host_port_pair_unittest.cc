/*
 * Tables fix which texts SplitHostAndPort and FromString accept; the remaining tests check the
 * text forms, the conversions from URL, tuple and endpoint, the log line for a NUL byte and the
 * null-pointer check. Some inputs appear in both tables because FromString is stricter: it needs a
 * port and refuses bare IPv6.
 */
#include "net/base/host_port_pair.h"

#include <optional>

#include "gtest/gtest.h"
#include "net/base/ip_endpoint.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "url/scheme_host_port_tuple.h"

namespace net {
namespace {

TEST(HostAndPortTest, SplitHostAndPortTable) {
  struct {
    const char* text;
    // Absent means the text must be refused; a port of -1 means it is accepted but names no port.
    std::optional<std::pair<const char*, int>> expected;
  } const kCases[] = {
      {"host:80", {{"host", 80}}},
      {"host", {{"host", -1}}},
      {"host:0", {{"host", 0}}},
      {"host:00080", {{"host", 80}}},
      {"host:65535", {{"host", 65535}}},
      {"host:65536", std::nullopt},
      {"host:-1", std::nullopt},
      {"host:8a", std::nullopt},
      {"host:", std::nullopt},
      {"", std::nullopt},
      {":80", std::nullopt},
      {"[::1]:443", {{"::1", 443}}},
      {"[::1]", {{"::1", -1}}},
      {"[2001:db8::1]:8080", {{"2001:db8::1", 8080}}},
      {"[::1", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[zz]:80", std::nullopt},
      {"[1.2.3.4]:80", std::nullopt},
      {"user@host:80", std::nullopt},
      {"user:pass@host", std::nullopt},
      {"@host", std::nullopt},
      // The last colon starts the port: why FromString refuses bare IPv6.
      {"::1", {{":", 1}}},
      {"1.2.3.4:5", {{"1.2.3.4", 5}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // These starting values match no row, so an accepted text passes only if both outputs were
    // written.
    std::string host = "unchanged";
    int port = 12345;
    bool ok = SplitHostAndPort(c.text, &host, &port);
    // ASSERT rather than EXPECT, since `expected` is dereferenced below and must hold a value
    // whenever `ok` is true.
    ASSERT_EQ(ok, c.expected.has_value());
    if (ok) {
      EXPECT_EQ(host, c.expected->first);
      EXPECT_EQ(port, c.expected->second);
    }
  }
}

TEST(HostAndPortTest, FromStringTable) {
  struct {
    const char* text;
    // For a refused text, this and `port` are the values of the default pair: an empty host and
    // port 0.
    const char* host;
    uint16_t port;
  } const kCases[] = {
      {"example:0", "example", 0},
      {"example:443", "example", 443},
      {"[::1]:443", "::1", 443},
      {"example", "", 0},  // No port.
      {"::1", "", 0},      // Bare IPv6 literal.
      {"1::2:80", "", 0},
      {"[::1]", "", 0},
      {"host:99999", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HostAndPort::FromString(c.text), HostAndPort(c.host, c.port));
  }
}

TEST(HostAndPortTest, TextForms) {
  EXPECT_EQ(HostAndPort("::1", 443).ToString(), "[::1]:443");
  EXPECT_EQ(HostAndPort("::1", 443).HostForUrl(), "[::1]");
  EXPECT_EQ(HostAndPort("example.test", 80).ToString(), "example.test:80");
  EXPECT_EQ(HostAndPort().ToString(), ":0");

  base::DictValue dict = HostAndPort("a.test", 8080).ToDict();
  EXPECT_EQ(*base::DictFindString(dict, "host"), "a.test");
  EXPECT_EQ(*base::DictFindInt(dict, "port"), 8080);
}

TEST(HostAndPortTest, HostWithNulIsLogged) {
  ScopedLogCapture capture;
  // The explicit length keeps the bytes after the NUL; read as plain C text, the literal would end
  // after "a".
  HostAndPort pair(std::string("a\0b", 3), 1);
  // The host comes back with its NUL unescaped; only the log line shows "%00".
  EXPECT_EQ(pair.HostForUrl(), std::string("a\0b", 3));
  // Ends the test before the indexing below if nothing was logged, and shows that one call logs
  // one line.
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_EQ(capture.messages()[0], "Host has a null char: a%00b");
  EXPECT_TRUE(capture.lines()[0].prefix.ends_with(
      "ERROR:net/base/host_port_pair.cc:129] "))
      << capture.lines()[0].prefix;
}

TEST(HostAndPortTest, FromUrlTupleAndEndpoint) {
  EXPECT_EQ(HostAndPort::FromURL(url::CanonicalURL("https://[::1]/")),
            HostAndPort("::1", 443));
  EXPECT_EQ(HostAndPort::FromURL(url::CanonicalURL("http://a.test:81/x")),
            HostAndPort("a.test", 81));
  // No port and no default port: -1 cut to 16 bits.
  EXPECT_EQ(HostAndPort::FromURL(url::CanonicalURL("file:///etc")).port(),
            65535);

  url::SchemeHostPortTuple tuple(
      url::CanonicalURL("https://[2001:db8::1]:8443/"));
  // The tuple's host carries brackets, so equality with the bare form shows that the constructor
  // removed them.
  EXPECT_EQ(HostAndPort(tuple), HostAndPort("2001:db8::1", 8443));

  IPAddress address;
  ASSERT_TRUE(ParseIPAddressLiteral("2001:db8::2", &address));
  EXPECT_EQ(HostAndPort::FromEndpoint(IPEndPoint(address, 53)),
            HostAndPort("2001:db8::2", 53));
}

TEST(HostAndPortDeathTest, NullHostIsFatal) {
  // The typed variable selects the const char* overload, the one that checks for null.
  const char* null_host = nullptr;
  EXPECT_DEATH(HostAndPort(null_host, 1), "");
}

TEST(HostAndPortTest, UrlAndTupleTexts) {
  url::CanonicalURL with_port("http://a.test:8080/");
  // Names no port, so 443 shows up only in the effective form below. Its tuple prints the host
  // alone because 443 is the https default.
  url::CanonicalURL without_port("https://[::1]/");
  EXPECT_EQ(HostAndEffectivePortText(with_port), "a.test:8080");
  EXPECT_EQ(HostAndEffectivePortText(without_port), "[::1]:443");
  EXPECT_EQ(HostAndPortText(with_port), "a.test:8080");
  EXPECT_EQ(HostAndPortText(without_port), "[::1]");

  EXPECT_EQ(TupleHostAndPortText(url::SchemeHostPortTuple(without_port)),
            "[::1]");
  EXPECT_EQ(TupleHostAndPortText(url::SchemeHostPortTuple(with_port)),
            "a.test:8080");
}

}  // namespace
}  // namespace net

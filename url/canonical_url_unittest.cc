/*
 * Builds URLs from literal text and compares their canonical text, or the answer of one accessor,
 * with a literal. Results that are URLs themselves are mostly read through spec(), because it also
 * shows the text of an invalid URL, for which ValidSpec() gives an empty string. Copies share one
 * record and its cached answers, so the tests on copying and ports ask the same object twice, ask
 * its copies, and read from several threads at once. Each test builds its own URLs, so the order
 * in which they run does not matter.
 */
#include "url/canonical_url.h"

#include <string>
#include <thread>
#include <vector>

#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace url {
namespace {

TEST(CanonicalURLTest, Construction) {
  // Canonicalisation lower-cases scheme and host, drops port 80 as the default of "http", and lets
  // "a/.." cancel out. With no port left in the text, IntPort() gives -1 while PortOrDefault()
  // still finds 80 through the scheme.
  CanonicalURL url("HTTP://H:80/a/../b");
  EXPECT_TRUE(url.is_valid());
  EXPECT_EQ(url.spec(), "http://h/b");
  EXPECT_EQ(url.PortOrDefault(), 80);
  EXPECT_EQ(url.IntPort(), -1);

  CanonicalURL empty("");
  EXPECT_FALSE(empty.is_valid());
  EXPECT_EQ(empty.spec(), "");
  EXPECT_EQ(empty.ValidSpec(), "");
  // An empty text gives the empty URL itself, components and all.
  EXPECT_EQ(empty, CanonicalURL());
  for (ComponentKind kind :
       {SCHEME, USERNAME, PASSWORD, HOST, PORT, PATH, QUERY, REF}) {
    EXPECT_TRUE(empty.parsed().component(kind) == URLComponent()) << kind;
  }
  EXPECT_EQ(empty.inner(), nullptr);

  // "<" may not stand in a host. It is written escaped as "%3C" and makes the URL invalid, yet
  // spec() keeps the text so that it can still be shown.
  CanonicalURL invalid("http://a<b/");
  EXPECT_FALSE(invalid.is_valid());
  EXPECT_EQ(invalid.spec(), "http://a%3Cb/");
  EXPECT_EQ(invalid.ValidSpec(), "");  // Logs an error, carries on.
}

TEST(CanonicalURLTest, CopyMoveAndSwap) {
  CanonicalURL url("filesystem:http://h/temporary/x");
  CanonicalURL copy = url;
  ASSERT_TRUE(copy.inner());
  // Different addresses with equal text prove the deep copy: each record owns its inner URL, so
  // the copy must not point at the one owned by `url`.
  EXPECT_NE(copy.inner(), url.inner());
  EXPECT_EQ(copy.inner()->spec(), url.inner()->spec());

  CanonicalURL moved = std::move(copy);
  EXPECT_TRUE(moved.is_valid());
  EXPECT_TRUE(moved.inner());
  // Reading `copy` after the move is intended: a moved-from URL has to act as the empty URL, with
  // no text, inner URL or components left behind.
  EXPECT_FALSE(copy.is_valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(copy.spec().empty());
  EXPECT_FALSE(copy.inner());
  EXPECT_FALSE(copy.parsed().scheme.is_valid());

  CanonicalURL other("https://k/");
  moved.Swap(other);
  EXPECT_EQ(moved.spec(), "https://k/");
  EXPECT_FALSE(moved.inner());
  EXPECT_TRUE(other.inner());
}

// Copies share what they hold: none of them may change another, whatever
// is assigned, moved or swapped into either afterwards, on any thread.
TEST(CanonicalURLTest, CopiesStayIndependent) {
  const CanonicalURL url("https://h.test/a/b?q");
  CanonicalURL copy = url;
  CanonicalURL assigned;
  assigned = copy;
  copy = CanonicalURL("http://k/");
  CanonicalURL moved = std::move(assigned);
  moved.Swap(copy);
  // `url` is const and `copy` is not; without the cast the braced list would mix two pointer types
  // and the loop could not deduce its element type.
  for (const CanonicalURL* each :
       {&url, static_cast<const CanonicalURL*>(&copy)}) {
    EXPECT_TRUE(each->is_valid());
    EXPECT_EQ(each->spec(), "https://h.test/a/b?q");
    EXPECT_EQ(each->ComponentView(HOST), "h.test");
    EXPECT_EQ(each->PathAndQuery(), "/a/b?q");
    EXPECT_TRUE(each->IsHttpFamily());
  }
  EXPECT_EQ(moved.spec(), "http://k/");
  EXPECT_TRUE(assigned.spec().empty());  // NOLINT(bugprone-use-after-move)

  // PortOrDefault() has not been asked of this URL yet, so the threads may compute and store the
  // shared answer at the same time. `url` is captured by reference, which holds because the
  // threads are joined before it goes out of scope.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&url] {
      for (int j = 0; j < 1000; ++j) {
        CanonicalURL local = url;
        EXPECT_EQ(local.PortOrDefault(), 443);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(url.spec(), "https://h.test/a/b?q");
}

// A port answer is kept once computed: asking again, or asking a copy,
// gives the same, and the empty text gives the same URL as no text.
TEST(CanonicalURLTest, PortAnswersStay) {
  struct Case {
    const char* text;
    int port;
  };
  // -1 stands for neither an explicit nor a default port. The port 99999 lies above 65535 and
  // gives -2, so a bad port can be told from a missing one; both answers must survive caching.
  const Case cases[] = {
      {"https://h/", 443},
      {"http://h:8080/", 8080},
      {"ftp://h/", 21},
      {"mailto:x", -1},
      {"", -1},
      {"http://h:99999/", -2},
  };
  for (const Case& c : cases) {
    const CanonicalURL url(c.text);
    EXPECT_EQ(url.PortOrDefault(), c.port) << c.text;
    // The repeated line is deliberate: the first call computes the answer, the second reads the
    // kept one, and the copy below reads it from the shared record.
    EXPECT_EQ(url.PortOrDefault(), c.port) << c.text;
    const CanonicalURL copy = url;
    EXPECT_EQ(copy.PortOrDefault(), c.port) << c.text;
  }
  const CanonicalURL empty("");
  const CanonicalURL none;
  EXPECT_EQ(empty, none);
  EXPECT_FALSE(empty.is_valid());
  EXPECT_FALSE(empty.parsed().scheme.is_valid());
  EXPECT_EQ(empty.parsed().path, none.parsed().path);
}

TEST(CanonicalURLTest, FileSystemInnerURL) {
  CanonicalURL url("filesystem:http://h/temporary/x");
  ASSERT_TRUE(url.is_valid());
  ASSERT_TRUE(url.inner());
  EXPECT_EQ(url.inner()->ComponentView(SCHEME), "http");
  // The inner URL takes just the first path segment, "/temporary"; the rest, "/x", belongs to the
  // outer URL. Without such a segment, as in the last check, there is no inner URL.
  EXPECT_EQ(url.inner()->ComponentView(PATH), "/temporary");
  EXPECT_EQ(url.OriginPart().spec(), "http://h/");
  EXPECT_FALSE(CanonicalURL("filesystem:http://h/").inner());
}

TEST(CanonicalURLTest, ResolveRelative) {
  CanonicalURL base("http://h/a/b?q#f");
  // "../c" replaces "b" and climbs out of "/a/", giving "/c"; query and fragment of the base are
  // not carried over. "//k" keeps nothing but the scheme.
  EXPECT_EQ(base.ResolveRelative("../c").spec(), "http://h/c");
  EXPECT_EQ(base.ResolveRelative("//k").spec(), "http://k/");
  // "mailto:x" has no hierarchical path against which "y" could be resolved.
  CanonicalURL failed = CanonicalURL("mailto:x").ResolveRelative("y");
  EXPECT_FALSE(failed.is_valid());
  EXPECT_TRUE(failed.spec().empty());
  EXPECT_FALSE(CanonicalURL("http://a<b/").ResolveRelative("c").is_valid());
  // An invalid result of a resolution that succeeded is dropped too.
  EXPECT_TRUE(base.ResolveRelative("http://a<b/").spec().empty());
  EXPECT_TRUE(
      base.ResolveRelative("filesystem:http://h/t/x").inner());
}

TEST(CanonicalURLTest, WithReplacedComponentsKeepsInvalidResults) {
  CanonicalURL url("http://h/p");
  URLReplacements replacements;
  replacements.SetText(HOST, "a<b");
  CanonicalURL replaced = url.WithReplacedComponents(replacements);
  // Unlike ResolveRelative, which drops an invalid result, this call keeps the text and the
  // verdict. An invalid starting URL still gives the empty URL, whatever is replaced.
  EXPECT_FALSE(replaced.is_valid());
  EXPECT_EQ(replaced.spec(), "http://a%3Cb/p");
  EXPECT_TRUE(CanonicalURL().WithReplacedComponents(replacements).spec().empty());
}

TEST(CanonicalURLTest, OriginPartAndReferrer) {
  // The explicit port 8443 is part of the origin and stays. In the next check port 80 is already
  // gone from the canonical text, so it cannot show up here.
  EXPECT_EQ(CanonicalURL("https://u:p@h:8443/p?q#r").OriginPart().spec(),
            "https://h:8443/");
  EXPECT_EQ(CanonicalURL("http://h:80/").OriginPart().spec(), "http://h/");
  EXPECT_TRUE(CanonicalURL("foo://h/").OriginPart().spec().empty());

  EXPECT_EQ(CanonicalURL("https://u:p@h/p?q#r").ForReferrer().spec(),
            "https://h/p?q");
  EXPECT_EQ(CanonicalURL("http://h/p").ForReferrer().spec(), "http://h/p");
  EXPECT_FALSE(CanonicalURL("ftp://h/").ForReferrer().is_valid());
  EXPECT_FALSE(CanonicalURL("data:,x").ForReferrer().is_valid());
}

TEST(CanonicalURLTest, SchemeTests) {
  CanonicalURL https("https://h/");
  EXPECT_TRUE(https.HasScheme("https"));
  EXPECT_FALSE(https.HasScheme("HTTPS"));
  EXPECT_TRUE(https.HasStandardScheme());
  EXPECT_TRUE(https.IsHttpFamily());
  EXPECT_TRUE(https.HasSecureTransportScheme());
  EXPECT_FALSE(https.IsWebSocketScheme());
  EXPECT_TRUE(CanonicalURL("wss://h/").HasSecureTransportScheme());
  EXPECT_TRUE(CanonicalURL("ws://h/").IsWebSocketScheme());
  EXPECT_FALSE(CanonicalURL("ftp://h/").IsHttpFamily());
  EXPECT_TRUE(CanonicalURL("blob:x").HasLocalScheme());
  EXPECT_TRUE(CanonicalURL("about:blank").HasLocalScheme());
  EXPECT_FALSE(CanonicalURL("file:///").HasLocalScheme());
  // The empty URL has no scheme, which matches the empty name and no other.
  EXPECT_TRUE(CanonicalURL().HasScheme(""));
  EXPECT_FALSE(CanonicalURL().HasScheme("http"));
  EXPECT_TRUE(IsSecureTransportSchemeName("wss"));
  EXPECT_FALSE(IsSecureTransportSchemeName("http"));

  EXPECT_TRUE(CanonicalURL("about:blank").IsBlankDocument());
  // One trailing slash, a query and a fragment are tolerated after "blank", but a longer path or a
  // host is not.
  EXPECT_TRUE(CanonicalURL("about:blank/").IsBlankDocument());
  EXPECT_TRUE(CanonicalURL("about:blank?q#f").IsBlankDocument());
  EXPECT_FALSE(CanonicalURL("about:blankx").IsBlankDocument());
  EXPECT_FALSE(CanonicalURL("about://h/blank").IsBlankDocument());
  EXPECT_TRUE(CanonicalURL("about:srcdoc").IsSrcdocDocument());
  EXPECT_FALSE(CanonicalURL("about:blank").IsSrcdocDocument());
}

TEST(CanonicalURLTest, Ports) {
  EXPECT_EQ(CanonicalURL("foo://h:99/").PortOrDefault(), 99);
  EXPECT_EQ(CanonicalURL("foo://h/").PortOrDefault(), -1);
  EXPECT_EQ(CanonicalURL("wss://h/").PortOrDefault(), 443);
  EXPECT_EQ(CanonicalURL("http://h:8080/").IntPort(), 8080);
  EXPECT_EQ(CanonicalURL("file:///").PortOrDefault(), -1);
}

TEST(CanonicalURLTest, ComponentAccessors) {
  CanonicalURL url("http://[::1]:8080/p/q?x=1#f");
  EXPECT_EQ(url.HostWithoutBrackets(), "::1");
  EXPECT_TRUE(url.HostIsIPLiteral());
  EXPECT_EQ(url.PathAndQuery(), "/p/q?x=1");
  EXPECT_EQ(url.PathForRequest(), "/p/q?x=1");
  EXPECT_EQ(CanonicalURL("http://h/").PathForRequest(), "/");
  EXPECT_EQ(CanonicalURL("http://h.com/").HostWithoutBracketsView(), "h.com");
  EXPECT_FALSE(CanonicalURL("http://h.com/").HostIsIPLiteral());
  EXPECT_TRUE(CanonicalURL("http://0x7f.1/").HostIsIPLiteral());

  EXPECT_EQ(CanonicalURL("blob:https://h/uuid#frag").Content(),
            "https://h/uuid");
  // "#b" is part of the script here, whereas the "blob:" URL above loses its fragment.
  EXPECT_EQ(CanonicalURL("javascript:a#b").Content(), "a#b");
  EXPECT_EQ(CanonicalURL("http://u@h/p").Content(), "u@h/p");
  EXPECT_EQ(CanonicalURL("http://a<b/").Content(), "");
}

TEST(CanonicalURLTest, HostEndsWithDomain) {
  struct Case {
    const char* url;
    const char* domain;
    // A match must begin at a label: "xa.b" ends with the text "a.b", but no dot comes before it.
    // A trailing dot of the host is ignored unless the domain has one too, so "a.b." matches "a.b"
    // but not the other way round. A "filesystem:" URL is judged by its inner host, and an empty
    // domain or an invalid URL matches nothing.
    bool expected;
  } cases[] = {
      {"http://x.a.b/", "a.b", true},
      {"http://x.a.b/", ".a.b", true},
      {"http://a.b/", "a.b", true},
      {"http://xa.b/", "a.b", false},
      {"http://a.b./", "a.b", true},
      {"http://a.b./", "a.b.", true},
      {"http://a.b/", "a.b.", false},
      {"http://a.b/", "", false},
      {"http://b/", "a.b", false},
      {"filesystem:http://x.a.b/t/f", "a.b", true},
      {"http://a<b/", "b", false},
      {"file:///x", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanonicalURL(c.url).HostEndsWithDomain(c.domain), c.expected)
        << c.url << " " << c.domain;
}

TEST(CanonicalURLTest, TraceMasksCredentials) {
  base::trace_event::TracedValue args;
  CanonicalURL("https://user:secret@h/p").WriteIntoTrace(&args, "url");
  CanonicalURL("https://h/p").WriteIntoTrace(&args, "plain");
  CanonicalURL("http://a<b/").WriteIntoTrace(&args, "invalid");
  ASSERT_TRUE(args.Find("url"));
  // User name and password are masked separately, and a URL without credentials gains no mask. The
  // invalid URL is recorded with its canonical text instead of an empty string.
  EXPECT_EQ(*args.Find("url"), "https://***:***@h/p");
  EXPECT_EQ(*args.Find("plain"), "https://h/p");
  EXPECT_EQ(*args.Find("invalid"), "http://a%3Cb/");
}

TEST(CanonicalURLTest, Equality) {
  EXPECT_EQ(CanonicalURL("HTTP://H/"), CanonicalURL("http://h"));
  EXPECT_FALSE(CanonicalURL("http://h/").Equals(CanonicalURL("http://h/x")));
}

}  // namespace
}  // namespace url

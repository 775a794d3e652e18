/*
 * Drives a CookieChangeNotifier with hand-made cookie changes and checks which watches hear of
 * each one, and in what order. Callbacks append a tag, in most tests followed by the cookie's
 * name, to a shared vector, so one comparison covers both delivery and order. Each Add call
 * returns a handle that owns its subscription: while the handle lives the callback may run, and
 * resetting it ends delivery. The tests go from scope (all changes, URL, name) through partition
 * keys to callbacks that change the set of watches while a change is being delivered.
 */
#include "net/cookies/cookie_change_notifier.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace net {
namespace {

// Builds the cookie that a response from `url` would store for the Set-Cookie text `line`, at a
// fixed creation time so that results don't depend on the clock. A refused line fails the
// expectation but doesn't stop the test, hence the fallback to a default cookie rather than
// reading an empty optional.
StoredCookie Cookie(const char* url, const char* line,
                    std::optional<CookiePartitionKey> key = std::nullopt) {
  std::optional<StoredCookie> cookie = CreateStoredCookie(
      url::CanonicalURL(url), line, base::WallTime::UnixEpoch() +
                                        base::TimeDelta::FromDays(20000),
      std::nullopt, std::move(key), CookieSourceKind::kHttp, nullptr);
  EXPECT_TRUE(cookie) << line;
  return cookie.value_or(StoredCookie());
}

CookieChange Change(StoredCookie cookie) {
  return {std::move(cookie), CookieAccessOutcome(), CookieChangeKind::kInserted};
}

class CookieChangeNotifierTest : public testing::Test {
 protected:
  // The tag is copied into the callback, but `this` is captured as a pointer, so the callback may
  // run only while the fixture lives. A cookie without a name is recorded as the bare tag and
  // colon, such as "url:".
  CookieChangeCallback Record(std::string tag) {
    return [this, tag](const CookieChange& change) {
      seen_.push_back(tag + ":" + change.cookie.name);
    };
  }
  CookieChangeNotifier notifier_;
  std::vector<std::string> seen_;
};

TEST_F(CookieChangeNotifierTest, DeliveryOrderAndScope) {
  const url::CanonicalURL url("https://www.a.test/p/x");
  // The handles are held in locals because dropping one would end its subscription before the
  // first dispatch.
  auto all = notifier_.AddCallbackForAllChanges(Record("all"));
  auto by_url = notifier_.AddCallbackForUrl(url, std::nullopt, Record("url"));
  auto by_name =
      notifier_.AddCallbackForCookie(url, "n", std::nullopt, Record("name"));
  auto nameless =
      notifier_.AddCallbackForCookie(url, "", std::nullopt, Record("empty"));

  // The URL ends in a slash, so the cookie's default path is /p, which covers the watched /p/x.
  // HttpOnly doesn't hide the change from a watch.
  notifier_.DispatchChange(Change(Cookie("https://www.a.test/p/", "n=1; HttpOnly")),
                           true);
  // The order is by kind of watch, narrowest first: name, URL, then all changes. It isn't the
  // order of registration, since "all" was added first and comes last.
  EXPECT_EQ(seen_, (std::vector<std::string>{"name:n", "url:n", "all:n"}));

  struct Case {
    const char* url;
    const char* line;
    bool global;
    std::vector<std::string> seen;
  } cases[] = {
      {"https://www.a.test/q/", "n=1; Path=/q", true, {"all:n"}},
      {"https://b.a.test/", "n=1", true, {"all:n"}},  // Sibling host.
      {"https://www.a.test/", "n=1", false, {"name:n", "url:n"}},
      {"https://www.a.test/", "v", true, {"empty:", "url:", "all:"}},
      {"http://1.2.3.4/", "n=1", true, {"all:n"}},
  };
  for (const Case& c : cases) {
    // Without this the entries of the row before would still be in the vector when it is compared.
    seen_.clear();
    notifier_.DispatchChange(Change(Cookie(c.url, c.line)), c.global);
    EXPECT_EQ(seen_, c.seen) << c.url << " " << c.line;
  }
  // A Secure cookie does not reach a watch on an insecure URL.
  auto insecure = notifier_.AddCallbackForUrl(
      url::CanonicalURL("http://www.a.test/"), std::nullopt, Record("http"));
  seen_.clear();
  notifier_.DispatchChange(Change(Cookie("https://www.a.test/", "s=1; Secure")),
                           false);
  EXPECT_EQ(seen_, (std::vector<std::string>{"url:s"}));
}

// Three watches on one URL differ only in the partition key they were given: none, a key without a
// nonce, and a key with one.
TEST_F(CookieChangeNotifierTest, PartitionFilters) {
  const url::CanonicalURL url("https://a.test/");
  const SchemefulSite top(url::CanonicalURL("https://top.test/"));
  const CookiePartitionKey plain(top,
                                 CookiePartitionKey::AncestorChain::kCrossSite);
  // Same site and ancestor chain as `plain`; the nonce alone makes it a different key.
  const CookiePartitionKey nonced(
      top, CookiePartitionKey::AncestorChain::kCrossSite,
      base::RandomToken(5, 6));
  auto none = notifier_.AddCallbackForUrl(url, std::nullopt, Record("none"));
  auto with_plain = notifier_.AddCallbackForUrl(url, plain, Record("plain"));
  auto with_nonced = notifier_.AddCallbackForUrl(url, nonced, Record("nonced"));

  notifier_.DispatchChange(Change(Cookie("https://a.test/", "u=1")), false);
  notifier_.DispatchChange(
      Change(Cookie("https://a.test/", "p=1; Secure; Partitioned", plain)),
      false);
  notifier_.DispatchChange(
      Change(Cookie("https://a.test/", "q=1; Secure; Partitioned", nonced)),
      false);
  // The unpartitioned "u" reaches the watch without a key and the one with the plain key, but not
  // the nonced one. Each partitioned cookie reaches just the watch holding its own key, so "p" and
  // "q" stay apart although their top-level site is the same. Watches of the same kind hear in the
  // order they were added.
  EXPECT_EQ(seen_, (std::vector<std::string>{"none:u", "plain:u", "plain:p",
                                             "nonced:q"}));
}

TEST_F(CookieChangeNotifierTest, CallbacksMayDestroyAndAddWatches) {
  const url::CanonicalURL url("https://a.test/");
  // Declared before the callbacks that capture them by reference, because the callbacks reset and
  // assign these handles during delivery.
  std::unique_ptr<CookieChangeWatch> first, second, third, added;
  first = notifier_.AddCallbackForUrl(url, std::nullopt,
                                      [&](const CookieChange&) {
                                        seen_.push_back("first");
                                        first.reset();   // Itself.
                                        second.reset();  // The next one.
                                        added = notifier_.AddCallbackForUrl(
                                            url, std::nullopt,
                                            Record("added"));
                                      });
  // Never runs: the first callback destroys this watch before the walk gets to it.
  second = notifier_.AddCallbackForUrl(url, std::nullopt, Record("second"));
  third = notifier_.AddCallbackForUrl(url, std::nullopt,
                                      [&](const CookieChange&) {
                                        seen_.push_back("third");
                                        third.reset();
                                        // The new watch joined behind `third`, so it is destroyed
                                        // here just before its turn, and "added" is missing from
                                        // the result.
                                        added.reset();  // The last of the name.
                                      });
  notifier_.DispatchChange(Change(Cookie("https://a.test/", "n=1")), false);
  EXPECT_EQ(seen_, (std::vector<std::string>{"first", "third"}));
  seen_.clear();
  // By now the callbacks have reset all four handles, so a second identical change must find
  // nobody to call.
  notifier_.DispatchChange(Change(Cookie("https://a.test/", "n=1")), false);
  EXPECT_TRUE(seen_.empty());
}

// A watch that destroys itself, the last of its list, and subscribes again
// has the new watch offered the same change: the walk reads the successor
// only after the callback.
TEST_F(CookieChangeNotifierTest, ALastWatchReplacedDuringDeliverySeesTheChange) {
  const url::CanonicalURL url("https://a.test/");
  std::unique_ptr<CookieChangeWatch> only, late;
  only = notifier_.AddCallbackForUrl(url, std::nullopt,
                                     [&](const CookieChange&) {
                                       seen_.push_back("only");
                                       only.reset();
                                       late = notifier_.AddCallbackForUrl(
                                           url, std::nullopt, Record("late"));
                                     });
  // The list holds one watch when the walk starts, yet two callbacks run: "only" records itself
  // without a cookie name, then its replacement records "late:n".
  notifier_.DispatchChange(Change(Cookie("https://a.test/", "n=1")), false);
  EXPECT_EQ(seen_, (std::vector<std::string>{"only", "late:n"}));
  seen_.clear();
  late.reset();
  notifier_.DispatchChange(Change(Cookie("https://a.test/", "n=1")), false);
  EXPECT_TRUE(seen_.empty());
}

// A URL of a scheme without a default port, such as file:, is watched like
// any other: its port is unspecified, and a host-less URL takes the cookies
// of hosts without a registrable domain. Text that is not a URL is refused.
TEST_F(CookieChangeNotifierTest, UrlsWithoutADefaultPortAreWatched) {
  const url::CanonicalURL file("file:///dir/page");
  auto by_url = notifier_.AddCallbackForUrl(file, std::nullopt, Record("url"));
  auto by_name =
      notifier_.AddCallbackForCookie(file, "n", std::nullopt, Record("name"));
  ASSERT_NE(by_url, nullptr);
  ASSERT_NE(by_name, nullptr);
  notifier_.DispatchChange(Change(Cookie("http://localhost/", "n=1")), false);
  // Misses both watches for different reasons: the name watch wants "n", and the path /x doesn't
  // cover /dir/page.
  notifier_.DispatchChange(Change(Cookie("http://localhost/", "m=1; Path=/x")),
                           false);
  EXPECT_EQ(seen_, (std::vector<std::string>{"name:n", "url:n"}));
  // Refusal is a null handle, so a caller has to test the result before relying on the
  // subscription.
  EXPECT_EQ(notifier_.AddCallbackForUrl(url::CanonicalURL("not a url"),
                                        std::nullopt, Record("bad")),
            nullptr);
}

// The reverse of the usual lifetime: the notifier goes first, and the handle destroyed afterwards
// must cope with its absence.
TEST(CookieChangeWatchTest, OutlivesItsNotifier) {
  std::vector<std::string> seen;
  auto notifier = std::make_unique<CookieChangeNotifier>();
  std::unique_ptr<CookieChangeWatch> watch = notifier->AddCallbackForAllChanges(
      [&](const CookieChange& change) { seen.push_back(change.cookie.name); });
  notifier.reset();
  watch.reset();  // Touches nothing of the notifier.
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace net

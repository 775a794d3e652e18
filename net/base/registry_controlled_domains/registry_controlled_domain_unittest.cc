/*
 * Checks registry lengths and registrable domains against tables of hosts, under both private-rule
 * policies and through the text, URL and origin entry points. Further tests drive the suffix graph
 * directly, push more answers through the recent-answer cache than it can hold, and do so from
 * several threads. The last test compares a long list of hosts with the output of the psl command,
 * so it needs that tool and two data files whose paths come in as macros. The expected values rest
 * on the compiled-in rules, such as those for "ck" and "kawasaki.jp".
 */
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/registry_controlled_domains/suffix_graph.h"

namespace net {
namespace {

using RCD = RegistryControlledDomains;

// One host with its expected results when unknown suffixes count as registries. `length` is in
// bytes from the end of the host and includes a trailing dot.
struct LengthCase {
  const char* host;
  size_t length;
  bool host_is_registry;
  const char* domain;  // GetDomainAndRegistry with the same private policy.
};

// Tests each row by two routes: the bare text goes straight to GetRegistryLength, and the same
// host inside an http URL goes through the cached domain lookup.
void CheckLengths(const std::vector<LengthCase>& cases,
                  RCD::PrivateRulePolicy policy) {
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.host);
    RCD::RegistryLength length =
        RCD::GetRegistryLength(c.host, RCD::IncludeUnknown, policy);
    EXPECT_EQ(length.length, c.length);
    EXPECT_EQ(length.host_is_registry, c.host_is_registry);
    EXPECT_EQ(
        RCD::GetDomainAndRegistry(
            url::CanonicalURL(std::string("http://") + c.host + "/"), policy),
        c.domain);
  }
}

// Some lengths worked out: "b.a.com." has 4, "com" and its dot; "y.x.kawasaki.jp" has 13, since
// the wildcard draws "x" into the registry; "a.city.kawasaki.jp" has 11, since the exception
// leaves only "kawasaki.jp".
TEST(RegistryControlledDomainsTest, RegistryLengthTable) {
  CheckLengths(
      {
          // One-label rule "com".
          {"com", 0, true, ""},
          {"a.com", 3, false, "a.com"},
          {"b.a.com.", 4, false, "a.com."},
          {"c.b.a.com", 3, false, "a.com"},
          // Two-label rule "co.uk".
          {"co.uk", 0, true, ""},
          {"www.example.co.uk", 5, false, "example.co.uk"},
          {"www.example.co.uk.", 6, false, "example.co.uk."},
          // Wildcard "*.ck" with the exception "!www.ck".
          {"ck", 0, true, ""},
          {"a.ck", 0, true, ""},
          {"b.a.ck", 4, false, "b.a.ck"},
          {"c.b.a.ck", 4, false, "b.a.ck"},
          {"www.ck", 2, false, "www.ck"},
          {"a.www.ck", 2, false, "www.ck"},
          // Wildcard "*.kawasaki.jp" with "!city.kawasaki.jp".
          {"kawasaki.jp", 0, true, ""},
          {"x.kawasaki.jp", 0, true, ""},
          {"y.x.kawasaki.jp", 13, false, "y.x.kawasaki.jp"},
          {"a.city.kawasaki.jp", 11, false, "city.kawasaki.jp"},
          // Suffixes that no rule lists: the last label.
          {"a.b.notatld", 7, false, "b.notatld"},
          {"notatld", 0, false, ""},
          {"intranet.", 0, false, ""},
          // Dots.
          {"...", 0, false, ""},
          {".a.com", 3, false, "a.com"},
          {"a.com..", 0, false, ""},
      },
      RCD::IncludePrivate);
  // An empty host is told apart from one without a registry, which gives 0.
  EXPECT_EQ(RCD::GetRegistryLength("", RCD::IncludeUnknown, RCD::IncludePrivate)
                .length,
            RCD::kNoRegistry);
  // The same host has length 7 in the table above, where unknown suffixes are included.
  EXPECT_EQ(RCD::GetRegistryLength("a.b.notatld", RCD::ExcludeUnknown,
                                   RCD::IncludePrivate)
                .length,
            0u);
}

TEST(RegistryControlledDomainsTest, PrivateRules) {
  // "blogspot.com" is a private rule above the public "com".
  CheckLengths({{"foo.blogspot.com", 12, false, "foo.blogspot.com"},
                {"blogspot.com", 0, true, ""}},
               RCD::IncludePrivate);
  // Without private rules "blogspot.com" is an ordinary name under "com", so it turns from a
  // registry into a registrable domain.
  CheckLengths({{"foo.blogspot.com", 3, false, "blogspot.com"},
                {"blogspot.com", 3, false, "blogspot.com"}},
               RCD::ExcludePrivate);
}

TEST(RegistryControlledDomainsTest, AnswersDoNotLeakBetweenPoliciesOrHosts) {
  // The cache of recent answers holds five entries; cycling through more
  // hosts and both policies must keep every answer right.
  const char* const kHosts[] = {
      "a.foo.blogspot.com", "x.example.co.uk", "b.a.ck",
      "z.example.com",      "y.github.io",     "q.city.kawasaki.jp",
      "a.foo.blogspot.com"};
  // Six different hosts under two policies make twelve cache keys for five entries, so answers are
  // evicted and worked out again. The host that opens the list also closes it, so each later round
  // starts with keys that were used just before.
  for (int round = 0; round < 3; ++round) {
    for (const char* host : kHosts) {
      // Asking for both policies back to back would expose a cache that ignored the policy: for
      // "a.foo.blogspot.com" the answers are "foo.blogspot.com" and "blogspot.com".
      const std::string include =
          RCD::GetDomainAndRegistry(host, RCD::IncludePrivate);
      const std::string exclude =
          RCD::GetDomainAndRegistry(host, RCD::ExcludePrivate);
      if (std::string(host) == "a.foo.blogspot.com") {
        EXPECT_EQ(include, "foo.blogspot.com");
        EXPECT_EQ(exclude, "blogspot.com");
      }
      if (std::string(host) == "y.github.io") {
        EXPECT_EQ(include, "y.github.io");
        EXPECT_EQ(exclude, "github.io");
      }
    }
  }
}

// Four threads share nine hosts, more than the cache holds, so entries are overwritten while other
// threads compare them. The offset `t` makes the threads start at different hosts.
TEST(RegistryControlledDomainsTest, ConcurrentLookups) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 2000; ++i) {
        const std::string host = "h" + std::to_string((i + t) % 9) + ".co.uk";
        // Each host is one label under "co.uk" and so is its own registrable domain, which makes
        // the expected answer the input itself.
        if (RCD::GetDomainAndRegistry(host, RCD::ExcludePrivate) != host) {
          ++wrong;
        }
      }
    });
  }
  // All threads must be joined before `wrong` is read, and before it goes out of scope, as they
  // hold a reference to it.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(RegistryControlledDomainsTest, LookupStopsAtBytesOutsidePrintableAscii) {
  // Starts at a value that no lookup here produces, so a length left unwritten would show.
  size_t length = 99;
  // The literal is split because "\x01a" would be read as one longer hex escape, 'a' being a hex
  // digit.
  std::optional<int> rule = LookupReversedSuffix(SuffixGraph(), true,
                                                 "\x01"
                                                 "a.co.uk",
                                                 &length);
  ASSERT_TRUE(rule);
  // 0 is a found rule without any flag, which is different from finding no rule at all.
  EXPECT_EQ(*rule, 0);
  EXPECT_EQ(length, 5u);
  // "c\x80om" never reaches "com".
  EXPECT_FALSE(LookupReversedSuffix(SuffixGraph(), true, "c\x80om", &length));
  // A failed lookup resets the length; the 5 from the lookup before does not remain.
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(LookupReversedSuffix(SuffixGraph(), true, "", &length));
  rule = LookupReversedSuffix(SuffixGraph(), true, "www.ck", &length);
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, ExceptionRule);
  rule = LookupReversedSuffix(SuffixGraph(), true, "a.blogspot.com", &length);
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, PrivateRule);
  EXPECT_EQ(length, 12u);
  // With private rules off, the lookup falls back from "blogspot.com" to the shorter public rule
  // "com", hence 3 instead of 12.
  rule = LookupReversedSuffix(SuffixGraph(), false, "a.blogspot.com", &length);
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, 0);
  EXPECT_EQ(length, 3u);
}

TEST(RegistryControlledDomainsTest, DomainOfUrlsOriginsAndTexts) {
  const auto include = RCD::IncludePrivate;
  EXPECT_EQ(RCD::GetDomainAndRegistry(
                url::CanonicalURL("https://www.Example.co.uk:8443/x"), include),
            "example.co.uk");
  EXPECT_EQ(
      RCD::GetDomainAndRegistry(url::CanonicalURL("http://10.1.2.3/"), include),
      "");
  EXPECT_EQ(
      RCD::GetDomainAndRegistry(url::CanonicalURL("http://[::1]/"), include),
      "");
  // A file URL without a host has no registrable domain.
  EXPECT_EQ(RCD::GetDomainAndRegistry(url::CanonicalURL("file:///x"), include),
            "");

  url::SecurityOrigin origin(url::CanonicalURL("https://a.b.example.com/"));
  // The origin is a named variable because the view points into its host. "example.com" is 11
  // bytes long, so the view must begin 11 bytes before the end of that host.
  std::string_view view = RCD::GetDomainAndRegistryAsView(origin, include);
  EXPECT_EQ(view, "example.com");
  // A view into the origin's own host.
  EXPECT_EQ(view.data(),
            origin.tuple().host().data() + origin.tuple().host().size() - 11);
  EXPECT_EQ(RCD::GetDomainAndRegistry(origin, include), "example.com");
  EXPECT_EQ(RCD::GetDomainAndRegistry(url::SecurityOrigin(), include), "");
  EXPECT_EQ(RCD::GetDomainAndRegistry(
                url::SecurityOrigin(url::CanonicalURL("http://[2001:db8::1]/")),
                include),
            "");

  // Plain text is canonicalised first, so the answer comes back in lower case.
  EXPECT_EQ(RCD::GetDomainAndRegistry("WWW.EXAMPLE.CO.UK", include),
            "example.co.uk");
  // This is a short spelling of an IPv4 address, and addresses have no registrable domain.
  EXPECT_EQ(RCD::GetDomainAndRegistry("0x7f.1", include), "");
  EXPECT_EQ(RCD::GetDomainAndRegistry("[::1]", include), "");
  EXPECT_EQ(RCD::GetDomainAndRegistry("", include), "");
  // The space comes back escaped, because the result is cut from the canonical host.
  EXPECT_EQ(RCD::GetDomainAndRegistry("a b.com", include), "a%20b.com");
  EXPECT_EQ(RCD::GetDomainAndRegistry("a.notatld", include), "a.notatld");
}

TEST(RegistryControlledDomainsTest, RegistryLengthForUrlAndCanonicalHost) {
  EXPECT_EQ(
      RCD::GetRegistryLengthForUrl(url::CanonicalURL("http://a.co.uk/"),
                                   RCD::ExcludeUnknown, RCD::ExcludePrivate)
          .length,
      5u);
  // The empty host of a file URL gives kNoRegistry, not 0.
  EXPECT_EQ(
      RCD::GetRegistryLengthForUrl(url::CanonicalURL("file:///a"),
                                   RCD::ExcludeUnknown, RCD::ExcludePrivate)
          .length,
      RCD::kNoRegistry);
  // "github.io" is a private rule of 9 bytes, found only because private rules are included.
  EXPECT_EQ(RCD::GetRegistryLengthOfCanonicalHost(
                "a.b.github.io", RCD::ExcludeUnknown, RCD::IncludePrivate),
            9u);
}

TEST(RegistryControlledDomainsTest, PermissiveLengthIsMeasuredInTheGivenText) {
  struct {
    const char* host;
    size_t length;
  } const kCases[] = {
      {"WWW.Example.CO.UK", 5},
      {"www.example.co.uk.", 6},
      // Full-width dots (3 bytes each) separate labels too.
      {"www.example\xEF\xBC\x8E"
       "co\xEF\xBC\x8E"
       "uk",
       7},
      // An escaped dot inside one label.
      {"www.example%2Eco.uk", 5},
      {"www.example.co%2Euk", 7},
      // A label that does not canonicalise is kept as it is.
      {"a<b.com", 3},
      {"%zz.com", 3},
      {"a.b.notatld", 7},
      {"", RCD::kNoRegistry},
      {"com", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RCD::GetRegistryLengthPermissive(c.host, RCD::IncludeUnknown,
                                               RCD::IncludePrivate),
              c.length)
        << c.host;
  }
}

// "com" is false because a host that is itself a registry has length 0. "a.notatld" appears twice
// to show that the unknown-suffix policy decides its outcome.
TEST(RegistryControlledDomainsTest, HostHasRegistry) {
  struct {
    const char* host;
    RCD::UnknownSuffixPolicy unknown;
    bool expected;
  } const kCases[] = {
      {"example.com", RCD::ExcludeUnknown, true},
      {"EXAMPLE.COM", RCD::ExcludeUnknown, true},
      {"com", RCD::ExcludeUnknown, false},
      {"a.notatld", RCD::ExcludeUnknown, false},
      {"a.notatld", RCD::IncludeUnknown, true},
      {"1.2.3.4", RCD::IncludeUnknown, false},
      {"[::1]", RCD::IncludeUnknown, false},
      {"a<b.com", RCD::ExcludeUnknown, true},  // Broken: permissive length.
      {"", RCD::IncludeUnknown, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RCD::HostHasRegistry(c.host, c.unknown, RCD::ExcludePrivate),
              c.expected)
        << c.host;
  }
}

TEST(RegistryControlledDomainsTest, HostIsRegistry) {
  EXPECT_TRUE(RCD::HostIsRegistry("com", RCD::ExcludePrivate));
  EXPECT_TRUE(RCD::HostIsRegistry("co.uk", RCD::ExcludePrivate));
  EXPECT_TRUE(RCD::HostIsRegistry("a.ck", RCD::ExcludePrivate));
  EXPECT_FALSE(RCD::HostIsRegistry("example.com", RCD::ExcludePrivate));
  EXPECT_FALSE(RCD::HostIsRegistry("www.ck", RCD::ExcludePrivate));
  EXPECT_FALSE(RCD::HostIsRegistry("notatld", RCD::ExcludePrivate));
  // A private rule counts only when private rules are asked for; otherwise the match is "com",
  // which does not cover the whole host.
  EXPECT_FALSE(RCD::HostIsRegistry("blogspot.com", RCD::ExcludePrivate));
  EXPECT_TRUE(RCD::HostIsRegistry("blogspot.com", RCD::IncludePrivate));
}

TEST(RegistryControlledDomainsDeathTest, HostIsRegistryNeedsACanonicalName) {
  EXPECT_DEATH(RCD::HostIsRegistry("", RCD::ExcludePrivate), "");
  EXPECT_DEATH(RCD::HostIsRegistry("COM", RCD::ExcludePrivate), "");
  EXPECT_DEATH(RCD::HostIsRegistry("1.2.3.4", RCD::ExcludePrivate), "");
}

TEST(RegistryControlledDomainsTest, NonUniqueHostNames) {
  struct {
    const char* host;
    bool non_unique;
  } const kCases[] = {
      {"10.1.2.3", true},
      {"192.168.0.1", true},
      {"8.8.8.8", false},
      {"0x08.8.8.8", false},
      {"::1", true},
      {"fe80::1", true},
      {"2001:4860::8888", false},
      {"intranet", true},
      {"printer.local", true},
      {"a.notatld", true},
      {"example.com", false},
      {"www.example.co.uk", false},
      {"com", false},
      {"co.uk", false},
      {"", false},
      {"a<b", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RCD::IsNonUniqueHostName(c.host), c.non_unique) << c.host;
  }
}

// The registrable domain of each listed host, from `psl` over the same
// public suffix list the graph was compiled from.
TEST(RegistryControlledDomainsTest, AgreesWithThePslCommand) {
  // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
  // unnoticed.
  if (std::system("command -v psl >/dev/null 2>&1") != 0) {
    FAIL() << "the psl command (Debian package psl) is required; run "
              "tools/install-deps";
  }
  std::ifstream list(ZV_REGISTRABLE_DOMAIN_HOSTS);
  ASSERT_TRUE(list) << ZV_REGISTRABLE_DOMAIN_HOSTS;
  std::vector<std::string> hosts;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line[0] != '#') hosts.push_back(line);
  }
  // Keeps a truncated or empty list from passing with hardly any comparisons.
  ASSERT_GE(hosts.size(), 300u);

  const std::string command =
      std::string("grep -v '^#' '") + ZV_REGISTRABLE_DOMAIN_HOSTS +
      "' | psl --batch --print-reg-domain --load-psl-file '" +
      ZV_PUBLIC_SUFFIX_LIST + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string output;
  char buffer[4096];
  // The pipe is read to its end before pclose, since closing it early could stop the writer and
  // spoil its exit status.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
    output.append(buffer, n);
  }
  // The status of a shell pipeline is that of its last command, here psl.
  ASSERT_EQ(pclose(pipe), 0) << command;

  std::istringstream answers(output);
  std::vector<std::string> expected;
  for (std::string line; std::getline(answers, line);) expected.push_back(line);
  // Answers are matched to hosts by position, so the counts must agree before any pair is
  // compared.
  ASSERT_EQ(expected.size(), hosts.size());

  size_t with_domain = 0;
  for (size_t i = 0; i < hosts.size(); ++i) {
    // psl prints "(null)" for a host without a registrable domain, where GetDomainAndRegistry
    // returns an empty string.
    const std::string want = expected[i] == "(null)" ? "" : expected[i];
    with_domain += !want.empty();
    EXPECT_EQ(RCD::GetDomainAndRegistry(hosts[i], RCD::IncludePrivate), want)
        << hosts[i];
  }
  // The list exercises both outcomes.
  EXPECT_GT(with_domain, hosts.size() / 2);
  EXPECT_LT(with_domain, hosts.size());
}

}  // namespace
}  // namespace net

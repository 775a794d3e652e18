/*
 * Checks the trust rules and the allowlist behind them, from parsing through matching to the
 * one-time read of the switch. Because that list is shared by the whole process, the fixture
 * replaces it around each of its tests. The switch test avoids the fixture and runs in a child
 * process, where the list is still unread.
 */
#include "services/network/public/cpp/trustworthy_origins.h"

#include <cstdio>
#include <cstdlib>

#include "base/command_line.h"
#include "gtest/gtest.h"

namespace network {
namespace {

// Setting an empty list also marks it as loaded, so these tests never depend on the switch of the
// test binary. Clearing it again in the destructor keeps one test's entries from reaching the
// next.
class TrustworthyOriginsTest : public testing::Test {
 protected:
  TrustworthyOriginsTest() { SetSecureOriginAllowlistForTesting({}); }
  ~TrustworthyOriginsTest() override { SetSecureOriginAllowlistForTesting({}); }
};

TEST_F(TrustworthyOriginsTest, SchemesLocalhostAndDocuments) {
  struct Case {
    std::string_view url;
    bool trustworthy;
  } cases[] = {
      {"about:blank", true},          {"about:srcdoc", true},
      {"data:text/plain,x", true},    {"https://example.com/", true},
      {"wss://example.com/", true},   {"file:///tmp/x", true},
      {"http://localhost:9222/", true}, {"http://a.localhost/", true},
      {"http://127.0.0.1:1/", true},  {"http://127.8.9.1/", true},
      {"http://[::1]:80/", true},     {"http://example.com/", false},
      {"ws://example.com/", false},   {"http://192.168.0.1/", false},
      {"javascript:x", false},
      // "about" is on the secure-scheme list; an unknown scheme is not.
      {"about:other", true},          {"foo:bar", false},
      {"http://[", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUrlPotentiallyTrustworthy(url::CanonicalURL(c.url)),
              c.trustworthy)
        << c.url;
  // A default-constructed origin is opaque, and the origin query refuses it without looking at any
  // scheme.
  EXPECT_FALSE(IsOriginPotentiallyTrustworthy(url::SecurityOrigin()));
  EXPECT_TRUE(IsOriginPotentiallyTrustworthy(
      url::SecurityOrigin(url::CanonicalURL("http://localhost:1"))));
  EXPECT_TRUE(UrlIsTrustworthy(url::CanonicalURL("http://127.0.0.1:9222/")));
}

TEST_F(TrustworthyOriginsTest, AllowlistOriginsAndPatterns) {
  std::vector<std::string> rejected;
  // The uneven spaces and capitals check that pieces are trimmed and that a pattern is stored in
  // lower case, the form hosts are compared in.
  const std::vector<std::string> entries = ParseSecureOriginAllowlist(
      "http://insecure.test:8080 ,  *.Example.COM", &rejected);
  EXPECT_TRUE(rejected.empty());
  ASSERT_EQ(entries,
            (std::vector<std::string>{"http://insecure.test:8080",
                                      "*.example.com"}));
  SetSecureOriginAllowlistForTesting(entries);
  struct Case {
    std::string_view url;
    bool trustworthy;
  } cases[] = {
      {"http://insecure.test:8080/x", true},
      {"http://insecure.test/", false},
      {"https://insecure.test:8080/", true},
      {"http://a.example.com/", true},
      {"http://a.b.example.com:81/", true},
      {"ws://a.example.com/", true},
      {"http://example.com/", false},
      {"http://other.test/", false},
  };
  // The origin entry needs port 8080, so the same host without a port fails. The https case passes
  // by its scheme before the list is consulted. The pattern's star spans several labels, as in
  // "a.b.example.com", but the bare "example.com" lacks the leading dot.
  for (const Case& c : cases)
    EXPECT_EQ(IsUrlPotentiallyTrustworthy(url::CanonicalURL(c.url)),
              c.trustworthy)
        << c.url;
}

TEST_F(TrustworthyOriginsTest, InvalidPiecesAreRejected) {
  struct Case {
    std::string_view text;
    std::vector<std::string> entries;
    std::vector<std::string> rejected;
  } cases[] = {
      {"word, , *.com", {}, {"word", "", "*.com"}},
      {"a*.example.com", {}, {"a*.example.com"}},
      {"*.example.*", {}, {"*.example.*"}},
      {"*.*.example.com", {"*.*.example.com"}, {}},
      {"192.168.*.*", {}, {"192.168.*.*"}},
      {"https://a.test", {"https://a.test"}, {}},
      // No switch, or an empty one, holds no pieces at all.
      {"", {}, {}},
      {"  ", {}, {}},
  };
  // The rejected vector is made anew for each case because the parser appends to it. Cases differ
  // in where the star stands: a whole label well in front of the registry is kept, while a partial
  // label, the registry itself or the label beside it is refused.
  for (const Case& c : cases) {
    std::vector<std::string> rejected;
    EXPECT_EQ(ParseSecureOriginAllowlist(c.text, &rejected), c.entries)
        << c.text;
    EXPECT_EQ(rejected, c.rejected) << c.text;
  }
}

// Each rejected piece has its own error line.
TEST_F(TrustworthyOriginsTest, EachRejectedPieceIsLogged) {
  // Capture has to start before the parser runs, since the error lines are written during the
  // call.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ParseSecureOriginAllowlist("word, , *.com").empty());
  const std::string logged = testing::internal::GetCapturedStderr();
  // The empty piece is looked for too; its message has two spaces in a row where the text would
  // stand.
  for (const char* piece : {"word", "", "*.com"}) {
    EXPECT_NE(logged.find(std::string("Allowlisted secure origin pattern ") +
                          piece + " is not valid; ignoring."),
              std::string::npos)
        << piece << "\n" << logged;
  }
  // The searches above would also succeed with surplus messages, so the lines are counted: three
  // rejected pieces, three lines.
  size_t lines = 0;
  for (size_t at = logged.find("is not valid; ignoring.");
       at != std::string::npos;
       at = logged.find("is not valid; ignoring.", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u);
}

// The process-wide list comes from the switch at the first query that
// needs it and is kept; it is read once per process, so the case runs in a
// child of its own (gtest's "threadsafe" death-test style).
TEST(TrustworthyOriginsSwitchTest, TheSwitchIsReadAtTheFirstQuery) {
  // This style runs the test binary afresh for the child, so the list starts out unread there
  // whatever earlier tests did in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through both its exit code and the word on stderr; a failed check gives code
  // 1 and "failed", so neither expectation is met.
  EXPECT_EXIT(
      {
        bool held = true;
        {
          base::ScopedCommandLineForTesting command_line;
          command_line.line().AppendSwitch(
              "unsafely-treat-insecure-origin-as-secure",
              "http://plain.test:8080, *.lab.example.com");
          // Schemes and localhost decide before the list is read.
          held &= IsUrlPotentiallyTrustworthy(
              url::CanonicalURL("http://localhost/"));
          held &= IsUrlPotentiallyTrustworthy(
              url::CanonicalURL("http://plain.test:8080/"));
          held &= !IsUrlPotentiallyTrustworthy(
              url::CanonicalURL("http://plain.test:8081/"));
          held &= IsOriginPotentiallyTrustworthy(url::SecurityOrigin(
              url::CanonicalURL("ws://a.b.lab.example.com:99")));
          held &= !IsOriginPotentiallyTrustworthy(url::SecurityOrigin(
              url::CanonicalURL("http://lab.example.com")));
        }
        // The switch gone, the list read at the first query stays.
        held &= IsUrlPotentiallyTrustworthy(
            url::CanonicalURL("http://plain.test:8080/"));
        std::fprintf(stderr, "%s\n", held ? "held" : "failed");
        std::_Exit(held ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held");
}

}  // namespace
}  // namespace network

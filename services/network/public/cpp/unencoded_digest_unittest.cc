/*
 * Feeds header text through the parser and compares whole records, then checks how issues reach an
 * observer. Helpers build matching pairs: the encoded header value on one side and the raw bytes
 * expected from it on the other.
 */
#include "services/network/public/cpp/unencoded_digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "services/network/public/cpp/test/headers_for_testing.h"

namespace network {
namespace {

using Issue = UnencodedDigestIssue;
using ::testing::ElementsAre;

// A byte sequence of `length` copies of `byte`, as a structured-field value.
std::string Bytes(size_t length, char byte = 'x') {
  return ":" + base::EncodeBase64(std::string(length, byte)) + ":";
}

// The counterpart of Bytes: the same length and byte give what the parser should decode from that
// value.
std::vector<uint8_t> Raw(size_t length, char byte = 'x') {
  return std::vector<uint8_t>(length, static_cast<uint8_t>(byte));
}

TEST(UnencodedDigestTest, ParsesDigestsAndIssuesInOrder) {
  const std::string sha256 = "sha-256=" + Bytes(32);
  const std::string sha512 = "sha-512=" + Bytes(64, 'y');
  struct Case {
    std::string value;
    std::vector<UnencodedDigest> digests;
    std::vector<Issue> issues;
  };
  // Rows with two members check that a bad one does not remove a good one and that header order is
  // kept, even with sha-512 first. "sha-2560" guards against matching a key by its prefix. An
  // upper-case key is not allowed in a structured dictionary, so it spoils the whole value instead
  // of counting as an unknown algorithm.
  const Case cases[] = {
      {sha256, {{DigestAlgorithm::Sha256, Raw(32)}}, {}},
      {sha256 + ", sha-384=" + Bytes(48),
       {{DigestAlgorithm::Sha256, Raw(32)}},
       {Issue::UnknownAlgorithm}},
      {sha512 + ";p=1, " + sha256,
       {{DigestAlgorithm::Sha512, Raw(64, 'y')},
        {DigestAlgorithm::Sha256, Raw(32)}},
       {}},
      {"sha-512=\"not bytes\"", {}, {Issue::IncorrectDigestType}},
      {"sha-512=" + Bytes(32), {}, {Issue::IncorrectDigestLength}},
      {"sha-256=" + Bytes(64), {}, {Issue::IncorrectDigestLength}},
      {"sha-256=(" + Bytes(32) + ")", {}, {Issue::IncorrectDigestType}},
      {"sha-256", {}, {Issue::IncorrectDigestType}},
      {"sha-2560=" + Bytes(32) + ", sha-512=?1", {},
       {Issue::UnknownAlgorithm, Issue::IncorrectDigestType}},
      // Not a dictionary: one issue and nothing else.
      {Bytes(32) + ",", {}, {Issue::MalformedDictionary}},
      {"SHA-256=" + Bytes(32), {}, {Issue::MalformedDictionary}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The header is sent capitalised while the parser asks for it in lower case, so each row also
    // relies on names matching without regard to case.
    UnencodedDigestRecord record =
        ParseUnencodedDigest(*HeadersForTesting({{"Unencoded-Digest", c.value}}));
    EXPECT_EQ(record.digests, c.digests);
    EXPECT_EQ(record.issues, c.issues);
  }
}

TEST(UnencodedDigestTest, JoinsEveryValueAndIgnoresAnAbsentHeader) {
  // The two values stand on separate lines with another header between them, so both digests
  // appear only if the lines are joined before parsing.
  UnencodedDigestRecord record = ParseUnencodedDigest(*HeadersForTesting(
      {{"unencoded-digest", "sha-256=" + Bytes(32)},
       {"Content-Type", "text/plain"},
       {"unencoded-digest", "sha-512=" + Bytes(64)}}));
  EXPECT_EQ(record.digests.size(), 2u);
  EXPECT_TRUE(record.issues.empty());

  // A header with a different name counts as absent, which gives an empty record and no issue.
  EXPECT_EQ(ParseUnencodedDigest(*HeadersForTesting({{"Digest", "sha-256=x"}})),
            UnencodedDigestRecord());
}

// Flattens each call into one string of request id, URL and issue number, so a single comparison
// checks arguments, count and order.
class RecordingObserver : public UnencodedDigestIssueObserver {
 public:
  void OnUnencodedDigestIssue(std::string_view request_id,
                              const url::CanonicalURL& url,
                              UnencodedDigestIssue issue) override {
    calls.emplace_back(std::string(request_id) + " " + url.spec() + " " +
                       std::to_string(static_cast<int>(issue)));
  }
  std::vector<std::string> calls;
};

TEST(UnencodedDigestTest, ReportsEachIssueOnlyWithAnObserverAndARequestId) {
  const url::CanonicalURL url("https://a.test/body");
  // Two faults of different kinds: "md5" is an unknown algorithm, issue 1, and three bytes are too
  // few for sha-256, issue 3.
  const UnencodedDigestRecord record = ParseUnencodedDigest(*HeadersForTesting(
      {{"unencoded-digest", "md5=" + Bytes(16) + ", sha-256=" + Bytes(3)}}));
  RecordingObserver observer;
  // The two silent calls come first, so the empty list afterwards proves that a missing observer
  // or request id suppresses reports for a record that does have issues.
  ReportUnencodedDigestIssues(record, nullptr, "id", url);
  ReportUnencodedDigestIssues(record, &observer, "", url);
  EXPECT_TRUE(observer.calls.empty());
  ReportUnencodedDigestIssues(record, &observer, "id", url);
  EXPECT_THAT(observer.calls, ElementsAre("id https://a.test/body 1",
                                          "id https://a.test/body 3"));
  // Cleared so that the last check sees only what the empty record produces.
  observer.calls.clear();
  ReportUnencodedDigestIssues(UnencodedDigestRecord(), &observer, "id", url);
  EXPECT_TRUE(observer.calls.empty());
}

}  // namespace
}  // namespace network

// The ORB sniffers and classification on their own, and the analyzer's
// decisions where a real load cannot reach them (service-worker responses,
// the report flag, the blocked-response handling). The loader tests run the
// whole decision list through real loads.

#include "services/network/loader/orb_response_analyzer.h"

#include <string>
#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/request_mode.h"

namespace network {
namespace {

// The span points into the caller's text and copies nothing, so use it only while that text lives.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::shared_ptr<net::HttpResponseHeaders> Parse(std::string_view text) {
  return net::HttpResponseHeaders::TryCreate(text);
}

// Each row runs one body prefix through three sniffers. kMaybe means that more bytes could still
// decide: "<scr" may yet become a script tag, while "<x>" can no longer match and gives kNo. Empty
// data rules nothing out, so it is kMaybe for all three.
TEST(OrbSniffersTest, HtmlXmlJsonAndScriptPrefixes) {
  // A closed HTML comment is passed only once its line has ended: "<!-- c -->\n<div>" goes on to
  // match the div, while "<!-- c --> text" shows no line end yet and stays kMaybe.
  struct Case {
    // When adding rows, mind that a hex escape swallows each hex digit after it. "\xE2x" works
    // because 'x' is not one; a letter from a to f there would join the escape.
    std::string data;
    SniffResult html, xml, fetch_only;
  } cases[] = {
      {"", SniffResult::kMaybe, SniffResult::kMaybe, SniffResult::kMaybe},
      {"  <!DOCTYPE HTML>", SniffResult::kYes, SniffResult::kNo,
       SniffResult::kNo},
      {"<br>", SniffResult::kYes, SniffResult::kNo, SniffResult::kNo},
      {"<abbr>", SniffResult::kYes, SniffResult::kNo, SniffResult::kNo},
      {"<scr", SniffResult::kMaybe, SniffResult::kNo, SniffResult::kNo},
      {"<!-- c -->\n<div>", SniffResult::kYes, SniffResult::kNo,
       SniffResult::kNo},
      // U+2028 ends the comment's line but is no whitespace to skip.
      {"<!-- c -->\xE2\x80\xA8<p>", SniffResult::kNo, SniffResult::kNo,
       SniffResult::kNo},
      {"<!-- c -->\xE2\x80\xA9", SniffResult::kNo, SniffResult::kNo,
       SniffResult::kNo},
      // A lone E2 is passed over while looking for the line end.
      {"<!-- c -->\xE2x\r<p>", SniffResult::kYes, SniffResult::kNo,
       SniffResult::kNo},
      {"<!-- never closed", SniffResult::kMaybe, SniffResult::kNo,
       SniffResult::kNo},
      {"<!-- c --> text", SniffResult::kMaybe, SniffResult::kNo,
       SniffResult::kNo},
      {"<!-", SniffResult::kMaybe, SniffResult::kNo, SniffResult::kNo},
      {"<x>", SniffResult::kNo, SniffResult::kNo, SniffResult::kNo},
      {"\xEF\xBB\xBF <?xml", SniffResult::kNo, SniffResult::kYes,
       SniffResult::kNo},
      {"<?XML", SniffResult::kNo, SniffResult::kNo, SniffResult::kNo},
      {"\xEF\xBB\xBF)]}'\n{}", SniffResult::kNo, SniffResult::kNo,
       SniffResult::kYes},
      {"{} &&", SniffResult::kNo, SniffResult::kNo, SniffResult::kYes},
      {"while(1", SniffResult::kNo, SniffResult::kNo, SniffResult::kMaybe},
      // The prefixes get no whitespace skip; the JSON machine skips it.
      {" )]}'", SniffResult::kNo, SniffResult::kNo, SniffResult::kNo},
      {"  {\"key\":", SniffResult::kNo, SniffResult::kNo, SniffResult::kYes},
      {"{\"a\\\"b\" :", SniffResult::kNo, SniffResult::kNo,
       SniffResult::kYes},
      {"{\"key\"", SniffResult::kNo, SniffResult::kNo, SniffResult::kMaybe},
      {"{\"key\",", SniffResult::kNo, SniffResult::kNo, SniffResult::kNo},
      // A prefix of "{}&&", and no JSON object.
      {"{}", SniffResult::kNo, SniffResult::kNo, SniffResult::kMaybe},
      {"{}x", SniffResult::kNo, SniffResult::kNo, SniffResult::kNo},
      {"[1]", SniffResult::kNo, SniffResult::kNo, SniffResult::kNo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // All three sniffers see the same data, so a row also shows that the others do not claim it:
    // "<br>" must be kYes for HTML and kNo for the other two.
    EXPECT_EQ(LooksLikeHtml(c.data), c.html);
    EXPECT_EQ(LooksLikeXml(c.data), c.xml);
    EXPECT_EQ(HasFetchOnlyPrefix(c.data), c.fetch_only);
  }
}

TEST(OrbSniffersTest, MatchSignaturesConsumesTheMatch) {
  std::string_view data = "<HTML><body>";
  // With true as the last argument, case is ignored. "<HTML" matches, five characters, and the
  // view moves past them, leaving "><body>".
  EXPECT_EQ(MatchSignatures(&data, OrbHtmlSignatures(), true),
            SniffResult::kYes);
  EXPECT_EQ(data, "><body>");
  // The view is set again because the first call moved its start. With false the capitals do not
  // match, and a failed match must leave the view untouched.
  data = "<HTML>";
  EXPECT_EQ(MatchSignatures(&data, OrbHtmlSignatures(), false),
            SniffResult::kNo);
  EXPECT_EQ(data, "<HTML>");
}

TEST(OrbSniffersTest, MimeTypeClasses) {
  struct Case {
    const char* type;
    // The class and the media flag are independent answers. "application/dash+xml" ends like an
    // XML type yet is kOther and media, while "image/svg+xml" is kOther and not media. Mixed-case
    // rows show that case does not matter.
    MimeClass expected;
    bool media;
  } cases[] = {
      {"text/html", MimeClass::kHtml, false},
      {"TEXT/HTML", MimeClass::kHtml, false},
      {"application/json", MimeClass::kJson, false},
      {"application/json+protobuf", MimeClass::kJson, false},
      {"application/manifest+JSON", MimeClass::kJson, false},
      {"text/xml", MimeClass::kXml, false},
      {"application/rss+xml", MimeClass::kXml, false},
      {"image/svg+xml", MimeClass::kOther, false},
      {"application/dash+xml", MimeClass::kOther, true},
      {"text/plain", MimeClass::kPlainText, false},
      {"Application/PDF", MimeClass::kNeverSniffed, false},
      {"text/event-stream", MimeClass::kNeverSniffed, false},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml."
       "template",
       MimeClass::kNeverSniffed, false},
      {"application/zip2", MimeClass::kOther, false},
      {"application/javascript", MimeClass::kOther, false},
      {"Video/MP4", MimeClass::kOther, true},
      {"audio/ogg", MimeClass::kOther, true},
      {"application/OGG", MimeClass::kOther, true},
      {"text/vtt", MimeClass::kOther, true},
      {"application/vnd.apple.mpegurl", MimeClass::kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ClassifyMimeType(c.type), c.expected);
    EXPECT_EQ(IsMediaMimeType(c.type), c.media);
  }
}

// Analyzer and URL set are separate members so that a test can replace the analyzer, as a new load
// would, and keep the URLs recorded so far. The set is declared first because the analyzer's
// initializer takes its address, and members are destroyed in reverse order, so the set also
// outlives the analyzer.
class OrbAnalyzerTest : public testing::Test {
 protected:
  // Evaluates one no-cors response from data.test for a page on page.test, so the load is
  // cross-origin. `head` is taken by value: filling in its headers leaves the caller's copy alone,
  // and a test can pass the same one twice.
  OrbDecision Head(std::string_view headers_text, int32_t destination = 0,
                   OrbResponseHead head = {}) {
    // The head gets only a raw pointer, so the fixture holds the parsed headers. They live until
    // the next call to Head replaces them.
    headers_ = Parse(headers_text);
    head.headers = headers_.get();
    return analyzer_->EvaluateResponseHead(
        url::CanonicalURL("https://data.test/r"),
        url::SecurityOrigin(url::CanonicalURL("https://page.test/")),
        static_cast<int32_t>(lumom::RequestMode::kNoCors), destination, head);
  }

  OrbMediaUrlSet media_urls_;
  std::unique_ptr<OrbResponseAnalyzer> analyzer_ =
      OrbResponseAnalyzer::Create(&media_urls_);
  std::shared_ptr<net::HttpResponseHeaders> headers_;
};

TEST_F(OrbAnalyzerTest, ServiceWorkerResponsesOfNonOpaqueTypesAreAllowed) {
  OrbResponseHead head;
  head.fetched_through_service_worker = true;
  head.response_type = 3;
  EXPECT_EQ(Head("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n",
                 0, head),
            OrbDecision::kAllow);
  // Only the response type changes between the two calls, so it alone turns the PDF from allowed
  // to blocked.
  head.response_type = 4;
  EXPECT_EQ(Head("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n",
                 0, head),
            OrbDecision::kBlock);
}

TEST_F(OrbAnalyzerTest, ReportFlagAndHandlingFollowTheResponse) {
  // The rows vary one thing after another. A blocked 200 is reported with length 10 but not with
  // length 0; a 404 is not reported even with length 10, unless it carries the attribution header,
  // which counts even with length 0. The handling follows the destination: 0 gives an empty
  // response, 5 a network error.
  struct Case {
    const char* headers;
    int64_t content_length;
    int32_t destination;
    bool report;
    OrbBlockedResponseHandling handling;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n", 10, 0,
       true, OrbBlockedResponseHandling::kEmptyResponse},
      {"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n", 0, 0,
       false, OrbBlockedResponseHandling::kEmptyResponse},
      {"HTTP/1.1 204 No Content\r\nContent-Type: application/pdf\r\n\r\n",
       -1, 5, false, OrbBlockedResponseHandling::kNetworkError},
      {"HTTP/1.1 404 Not Found\r\nContent-Type: application/pdf\r\n\r\n", 10,
       0, false, OrbBlockedResponseHandling::kEmptyResponse},
      {"HTTP/1.1 404 Not Found\r\nContent-Type: application/pdf\r\n"
       "attribution-reporting-register-os-trigger: x\r\n\r\n",
       0, 0, true, OrbBlockedResponseHandling::kEmptyResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    // A fresh analyzer keeps one row's decision from leaking into the next.
    analyzer_ = OrbResponseAnalyzer::Create(&media_urls_);
    OrbResponseHead head;
    head.content_length = c.content_length;
    // The checks below ask about a block, so they need one first. A failed ASSERT leaves the whole
    // test, not just this row.
    ASSERT_EQ(Head(c.headers, c.destination, head), OrbDecision::kBlock);
    EXPECT_EQ(analyzer_->ShouldReportBlock(), c.report);
    EXPECT_EQ(analyzer_->GetBlockedResponseHandling(), c.handling);
  }
}

// With "OpaqueResponseBlockingErrorsForAllFetches" on, a blocked fetch of
// the empty destination fails too instead of being emptied.
TEST_F(OrbAnalyzerTest, TheErrorsForAllFetchesSwitchFailsEveryBlock) {
  base::ScopedFeatureStateForTesting feature(
      "OpaqueResponseBlockingErrorsForAllFetches", true);
  // Destination 0 shows the switch at work, since it gives an empty response in the test above.
  // Destination 5 fails there already and must go on failing.
  for (int32_t destination : {0, 5}) {
    SCOPED_TRACE(destination);
    analyzer_ = OrbResponseAnalyzer::Create(&media_urls_);
    ASSERT_EQ(Head("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n\r\n",
                   destination),
              OrbDecision::kBlock);
    EXPECT_EQ(analyzer_->GetBlockedResponseHandling(),
              OrbBlockedResponseHandling::kNetworkError);
  }
}

// Only a range that starts past the first byte is decided at head time;
// one from byte 0, or a Content-Range that does not parse, is sniffed.
TEST_F(OrbAnalyzerTest, RangesFromTheFirstByteAreSniffed) {
  // The first range is valid and starts at byte 0. The second ends before it starts, and the third
  // uses a unit other than bytes, so neither yields a usable start.
  for (const char* range : {"bytes 0-99/1000", "bytes 100-99/1000", "pages 1-2"}) {
    SCOPED_TRACE(range);
    analyzer_ = OrbResponseAnalyzer::Create(&media_urls_);
    EXPECT_EQ(Head(std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") +
                   range + "\r\n\r\n"),
              OrbDecision::kNeedMoreData);
  }
}

TEST_F(OrbAnalyzerTest, MediaSniffingRecordsTheUrlForLaterRanges) {
  const char kRange[] =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n"
      "\r\n";
  // The range starts at byte 100 and nothing is recorded for the URL yet, so it is blocked.
  EXPECT_EQ(Head(kRange), OrbDecision::kBlock);
  analyzer_ = OrbResponseAnalyzer::Create(&media_urls_);
  ASSERT_EQ(Head("HTTP/1.1 200 OK\r\nContent-Type: application/x-unknown\r\n"
                 "\r\n"),
            OrbDecision::kNeedMoreData);
  // The body starts with an ID3 tag, which is enough to allow it as media. This step, not the
  // head, puts the URL into the shared set.
  EXPECT_EQ(analyzer_->EvaluateBodyPrefix(Bytes("ID3\x03rest")),
            OrbDecision::kAllow);
  EXPECT_TRUE(media_urls_.contains(url::CanonicalURL("https://data.test/r")));
  analyzer_ = OrbResponseAnalyzer::Create(&media_urls_);
  // The same head as at the start, for the same URL, is now allowed by a new analyzer, so the
  // change can only come from the set.
  EXPECT_EQ(Head(kRange), OrbDecision::kAllow);
}

TEST(OrbStripTest, TheBlockedHeadKeepsOnlyItsStatusLine) {
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      Parse("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nSet-Cookie: a=b\r\n"
            "X-Other: 1\r\nX-Other: 2\r\n\r\n");
  lumom::URLResponseInfo head;
  head.content_length = 1234;
  const std::string& raw = headers->raw_headers();
  head.headers = lumom::ResponseHeadersRecord{
      std::vector<uint8_t>(raw.begin(), raw.end())};
  StripBlockedResponseHead(&head);
  EXPECT_EQ(head.content_length, 0);
  const std::vector<uint8_t>& stripped = head.headers->raw_headers;
  // The stripped bytes are parsed again, which shows that they still form a readable header block
  // and not just a shorter one.
  net::HttpResponseHeaders parsed(std::string_view(
      reinterpret_cast<const char*>(stripped.data()), stripped.size()));
  EXPECT_EQ(parsed.response_code(), 200);
  size_t position = 0;
  std::string_view name, value;
  // Starting from position 0, the first call already finds no header line. If one is left, its
  // name is printed with the failure.
  EXPECT_FALSE(parsed.NextLine(&position, &name, &value)) << name;
}

}  // namespace
}  // namespace network

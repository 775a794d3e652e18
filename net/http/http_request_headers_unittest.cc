/*
 * Covers editing, iteration, the choice of content codings, logging by capture mode, and the rules
 * by which a request counts as idempotent. Header lists are flattened to "name=value" strings, so
 * one comparison checks spelling, order and values together.
 */
#include "net/http/http_request_headers.h"

#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/http/http_request_info.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/sourced_net_log.h"
#include "url/canonical_url.h"

namespace net {
namespace {

// Goes through the cursor on purpose instead of headers(), so each test that compares pairs also
// exercises Advance().
std::vector<std::string> Pairs(const HttpRequestHeaders& headers) {
  std::vector<std::string> pairs;
  HttpRequestHeaders::Cursor cursor(headers);
  while (cursor.Advance()) pairs.push_back(cursor.name() + "=" + cursor.value());
  return pairs;
}

TEST(HttpRequestHeadersTest, EditingKeepsFirstSpellingAndOrder) {
  using V = std::vector<std::string>;
  HttpRequestHeaders headers;
  headers.Put("Accept", "b");
  headers.Put("X-Two", "2");
  // A std::string temporary picks the overload that takes ownership, while the literals above go
  // through the const char* one.
  headers.Put("accept", std::string("a"));
  EXPECT_EQ(Pairs(headers), (V{"Accept=a", "X-Two=2"}));
  headers.PutIfAbsent("ACCEPT", "c");
  headers.PutIfAbsent("X-Three", "3");
  EXPECT_EQ(Pairs(headers), (V{"Accept=a", "X-Two=2", "X-Three=3"}));
  EXPECT_EQ(headers.LookupView("x-two"), "2");
  // A name that is only the beginning of a stored name must not match.
  EXPECT_EQ(headers.Lookup("X-Tw"), std::nullopt);
  EXPECT_EQ(headers.Locate("nope"), headers.headers().end());

  headers.Erase("x-two");
  // Erasing a name that is not there must leave the list as it is.
  headers.Erase("absent");
  EXPECT_EQ(Pairs(headers), (V{"Accept=a", "X-Three=3"}));

  HttpRequestHeaders more;
  more.Put("x-three", "33");
  more.Put("Y", "");
  headers.AddAllFrom(more);
  // "x-three" replaced the value under the older spelling, and "Y" was appended with an empty
  // value.
  EXPECT_EQ(headers.ToWireText(), "Accept: a\r\nX-Three: 33\r\nY: \r\n\r\n");
  headers.Clear();
  EXPECT_EQ(headers.ToWireText(), "\r\n");
  // The name is new and valid, so only the line feed in the value can cause the stop. The death
  // test runs the statement in a child process.
  EXPECT_DEATH(headers.PutIfAbsent("X", "a\nb"), "bad value");
}

TEST(HttpRequestHeadersTest, CursorStaysAtTheEnd) {
  HttpRequestHeaders empty;
  HttpRequestHeaders::Cursor none(empty);
  EXPECT_FALSE(none.Advance());
  EXPECT_FALSE(none.Advance());

  HttpRequestHeaders two;
  two.Put("A", "1");
  two.Put("B", "2");
  HttpRequestHeaders::Cursor cursor(two);
  std::vector<bool> results;
  // Four calls over two pairs: two stand on a pair, the third reaches the end and the fourth must
  // stay there.
  for (int i = 0; i < 4; ++i) results.push_back(cursor.Advance());
  EXPECT_EQ(results, (std::vector<bool>{true, true, false, false}));
}

TEST(HttpRequestHeadersTest, AddAcceptEncodingIfMissing) {
  using S = std::set<ContentCoding>;
  struct Case {
    const char* url;
    std::optional<S> accepted;
    bool brotli, zstd;
    // The preset names are in lower case, which also shows that the lookups for "Range" and
    // "Accept-Encoding" ignore case.
    const char* preset;  // "name" of a header set before, or null.
    std::optional<std::string> result;
  } cases[] = {
      {"https://example.test/", std::nullopt, true, true, nullptr,
       "gzip, deflate, br, zstd"},
      {"http://example.test/", std::nullopt, true, true, nullptr,
       "gzip, deflate"},
      {"http://localhost:9222/", S{ContentCoding::kZstd}, true, true, nullptr,
       "zstd"},
      {"http://localhost:9222/", S{ContentCoding::kZstd}, true, false, nullptr,
       std::nullopt},
      {"wss://example.test/", S{ContentCoding::kBrotli, ContentCoding::kGzip},
       true, false, nullptr, "gzip, br"},
      {"https://example.test/", std::nullopt, true, true, "range", "identity"},
      {"https://example.test/", std::nullopt, true, true, "accept-encoding",
       "preset"},
  };
  for (const Case& c : cases) {
    HttpRequestHeaders headers;
    if (c.preset)
      headers.Put(c.preset, std::string(c.preset) == "range" ? "bytes=0-" : "preset");
    headers.AddAcceptEncodingIfMissing(url::CanonicalURL(c.url), c.accepted,
                                       c.brotli, c.zstd);
    // nullopt in a row means that no header was added, which differs from one with an empty value.
    EXPECT_EQ(headers.Lookup("Accept-Encoding"), c.result) << c.url;
  }
}

// Stores the parameters of each entry as JSON text. Writing them out inside the callback means
// that nothing of the entry has to outlive it.
class RecordingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    params.push_back(
        base::JsonWriteToString(base::JSON_MAX_DEPTH, entry.params).value_or(""));
  }
  std::vector<std::string> params;
};

TEST(HttpRequestHeadersTest, NetLogRedactsUnlessSensitive) {
  HttpRequestHeaders headers;
  headers.Put("Host", "example.test");
  headers.Put("Cookie", "sid=1");
  NetLog log;
  SourcedNetLog source = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  // Nothing is built while nobody observes.
  RequestHeadersToNetLog(source, NetLogEventType::HTTP_TRANSACTION_SEND_REQUEST_HEADERS,
                         "GET / HTTP/1.1", headers);

  RecordingObserver plain, sensitive;
  // Two observers with different modes watch the same log, so a single call must build its
  // parameters once redacted and once in full.
  log.AddObserver(&plain, NetLogCaptureMode::kDefault);
  log.AddObserver(&sensitive, NetLogCaptureMode::kIncludeSensitive);
  RequestHeadersToNetLog(source, NetLogEventType::HTTP_TRANSACTION_SEND_REQUEST_HEADERS,
                         "GET / HTTP/1.1", headers);
  // The log is declared first and outlives both observers, so they have to be taken off before
  // they go out of scope.
  log.RemoveObserver(&plain);
  log.RemoveObserver(&sensitive);
  // The single element also proves that the call made before any observer was added left nothing
  // behind. In the JSON "headers" comes before "line", although the dictionary is filled the other
  // way round.
  EXPECT_EQ(plain.params,
            std::vector<std::string>{
                R"({"headers":["Host: example.test","Cookie: [5 bytes were stripped]"],"line":"GET / HTTP/1.1"})"});
  EXPECT_EQ(sensitive.params,
            std::vector<std::string>{
                R"({"headers":["Host: example.test","Cookie: sid=1"],"line":"GET / HTTP/1.1"})"});
}

TEST(HttpRequestInfoTest, CopiesShareTheBodyAndIdempotency) {
  std::vector<std::unique_ptr<UploadElementReader>> readers;
  // Declared before `info` and therefore destroyed after it, as the request only points at the
  // body.
  ElementsUploadDataStream body(std::move(readers), 0);
  HttpRequestInfo info;
  EXPECT_EQ(info.load_flags, 0);
  info.method = "PUT";
  info.upload_data_stream = &body;
  {
    // The inner scope destroys the copy, after which the original must still point at the same
    // body.
    HttpRequestInfo copy = info;
    EXPECT_EQ(copy.upload_data_stream.get(), &body);
    // PUT is not a safe method, so the default setting says no until the explicit one overrides
    // it.
    EXPECT_FALSE(copy.IsIdempotent());
    copy.idempotency = Idempotency::kIdempotent;
    EXPECT_TRUE(copy.IsIdempotent());
  }
  EXPECT_EQ(info.upload_data_stream.get(), &body);
  info.method = "GET";
  EXPECT_TRUE(info.IsIdempotent());
  // The explicit setting also wins in the other direction, over the safe method GET.
  info.idempotency = Idempotency::kNotIdempotent;
  EXPECT_FALSE(info.IsIdempotent());
}

}  // namespace
}  // namespace net

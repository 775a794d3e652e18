/*
 * Serializes requests, keys and their companion records, then reads them back through the
 * service's own reader names to see which values the read step refuses. No validator runs in
 * between, and the writers accept the bad values, so a refusal seen here comes from the reader
 * itself. Records that hold handles go through WriteMutable, and unions through WriteUnion, which
 * gives them a 16-byte block. The trust token test also uses a process-wide dump hook, counter and
 * history, which have to be reset around it.
 */
#include "services/network/public/bindings/request_readers.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/debug/dump_without_crashing.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/public/bindings/test/record_test_util.h"

namespace network::lumom {
namespace {

using test::Write;
using test::Written;

class RequestReadersTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
};

// Makes an https site on port 443 without a nonce, so it stands for an ordinary origin and not an
// opaque one.
SiteRecord Site(std::string host) {
  return SiteRecord{OriginRecord{"https", std::move(host), 443, std::nullopt}};
}

// A union written inline at the start of its own 16-byte block.
// A record whose writer takes it by reference (it holds handles).
template <typename T, typename F>
std::unique_ptr<Written> WriteMutable(T& value, F serialize) {
  auto written = std::make_unique<Written>();
  written->at = serialize(value, &written->message);
  return written;
}

template <typename U, typename F>
std::unique_ptr<Written> WriteUnion(U& value, F serialize) {
  auto written = std::make_unique<Written>();
  // An inline union normally sits inside its parent, and its writer expects a place to fill. The
  // room is therefore allocated first, and that place doubles as the start of the data to read.
  written->at = written->message.payload_buffer()->Allocate(16);
  serialize(value, &written->message, written->at);
  return written;
}

TEST_F(RequestReadersTest, RequestAndHeadersReadUnderTheirNames) {
  ResourceRequest request;
  request.url.url = "http://127.0.0.1:9222/json/version";
  request.headers.headers = {{"Accept", {" */* "}}, {"ACCEPT", {"a/b"}}};
  auto w = WriteMutable(request, &SerializeURLRequestRecord);
  ResourceRequest back;
  ASSERT_TRUE(ReadResourceRequest(w->data(), &w->message, &back));
  EXPECT_EQ(back.url.url, request.url.url);
  // The two names differ only in case, so they fold into one header: the first spelling stays and
  // the last value wins.
  EXPECT_EQ(back.headers.headers,
            (std::vector<HeaderPairRecord>{{"Accept", {"a/b"}}}));

  // A name must not be empty or contain a space or colon. A value may be empty or have tabs around
  // it, but a NUL, CR or LF inside makes the whole read fail.
  const struct {
    const char* name;
    const char* value;
    bool reads;
  } headers[] = {
      {"X-Fine", "\t v \t", true}, {"X Space", "v", false},
      {"", "v", false},            {"X-Colon:", "v", false},
      {"X-Nul", "a\0b", false},    {"X-Cr", "a\rb", false},
      {"X-Lf", "a\nb", false},     {"X-Empty", "", true},
  };
  for (const auto& h : headers) {
    SCOPED_TRACE(h.name);
    HttpRequestHeadersRecord record;
    // The NUL case keeps its three bytes.
    const size_t length = std::strcmp(h.name, "X-Nul") == 0
                              ? 3
                              : std::strlen(h.value);
    // Built from pointer and length because strlen would stop "a\0b" after one byte, and the
    // remaining "a" would be a good value that tests nothing.
    record.headers.push_back({h.name, {std::string(h.value, length)}});
    auto r = Write(record, &SerializeHttpRequestHeadersRecord);
    HttpRequestHeadersRecord read;
    EXPECT_EQ(ReadHttpRequestHeaders(r->data(), &r->message, &read), h.reads);
  }
}

// The dump hook is a plain function, so its count has to live outside the fixture; a test that
// uses it sets it to zero first.
int dumps_taken = 0;
void CountDump() { ++dumps_taken; }

// A private state token operation whose issuers do not describe origins is
// dropped, the rest of the request still reads, and a diagnostic dump is
// taken at most once a day.
TEST_F(RequestReadersTest, AnUnreadableTrustTokenOperationIsDropped) {
  // An earlier dump in this process would use up the day's allowance and make the second case
  // count 0, so the history is emptied first.
  base::ClearDumpWithoutCrashingHistoryForTesting();
  base::SetDumpWithoutCrashingFunction(&CountDump);
  dumps_taken = 0;
  // The dump numbers are running totals over the loop. The third case drops its operation as well
  // but still expects 1, because the second case has already taken the day's dump.
  const struct {
    const char* label;
    OriginRecord issuer;
    bool kept;
    int dumps;
  } cases[] = {
      {"an issuer", OriginRecord{"https", "issuer.test", 443, std::nullopt},
       true, 0},
      {"no host", OriginRecord{"https", "", 443, std::nullopt}, false, 1},
      {"again the same day", OriginRecord{"https", "", 0, std::nullopt}, false,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ResourceRequest request;
    request.url.url = "https://a.test/";
    request.trust_token_params.emplace().issuers = {c.issuer};
    request.trust_token_params->operation = 1;
    auto w = WriteMutable(request, &SerializeURLRequestRecord);
    ResourceRequest back;
    ASSERT_TRUE(ReadResourceRequest(w->data(), &w->message, &back));
    EXPECT_EQ(back.url.url, "https://a.test/");
    ASSERT_EQ(back.trust_token_params.has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(back.trust_token_params->operation, 1);
    }
    EXPECT_EQ(dumps_taken, c.dumps);
  }
  // The hook and the history belong to the process, so both are put back for the tests that
  // follow.
  base::SetDumpWithoutCrashingFunction(nullptr);
  base::ClearDumpWithoutCrashingHistoryForTesting();
}

TEST_F(RequestReadersTest, KeysRefuseAnAllZeroNonce) {
  // Refusal needs both halves of the nonce to be zero: {0, 9} still reads. The two key types must
  // agree on this.
  for (const TokenRecord& nonce : {TokenRecord{0, 0}, TokenRecord{0, 9}}) {
    const bool reads = nonce != TokenRecord{};
    NetworkIsolationKey isolation =
        IsolationKeyData{Site("t.test"), Site("f.test"), nonce, 0};
    auto i = WriteUnion(isolation, &SerializeNetworkIsolationKey);
    NetworkIsolationKey isolation_back;
    EXPECT_EQ(ReadIsolationKey(i->data(), &i->message, &isolation_back),
              reads);
    NetworkAnonymizationKey anonymization =
        AnonymizationKeyData{Site("t.test"), true, nonce, 1};
    auto a = WriteUnion(anonymization, &SerializeNetworkAnonymizationKey);
    NetworkAnonymizationKey anonymization_back;
    EXPECT_EQ(
        ReadAnonymizationKey(a->data(), &a->message, &anonymization_back),
        reads);
    if (reads) {
      EXPECT_EQ(anonymization_back, anonymization);
    }
  }
  // An empty key is a value in its own right and has no nonce to check, so it reads.
  NetworkIsolationKey empty = EmptyKeyMarker{};
  auto e = WriteUnion(empty, &SerializeNetworkIsolationKey);
  NetworkIsolationKey back;
  ASSERT_TRUE(ReadIsolationKey(e->data(), &e->message, &back));
  EXPECT_EQ(back, empty);
}

// An anonymization key's top-frame site is an origin, an opaque one
// included; parts that make none fail the read rather than becoming a fresh
// opaque site.
TEST_F(RequestReadersTest, AnonymizationKeyNeedsASiteThatIsAnOrigin) {
  // The second and fourth cases have the same empty scheme and host; the nonce alone makes the
  // former an opaque origin and so a usable site. A scheme without a host and without a nonce is
  // neither kind.
  const struct {
    const char* name;
    OriginRecord site;
    bool reads;
  } kCases[] = {
      {"a tuple site", {"https", "t.test", 443, std::nullopt}, true},
      {"an opaque site", {"", "", 0, TokenRecord{4, 5}}, true},
      {"a scheme without a host", {"https", "", 0, std::nullopt}, false},
      {"nothing at all", {"", "", 0, std::nullopt}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    NetworkAnonymizationKey key =
        AnonymizationKeyData{SiteRecord{c.site}, false, std::nullopt, 0};
    auto a = WriteUnion(key, &SerializeNetworkAnonymizationKey);
    NetworkAnonymizationKey back;
    EXPECT_EQ(ReadAnonymizationKey(a->data(), &a->message, &back), c.reads);
  }
}

TEST_F(RequestReadersTest, WebBundleParamsRefuseAnAllZeroToken) {
  WebBundleTokenRecord params;
  params.bundle_url.url = "https://a.test/b.wbn";
  params.render_process_id = 7;
  for (const TokenRecord& token : {TokenRecord{0, 0}, TokenRecord{1, 0}}) {
    // The same record is written on both passes with just the token changed. That works because no
    // bundle handle is set, so the first write has nothing to move out.
    params.token = token;
    auto w = WriteMutable(params, &SerializeWebBundleTokenRecord);
    WebBundleTokenRecord back;
    EXPECT_EQ(ReadWebBundleParams(w->data(), &w->message, &back),
              token != TokenRecord{});
  }
}

// The network context's conditions rule and allowlist entry are keyed by
// their token: one of all zeros names nothing and fails reading.
TEST_F(RequestReadersTest, NetworkContextRecordsRefuseAnAllZeroToken) {
  for (const TokenRecord& token : {TokenRecord{0, 0}, TokenRecord{0, 3}}) {
    SCOPED_TRACE(token.low);
    const bool reads = token != TokenRecord{};
    // Both records get the same token in each pass, so {0, 0} must fail for both and {0, 3} must
    // read for both.
    NetworkConditionsRecord conditions;
    conditions.offline = true;
    conditions.token = token;
    auto c = WriteMutable(conditions, &SerializeNetworkConditionsRecord);
    NetworkConditionsRecord conditions_back;
    EXPECT_EQ(ReadNetworkConditionsRecord(c->data(), &c->message,
                                          &conditions_back),
              reads);
    ConnectionAllowlistEntryRecord entry;
    entry.token = token;
    auto e = WriteMutable(entry, &SerializeConnectionAllowlistEntryRecord);
    ConnectionAllowlistEntryRecord entry_back;
    EXPECT_EQ(ReadConnectionAllowlistEntryRecord(e->data(), &e->message,
                                                 &entry_back),
              reads);
  }
  // A conditions rule with no token at all still reads.
  NetworkConditionsRecord untokened;
  // Absent differs from zero: the rule's token is optional and is checked only when there is one.
  auto u = WriteMutable(untokened, &SerializeNetworkConditionsRecord);
  NetworkConditionsRecord untokened_back;
  EXPECT_TRUE(
      ReadNetworkConditionsRecord(u->data(), &u->message, &untokened_back));
}

TEST_F(RequestReadersTest, BodyElementsReadByTagAndAnUnknownTagFails) {
  DataElement element = BytesElement{{1, 2, 3}};
  auto w = WriteUnion(element, &SerializeDataElement);
  DataElement back;
  ASSERT_TRUE(ReadRequestBodyElement(w->data(), &w->message, &back));
  EXPECT_EQ(std::get<BytesElement>(back).bytes,
            (std::vector<uint8_t>{1, 2, 3}));
  // Tags 0 to 3 are the known kinds, so 4 is the first beyond them. The tag is the four bytes
  // after the union's size; it is overwritten in place while the rest stays as it read before, so
  // the tag alone causes the failure.
  for (uint32_t tag : {4u, 5u, 255u}) {
    SCOPED_TRACE(tag);
    std::memcpy(const_cast<uint8_t*>(w->data()) + 4, &tag, 4);
    EXPECT_FALSE(ReadRequestBodyElement(w->data(), &w->message, &back));
  }
}

TEST_F(RequestReadersTest, ClientHintsReadWithBothLists) {
  ClientHintsEnablement hints;
  hints.origin = Site("a.test").site;
  hints.is_outermost_main_frame = true;
  // The two lists share no value, so a reader that swapped or merged them would fail the
  // comparison.
  hints.hints = {1, 2};
  hints.not_allowed_hints = {3};
  auto w = Write(hints, &SerializeClientHintsEnablement);
  ClientHintsEnablement back;
  ASSERT_TRUE(ReadEnabledClientHints(w->data(), &w->message, &back));
  EXPECT_EQ(back, hints);
}

}  // namespace
}  // namespace network::lumom

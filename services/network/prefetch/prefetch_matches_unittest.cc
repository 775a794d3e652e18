/*
 * Checks both the verdicts of the matching functions and the histogram samples they leave behind.
 * Histogram counts outlast a single test, so each check makes a HistogramDelta before the call and
 * looks only at what was added after it. Most request tests start from the same Request() and
 * change one side, which ties a mismatch to the field that was changed.
 */
#include "services/network/prefetch/prefetch_matches.h"

#include <functional>
#include <map>
#include <string>

#include "base/metrics/histogram_functions.h"
#include <gtest/gtest.h>

namespace network {
namespace {

constexpr char kFirstMismatch[] = "Network.PrefetchMatches.FirstMismatch";
constexpr char kResult[] = "Network.PrefetchMatches.Result";
constexpr char kMissing[] =
    "Network.PrefetchMatches.FirstHeaderMissingFromPrefetch";
constexpr char kValueMismatch[] =
    "Network.PrefetchMatches.FirstHeaderValueMismatch";
constexpr char kOnlyInPrefetch[] =
    "Network.PrefetchMatches.HeaderOnlyInPrefetch";

// The samples a histogram gained since the watcher was made.
class HistogramDelta {
 public:
  // Takes its snapshot at construction, so it must be made before the call under test. Only the
  // pointer to the name is kept; the constants above live long enough for that.
  explicit HistogramDelta(const char* name)
      : name_(name), before_(base::GetHistogramSamplesForTesting(name)) {}
  // Reads the histogram again on each call and subtracts the snapshot. With {1: 3} before and {1:
  // 4, 2: 1} now, the result is {1: 1, 2: 1}.
  std::map<int64_t, int64_t> Added() const {
    std::map<int64_t, int64_t> added;
    for (const auto& [bucket, count] :
         base::GetHistogramSamplesForTesting(name_)) {
      auto it = before_.find(bucket);
      // A bucket missing from the snapshot counts as 0 before.
      const int64_t gained = count - (it == before_.end() ? 0 : it->second);
      // Unchanged buckets are left out, so an empty map means that nothing was recorded, and tests
      // can compare whole maps.
      if (gained != 0) added[bucket] = gained;
    }
    return added;
  }

 private:
  const char* name_;
  std::map<int64_t, int64_t> before_;
};

// The inner braces build the record that wraps the value, which is why the matching code reads
// `header.value.value`.
lumom::HeaderPairRecord Header(std::string name, std::string value) {
  return {std::move(name), {std::move(value)}};
}

// The common starting point. Two calls give requests that match each other. The initiator and the
// header are filled in so that the table below can also test taking them away.
lumom::ResourceRequest Request() {
  lumom::ResourceRequest request;
  request.url.url = "https://a.test/page";
  request.request_initiator = lumom::OriginRecord{"https", "a.test", 443, {}};
  request.headers.headers = {Header("Accept", "text/html")};
  return request;
}

// Runs one row per compared field, with a request that differs from the prefetch in that field
// alone. A new check in PrefetchRequestMatches needs a row here, and its value must be the one
// passed to Check.
TEST(PrefetchRequestMatchesTest, EachFieldRecordsItsFirstMismatchValue) {
  using Mutation = std::function<void(lumom::ResourceRequest&)>;
  struct Case {
    // The sample expected in the first-mismatch histogram. Two rows expect 0 because two fields
    // share that value.
    int value;
    // Must move the field away from what Request() gives it; setting the value it already has
    // would leave the requests equal and fail the row.
    Mutation change;
  } cases[] = {
      {1, [](auto& r) { r.method = "POST"; }},
      {2, [](auto& r) { r.url.url = "https://a.test/other"; }},
      {3, [](auto& r) {
         r.site_for_cookies.site.site = {"https", "a.test", 443, {}};
       }},
      {4, [](auto& r) { r.update_site_for_cookies_on_redirect = true; }},
      {5, [](auto& r) { r.request_initiator.reset(); }},
      {6, [](auto& r) {
         r.isolated_world_origin = lumom::OriginRecord{"https", "b.test", 443, {}};
       }},
      {7, [](auto& r) { r.navigation_redirect_chain.push_back({"https://x/"}); }},
      {8, [](auto& r) { r.referrer.url = "https://r.test/"; }},
      {9, [](auto& r) { r.referrer_policy = 4; }},
      {10, [](auto& r) { r.headers.headers.clear(); }},
      {11, [](auto& r) { r.cors_exempt_headers.headers = {Header("x", "1")}; }},
      {12, [](auto& r) { r.load_flags = 1; }},
      {13, [](auto& r) { r.resource_type = 3; }},
      {16, [](auto& r) { r.cors_preflight_policy = 1; }},
      {17, [](auto& r) { r.aux_flag_3 = true; }},
      {18, [](auto& r) { r.aux_flag_4 = true; }},
      {19, [](auto& r) { r.mode = 4; }},
      {20, [](auto& r) { r.required_ip_address_space = 1; }},
      {21, [](auto& r) { r.credentials_mode = 0; }},
      {22, [](auto& r) { r.redirect_mode = 1; }},
      {23, [](auto& r) { r.aux_text_1 = "sha256-x"; }},
      {64, [](auto& r) { r.accept_signature_keys.push_back({1, 2}); }},
      {24, [](auto& r) { r.destination = 5; }},
      {25, [](auto& r) { r.original_destination = 5; }},
      {26, [](auto& r) { r.request_body = lumom::RequestBody{}; }},
      {27, [](auto& r) { r.keepalive = true; }},
      {28, [](auto& r) { r.aux_flag_6 = true; }},
      {29, [](auto& r) { r.aux_flag_7 = true; }},
      {30, [](auto& r) { r.shared_storage_writable = true; }},
      {31, [](auto& r) { r.aux_flag_9 = true; }},
      {32, [](auto& r) { r.report_load_timing = true; }},
      {33, [](auto& r) { r.enable_upload_progress = true; }},
      {35, [](auto& r) { r.aux_flag_13 = true; }},
      {36, [](auto& r) { r.aux_value_2 = 2; }},
      {68, [](auto& r) { r.aux_flag_14 = true; }},
      {37, [](auto& r) { r.aux_value_3 = 2; }},
      {38, [](auto& r) { r.upgrade_insecure_redirects = true; }},
      {39, [](auto& r) { r.is_revalidating = true; }},
      {46, [](auto& r) { r.aux_flag_16 = true; }},
      {47, [](auto& r) { r.aux_flag_17 = true; }},
      {48, [](auto& r) { r.aux_flag_18 = true; }},
      {49, [](auto& r) { r.aux_token_3 = lumom::TokenRecord{1, 2}; }},
      {51, [](auto& r) { r.trust_token_params = lumom::TrustTokenParamsRecord{}; }},
      {52, [](auto& r) {
         // An empty record would already differ from the prefetch's absent one, since
         // SameWebBundle looks at presence before it looks at the URL.
         r.web_bundle_params = lumom::WebBundleTokenRecord{};
         r.web_bundle_params->bundle_url.url = "https://a.test/b.wbn";
       }},
      {53, [](auto& r) { r.accepted_encodings = std::vector<uint32_t>{1}; }},
      {57, [](auto& r) { r.aux_mode = 1; }},
      {58, [](auto& r) { r.aux_value_4 = 1; }},
      {59, [](auto& r) { r.attribution_eligibility = 2; }},
      {60, [](auto& r) { r.allow_dictionary_registration = true; }},
      {61, [](auto& r) { r.aux_token_4 = lumom::TokenRecord{1, 2}; }},
      {62, [](auto& r) { r.is_ad_request = true; }},
      {66, [](auto& r) { r.client_side_content_decoding_enabled = true; }},
      {63, [](auto& r) { r.aux_token_5 = lumom::TokenRecord{1, 2}; }},
      {0, [](auto& r) { r.allow_device_bound_sessions = false; }},
      {65, [](auto& r) {
         r.permissions_policy = lumom::PermissionsPolicyRecord{};
       }},
      {0, [](auto& r) { r.aux_record = lumom::RequestTimingRecord{}; }},
  };
  for (const Case& c : cases) {
    // A fresh request for each row keeps earlier changes from piling up and hiding the later
    // fields behind the first mismatch.
    lumom::ResourceRequest changed = Request();
    c.change(changed);
    HistogramDelta first(kFirstMismatch);
    HistogramDelta result(kResult);
    EXPECT_FALSE(PrefetchRequestMatches(Request(), changed)) << c.value;
    // Comparing the whole map also proves that no second value was recorded. The row's value is
    // printed on failure, as the loop gives no other hint of which row it was.
    EXPECT_EQ(first.Added(), (std::map<int64_t, int64_t>{{c.value, 1}}))
        << c.value;
    // Bucket 0 stands for false, bucket 1 for true.
    EXPECT_EQ(result.Added(), (std::map<int64_t, int64_t>{{0, 1}})) << c.value;
  }
  // Fields the comparison leaves out.
  lumom::ResourceRequest changed = Request();
  // These changes all go into one request, since none of them may cause a mismatch.
  changed.priority = 4;
  changed.priority_incremental = false;
  changed.do_not_prompt_for_login = true;
  changed.throttling_profile = lumom::TokenRecord{3, 4};
  changed.debug_request_id = "id";
  changed.net_log_create_info = lumom::NetLogSource{};
  // The one field here that is compared: only the masked prefetch bit is set, whereas the row for
  // value 12 sets bit 1 and fails.
  changed.load_flags = 0x200;
  HistogramDelta first(kFirstMismatch);
  HistogramDelta result(kResult);
  EXPECT_TRUE(PrefetchRequestMatches(Request(), changed));
  // A match leaves the first-mismatch histogram untouched, though the result histogram still gains
  // its sample.
  EXPECT_TRUE(first.Added().empty());
  EXPECT_EQ(result.Added(), (std::map<int64_t, int64_t>{{1, 1}}));
}

// The mixed-case names show that a name is lower-cased before it is looked up among the ignored
// ones.
TEST(PrefetchRequestMatchesTest, PurposeHeadersAreIgnoredInEitherCase) {
  lumom::ResourceRequest prefetch = Request();
  prefetch.headers.headers.push_back(Header("Sec-Purpose", "prefetch"));
  prefetch.headers.headers.push_back(Header("PURPOSE", "prefetch"));
  lumom::ResourceRequest later = Request();
  // The value differs from the prefetch's too, but an ignored header is skipped on both sides
  // before values are compared.
  later.headers.headers.push_back(Header("sec-purpose", "other"));
  EXPECT_TRUE(PrefetchRequestMatches(prefetch, later));
  // The usual case: the prefetch has purpose headers and the later request has none.
  EXPECT_TRUE(PrefetchRequestMatches(prefetch, Request()));
  // Only in the first list: the CORS-exempt list ignores nothing.
  prefetch = Request();
  prefetch.cors_exempt_headers.headers = {Header("Sec-Purpose", "prefetch")};
  HistogramDelta only(kOnlyInPrefetch);
  EXPECT_FALSE(PrefetchRequestMatches(prefetch, Request()));
  // The header isn't dropped from this list, so it is left over in the map and recorded under 40,
  // the bucket for its name.
  EXPECT_EQ(only.Added(), (std::map<int64_t, int64_t>{{40, 1}}));
}

// Each row names the one histogram that should gain samples; the other two must stay unchanged.
TEST(PrefetchHeadersMatchTest, NamesIgnoreCaseValuesDoNot) {
  struct Case {
    std::vector<lumom::HeaderPairRecord> prefetch;
    std::vector<lumom::HeaderPairRecord> later;
    bool match;
    const char* histogram;  // Null: none of the three gains a sample.
    // Expected buckets and counts. An unmatched `x-extra` lands in bucket 0, and the row with two
    // leftover headers expects two samples, as that loop doesn't stop at the first.
    std::map<int64_t, int64_t> samples;
  } cases[] = {
      {{Header("Accept", "text/html")}, {Header("accept", "text/html")}, true,
       nullptr, {}},
      {{Header("accept", "text/html")}, {Header("accept", "Text/HTML")}, false,
       kValueMismatch, {{1, 1}}},
      {{Header("accept", "a")}, {Header("accept", "a"), Header("x-extra", "1")},
       false, kMissing, {{0, 1}}},
      {{Header("User-Agent", "u"), Header("Accept", "a"), Header("Range", "r")},
       {Header("accept", "a")}, false, kOnlyInPrefetch, {{46, 1}, {20, 1}}},
      {{}, {}, true, nullptr, {}},
  };
  for (const Case& c : cases) {
    HistogramDelta missing(kMissing);
    HistogramDelta value(kValueMismatch);
    HistogramDelta only(kOnlyInPrefetch);
    // The braces wrap each list in a headers record; the last argument leaves no name ignored.
    EXPECT_EQ(PrefetchHeadersMatch({c.prefetch}, {c.later}, {}), c.match);
    std::map<int64_t, int64_t> none;
    // Compares pointers, not text, which works because the rows hold the very arrays declared at
    // the top. A string literal with the same text in a row could compare unequal.
    EXPECT_EQ(missing.Added(), c.histogram == kMissing ? c.samples : none);
    EXPECT_EQ(value.Added(), c.histogram == kValueMismatch ? c.samples : none);
    EXPECT_EQ(only.Added(), c.histogram == kOnlyInPrefetch ? c.samples : none);
  }
}

// The URL is checked before the headers, so by the time the header comparison runs the verdict is
// already false.
TEST(PrefetchRequestMatchesTest, HeaderHistogramsRecordEvenAfterAnEarlierMismatch) {
  lumom::ResourceRequest later = Request();
  later.url.url = "https://a.test/other";
  later.headers.headers = {Header("Accept", "image/png")};
  HistogramDelta first(kFirstMismatch);
  HistogramDelta value(kValueMismatch);
  EXPECT_FALSE(PrefetchRequestMatches(Request(), later));
  // Only the URL's value 2 is here; the header mismatch adds no 10.
  EXPECT_EQ(first.Added(), (std::map<int64_t, int64_t>{{2, 1}}));
  // The header comparison still left its own sample, in the bucket for `accept`.
  EXPECT_EQ(value.Added(), (std::map<int64_t, int64_t>{{1, 1}}));
}

TEST(PrefetchRequestMatchesTest, BodiesMatchByBytesAndFilesNeverByPipe) {
  // Data elements hold pipe handles, so they are moved, never copied.
  auto with_body = [](auto... elements) {
    // Both sides of each comparison are built here with the same method, so only the bodies can
    // differ.
    lumom::ResourceRequest request = Request();
    request.method = "POST";
    // Set even when no elements are passed, so `with_body()` is a present but empty body, not an
    // absent one.
    request.request_body = lumom::RequestBody{};
    (request.request_body->elements.push_back(std::move(elements)), ...);
    return request;
  };
  auto bytes = [](std::vector<uint8_t> b) {
    return lumom::DataElement(lumom::BytesElement{std::move(b)});
  };
  // Only the offset varies; the path and the remaining members are the same in each file element.
  auto file = [](uint64_t offset) {
    return lumom::DataElement(
        lumom::FileElement{{"/tmp/upload"}, offset, 10, {7}});
  };
  auto pipe = [] { return lumom::DataElement(lumom::DataPipeElement{}); };

  EXPECT_TRUE(PrefetchRequestMatches(with_body(), with_body()));
  EXPECT_TRUE(PrefetchRequestMatches(with_body(bytes({1, 2}), file(0)),
                                     with_body(bytes({1, 2}), file(0))));
  EXPECT_FALSE(PrefetchRequestMatches(with_body(bytes({1, 2})),
                                      with_body(bytes({1, 3}))));
  // The same file read from another offset is different content.
  EXPECT_FALSE(PrefetchRequestMatches(with_body(file(0)), with_body(file(1))));
  // One body is a prefix of the other; the size check rejects them before any element is compared.
  EXPECT_FALSE(PrefetchRequestMatches(with_body(bytes({1})),
                                      with_body(bytes({1}), bytes({1}))));
  EXPECT_FALSE(PrefetchRequestMatches(with_body(bytes({1})), with_body(file(0))));
  HistogramDelta first(kFirstMismatch);
  // Two pipe elements built alike still don't match. The method and URL agree, so the mismatch is
  // recorded as the body's, 26.
  EXPECT_FALSE(PrefetchRequestMatches(with_body(pipe()), with_body(pipe())));
  EXPECT_EQ(first.Added(), (std::map<int64_t, int64_t>{{26, 1}}));
}

}  // namespace
}  // namespace network

/*
 * Tests the request checks, the initiator and lock comparison, and the conversion of origin
 * records. The check tests start from EndpointGet, a request that passes with default factory
 * facts, and change only what a case needs. The table test turns each change into one expected
 * failure with its exact texts, and PassingVariants covers the neighbouring requests that must
 * still pass. Because checking stops at the first failure, a row has to satisfy every step before
 * the one it aims at.
 */
#include "services/network/cors/request_validity.h"

#include <functional>
#include <string>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"

namespace network::cors {
namespace {

// The parts are stored unchanged and the nonce stays unset, so a test can also build a record that
// does not convert, such as one with a capital letter in the host.
lumom::OriginRecord TupleRecord(std::string scheme, std::string host,
                                uint16_t port) {
  lumom::OriginRecord record;
  record.scheme = std::move(scheme);
  record.host = std::move(host);
  record.port = port;
  return record;
}

// The server's own fetch of the browser's endpoint.
lumom::URLRequestRecord EndpointGet() {
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:9222/json/version";
  // No-cors is one of the two modes allowed without an initiator, which this request does not set.
  request.mode = static_cast<int32_t>(RequestMode::kNoCors);
  return request;
}

void AddHeader(lumom::HttpRequestHeadersRecord* headers, std::string name,
               std::string value) {
  headers->headers.push_back({std::move(name), {std::move(value)}});
}

TEST(RequestValidityTest, TheEndpointGetPassesEveryCheck) {
  lumom::URLRequestRecord request = EndpointGet();
  // Default facts describe an untrusted browser-process factory without a lock, a token store or
  // exempt names. The steps that apply only to other processes are therefore skipped here.
  const RequestValidity validity = IsValidRequest(FactoryFacts{}, &request, 0, 0);
  EXPECT_TRUE(validity.valid);
  EXPECT_FALSE(validity.bad_message);
  EXPECT_FALSE(validity.warning);
}

// Each row breaks one check of a request that passes all the others; the
// rows are in the order of the checks.
TEST(RequestValidityTest, ChecksInOrderWithTheirTexts) {
  // Declared outside the loop because each factory keeps only a pointer to it.
  const std::set<std::string> exempt = {"X-Exempt"};
  struct Case {
    std::string_view label;
    // Receives the request, the facts and the options of its row, and may alter any of them before
    // the check runs.
    std::function<void(lumom::URLRequestRecord&, FactoryFacts&, uint32_t&)>
        change;
    // Unset here means a failure without a report; the rows with unsafe headers expect neither
    // text.
    std::optional<std::string> bad_message;
    std::optional<std::string> warning;
  };
  // Some rows also pin the order of the steps. Load flag 0x20000 lies outside the untrusted mask
  // too, yet the internal-flag text is expected because that step comes first. Load flag 0x4000 is
  // inside the mask and so gets as far as the prefetch step.
  const Case cases[] = {
      {"data URL",
       [](auto& r, auto&, auto&) { r.url.url = "data:,hello"; },
       "CorsURLLoaderFactory: data: URL is not supported. "
       "net-traffic_annotation_hash=77",
       "CorsURLLoaderFactory doesn't support `data` scheme.\n"
       "You can find the caller traffic annnotation id by:\n"
       "$ vpython3 tools/traffic_annotation/scripts/auditor/hashes.py | grep "
       "77\n"
       "It is defined as net::DefineNetworkTrafficAnnotation(\"<annotation_id>"
       "\", .."},
      {"cors without initiator",
       [](auto& r, auto&, auto&) {
         r.mode = static_cast<int32_t>(RequestMode::kCors);
       },
       "CorsURLLoaderFactory: cors without initiator",
       "`mode` is kCors, but `request_initiator` is not set."},
      {"internal load flag",
       [](auto& r, auto&, auto&) { r.load_flags = 0x20000; },
       "CorsURLLoaderFactory: Internal load flag received", std::nullopt},
      {"untrusted with trusted params",
       [](auto& r, auto&, auto&) { r.trusted_params.emplace(); },
       "CorsURLLoaderFactory: Untrusted caller making trusted request",
       std::nullopt},
      {"untrusted restricted flag",
       [](auto& r, auto&, auto&) { r.load_flags = 0x40; },
       "CorsURLLoaderFactory: Untrusted caller using restricted load flag",
       std::nullopt},
      {"restricted prefetch",
       [](auto& r, auto&, auto&) { r.load_flags = 0x4000; },
       "CorsURLLoaderFactory: Request with "
       "LOAD_RESTRICTED_PREFETCH_FOR_MAIN_FRAME flag is not trusted",
       std::nullopt},
      {"restricted prefetch, trusted without top frame",
       [](auto& r, auto& f, auto&) {
         // Trust and trusted params are both needed to get past the earlier conditions, which
         // leaves the unset top-frame origin as the sole reason to fail.
         f.is_trusted = true;
         r.load_flags = 0x4000;
         r.trusted_params.emplace();
       },
       "CorsURLLoaderFactory: Request with "
       "LOAD_RESTRICTED_PREFETCH_FOR_MAIN_FRAME flag is not trusted",
       std::nullopt},
      {"original destination document",
       [](auto& r, auto&, auto&) { r.original_destination = 3; },
       "CorsURLLoaderFactory: original_destination is unexpectedly set to "
       "kDocument",
       std::nullopt},
      {"redirect chain on a non-navigation",
       [](auto& r, auto&, auto&) {
         // The mode is still no-cors, so even a single chain entry is wrong.
         r.navigation_redirect_chain.push_back(r.url);
       },
       "CorsURLLoaderFactory: navigation redirect chain set for a "
       "non-navigation",
       std::nullopt},
      {"cross-site cookies required",
       [](auto& r, auto& f, auto&) {
         f.require_cross_site_request_for_cookies = true;
         // A scheme and a host make the site non-null, which is what the factory forbids here; the
         // port plays no part.
         r.site_for_cookies.site.site = TupleRecord("http", "127.0.0.1", 0);
       },
       "CorsURLLoaderFactory: all requests in this context must be "
       "cross-site",
       std::nullopt},
      {"renderer navigation following redirects",
       [](auto& r, auto& f, auto&) {
         f.is_browser_process = false;
         r.mode = static_cast<int32_t>(RequestMode::kNavigate);
         // The chain is filled in so that the redirect mode, left at its default, is the only
         // thing wrong with this navigation.
         r.navigation_redirect_chain.push_back(r.url);
       },
       "CorsURLLoaderFactory: navigate from non-browser-process with "
       "redirect_mode set to 'follow'",
       std::nullopt},
      {"renderer navigation without chain",
       [](auto& r, auto& f, auto&) {
         f.is_browser_process = false;
         r.mode = static_cast<int32_t>(RequestMode::kNavigate);
         // Manual redirect mode passes the test before, so the empty chain is what fails.
         r.redirect_mode = 2;
       },
       "CorsURLLoaderFactory: navigate from non-browser-process without a "
       "redirect chain provided",
       std::nullopt},
      {"renderer forbidden destination",
       [](auto& r, auto& f, auto&) {
         f.is_browser_process = false;
         // The renderer is refused for the destination alone; redirect and credentials modes stay
         // at their defaults.
         r.destination = 28;
       },
       "CorsURLLoaderFactory: attempt to use forbidden destination from "
       "renderer",
       std::nullopt},
      {"browser identity request with redirects and cookies",
       [](auto& r, auto&, auto&) {
         r.destination = 23;
         // Credentials are included and the redirect mode is left at its default, which is not
         // error, so neither way out of step 9 applies.
         r.credentials_mode = 2;
       },
       "CorsURLLoaderFactory: FedCM and email verification requests must "
       "either disable redirects or disable cookies",
       std::nullopt},
      {"lock mismatch",
       [](auto& r, auto& f, auto&) {
         f.is_browser_process = false;
         f.request_initiator_origin_lock =
             url::SecurityOrigin(url::CanonicalURL("https://a.test"));
         // Only the host differs from the lock. The request is no navigation, so this initiator
         // itself is compared, not the URL's origin.
         r.request_initiator = TupleRecord("https", "b.test", 443);
       },
       "CorsURLLoaderFactory: lock VS initiator mismatch", std::nullopt},
      {"unknown exempt header",
       [](auto& r, auto&, auto&) {
         // The factory does have a name set, so this fails because the name is not in it, not
         // because the set is null.
         AddHeader(&r.cors_exempt_headers, "X-Unknown", "1");
       },
       std::nullopt, "`cors_exempt_headers` contains unexpected key: X-Unknown"},
      {"forbidden Sec- header from a renderer",
       [](auto& r, auto& f, auto&) {
         f.is_browser_process = false;
         // No access rules are set, so the header test is not skipped, and without a lock the
         // request gets past the lock comparison.
         AddHeader(&r.headers, "Sec-Fetch-Site", "none");
       },
       "CorsURLLoaderFactory: Forbidden Sec- header from renderer",
       std::nullopt},
      {"unsafe header", [](auto& r, auto&, auto&) {
         // The factory is in the browser process, so the "Sec-" step is skipped and the general
         // header test is the one that fails.
         AddHeader(&r.headers, "Host", "x");
       },
       std::nullopt, std::nullopt},
      {"unsafe exempt header",
       [](auto& r, auto& f, auto&) {
         // Static because the factory keeps a pointer to the set and reads it after this lambda
         // has returned. The name has to be listed, or the request would fail earlier as an
         // unexpected exempt header.
         static const std::set<std::string> host = {"Host"};
         f.cors_exempt_header_names = &host;
         AddHeader(&r.cors_exempt_headers, "Host", "x");
       },
       std::nullopt, std::nullopt},
      {"same-origin credentials without initiator",
       [](auto& r, auto&, auto&) { r.credentials_mode = 1; },
       "CorsURLLoaderFactory: same-origin credentials mode without initiator",
       "same-origin credentials mode without initiator"},
      {"navigation without included credentials",
       [](auto& r, auto&, auto&) {
         // A navigation needs no initiator, so the request gets as far as the credentials step.
         r.mode = static_cast<int32_t>(RequestMode::kNavigate);
         r.credentials_mode = 0;  // omit
       },
       "CorsURLLoaderFactory: unsupported credentials mode on navigation",
       "unsupported credentials mode on a navigation request"},
      {"preflight option",
       [](auto&, auto&, auto& options) { options = 0x80; },
       "CorsURLLoaderFactory: kURLLoadOptionAsCorsPreflight is set",
       std::nullopt},
      {"private-state tokens without a store",
       [](auto& r, auto&, auto&) { r.trust_token_params.emplace(); },
       "TrustTokenParamsIntegrity: TrustTokensRequestWithTrustTokensDisabled",
       std::nullopt},
      {"private-state tokens without permission",
       [](auto& r, auto& f, auto&) {
         f.has_trust_token_store = true;
         // Issuance is allowed but the operation below is 1, which is judged by the redemption
         // policy, still 0. Permission for one does not carry over to the other.
         f.trust_token_issuance_policy = 1;
         r.trust_token_params.emplace();
         r.trust_token_params->operation = 1;
       },
       "TrustTokenParamsIntegrity: RequestFromContextLackingPermission",
       std::nullopt},
      {"method with a space",
       [](auto& r, auto&, auto&) { r.method = "GE T"; },
       "CorsURLLoaderFactory: invalid characters in method", std::nullopt},
      {"forbidden method", [](auto& r, auto&, auto&) { r.method = "track"; },
       "CorsURLLoaderFactory: Forbidden method", std::nullopt},
      {"net log create info",
       [](auto& r, auto&, auto&) { r.net_log_create_info.emplace(); },
       "CorsURLLoaderFactory: net_log_create_info field is not expected.",
       std::nullopt},
      {"net log reference info",
       [](auto& r, auto&, auto&) { r.net_log_reference_info.emplace(); },
       "CorsURLLoaderFactory: net_log_reference_info field is not expected.",
       std::nullopt},
      {"client-side decoding",
       [](auto& r, auto&, auto&) {
         // The feature is off by default and this test does not turn it on.
         r.client_side_content_decoding_enabled = true;
       },
       "CorsURLLoaderFactory: client_side_content_decoding_enabled is set "
       "unexpectedly.",
       std::nullopt},
  };
  // Each row gets a fresh request, facts and options, so no change leaks into the next row.
  for (const Case& c : cases) {
    lumom::URLRequestRecord request = EndpointGet();
    FactoryFacts factory;
    factory.cors_exempt_header_names = &exempt;
    uint32_t options = 0;
    c.change(request, factory, options);
    const RequestValidity validity =
        IsValidRequest(factory, &request, options, 77);
    // These are non-fatal expectations, so one broken row does not hide the others; the label
    // tells which row failed.
    EXPECT_FALSE(validity.valid) << c.label;
    EXPECT_EQ(validity.bad_message, c.bad_message) << c.label;
    EXPECT_EQ(validity.warning, c.warning) << c.label;
    // Only the lock check names the lock in the report's annotation.
    EXPECT_EQ(validity.initiator_lock_annotation,
              std::string_view(c.label) == "lock mismatch"
                  ? std::optional<std::string>("https://a.test")
                  : std::nullopt)
        << c.label;
  }
}

TEST(RequestValidityTest, PassingVariants) {
  const std::set<std::string> exempt = {"X-Exempt"};
  // Load flags within the untrusted set pass the trust check.
  lumom::URLRequestRecord flags = EndpointGet();
  // This is the allowed mask 0x6e1f without 0x4000. That bit is allowed by the mask, but an
  // untrusted factory would then fail the restricted prefetch step.
  flags.load_flags = 0x2e1f;
  EXPECT_TRUE(IsValidRequest(FactoryFacts{}, &flags, 0, 0).valid);
  // A known exempt header passes.
  lumom::URLRequestRecord with_exempt = EndpointGet();
  AddHeader(&with_exempt.cors_exempt_headers, "X-Exempt", "1");
  FactoryFacts factory;
  factory.cors_exempt_header_names = &exempt;
  EXPECT_TRUE(IsValidRequest(factory, &with_exempt, 0, 0).valid);
  // Browser identity requests pass without redirects or without cookies.
  lumom::URLRequestRecord identity = EndpointGet();
  identity.destination = 23;
  identity.credentials_mode = 2;
  // Credentials mode 2 includes cookies, so it is redirect mode 1, error, that lets this request
  // pass.
  identity.redirect_mode = 1;
  EXPECT_TRUE(IsValidRequest(FactoryFacts{}, &identity, 0, 0).valid);
  // A trusted factory may send the net log source and the source its load
  // belongs to.
  lumom::URLRequestRecord net_log = EndpointGet();
  net_log.net_log_create_info.emplace();
  net_log.net_log_reference_info.emplace();
  FactoryFacts trusted;
  // Trust alone makes the difference: the same two fields fail in the table above, where the
  // factory is untrusted.
  trusted.is_trusted = true;
  EXPECT_TRUE(IsValidRequest(trusted, &net_log, 0, 0).valid);
  // A renderer's allowed over-long "Sec-CH-" value is cut in the request.
  lumom::URLRequestRecord hints = EndpointGet();
  AddHeader(&hints.headers, "Sec-CH-UA", std::string(1100, 'u'));
  FactoryFacts renderer;
  // Without a lock there is nothing to compare with the missing initiator. The same facts are used
  // again below, with a lock added.
  renderer.is_browser_process = false;
  EXPECT_TRUE(IsValidRequest(renderer, &hints, 0, 0).valid);
  // Fatal on purpose, because the next line indexes the first header.
  ASSERT_EQ(hints.headers.headers.size(), 1u);
  EXPECT_EQ(hints.headers.headers[0].value.value.size(), 1024u);
  // A renderer navigation is compared with the lock by the URL's origin.
  lumom::URLRequestRecord navigation = EndpointGet();
  navigation.mode = static_cast<int32_t>(RequestMode::kNavigate);
  // Meets what a renderer navigation needs: manual redirects, a chain that is not empty and
  // included credentials.
  navigation.redirect_mode = 2;
  navigation.credentials_mode = 2;
  navigation.navigation_redirect_chain.push_back(navigation.url);
  // The request has no initiator. The lock equals the origin of its URL, port 9222 included, so
  // the comparison gives kCompatible.
  renderer.request_initiator_origin_lock =
      url::SecurityOrigin(url::CanonicalURL("http://127.0.0.1:9222"));
  EXPECT_TRUE(IsValidRequest(renderer, &navigation, 0, 0).valid);
  // A client that decodes the content itself needs the feature on.
  base::ScopedFeatureStateForTesting decoding("RendererSideContentDecoding",
                                              true);
  // The override lasts as long as the scoped object above, which covers the check below.
  lumom::URLRequestRecord decoded = EndpointGet();
  decoded.client_side_content_decoding_enabled = true;
  EXPECT_TRUE(IsValidRequest(FactoryFacts{}, &decoded, 0, 0).valid);
}

TEST(RequestValidityTest, CompareInitiatorWithLock) {
  const url::SecurityOrigin a(url::CanonicalURL("https://a.test"));
  const url::SecurityOrigin a_port(url::CanonicalURL("https://a.test:8443"));
  const url::SecurityOrigin opaque;
  const url::SecurityOrigin other_opaque;
  // Opaque, yet derived from the same scheme, host and port as the first origin. As a lock it must
  // not match that tuple origin.
  const url::SecurityOrigin opaque_a =
      *url::SecurityOrigin::OpaqueOriginFromParts(
          "https", "a.test", 443, url::OpaqueNonce(base::RandomToken(1, 2)));
  using V = InitiatorLockVerdict;
  struct Case {
    // The rows follow the order of the comparison: missing lock, missing initiator, opaque
    // initiator, equal origins, then mismatches. The last row shows that a different port alone is
    // a mismatch.
    std::optional<url::SecurityOrigin> lock;
    std::optional<url::SecurityOrigin> initiator;
    V verdict;
  } cases[] = {
      {std::nullopt, std::nullopt, V::kNoLock},
      {std::nullopt, a, V::kNoLock},
      {a, std::nullopt, V::kNoInitiator},
      {a, opaque, V::kCompatible},
      {opaque, other_opaque, V::kCompatible},
      {a, a, V::kCompatible},
      {opaque_a, a, V::kMismatch},
      {a, a_port, V::kMismatch},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareInitiatorWithLock(c.lock, c.initiator), c.verdict)
        << (c.lock ? c.lock->Serialize() : "(no lock)") << " "
        << (c.initiator ? c.initiator->Serialize() : "(none)");
}

TEST(RequestValidityTest, OriginRecordsConvert) {
  // Port 443 is the default for https, so the serialized form leaves it out.
  EXPECT_EQ(ToSecurityOrigin(TupleRecord("https", "a.test", 443))->Serialize(),
            "https://a.test");
  // A capital letter makes the host non-canonical; the record is rejected, not lowercased.
  EXPECT_FALSE(ToSecurityOrigin(TupleRecord("https", "A.test", 443)));
  lumom::OriginRecord opaque;
  // With a nonce the record describes an opaque origin, though scheme and host were never set.
  opaque.nonce = lumom::TokenRecord{5, 6};
  EXPECT_TRUE(ToSecurityOrigin(opaque)->opaque());
  // An all-zero token does not count as a nonce, so the record gives no origin at all, not an
  // opaque one.
  opaque.nonce = lumom::TokenRecord{0, 0};
  EXPECT_FALSE(ToSecurityOrigin(opaque));
}

}  // namespace
}  // namespace network::cors

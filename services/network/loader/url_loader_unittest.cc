// The service URL loader factory and its loaders: real loads through a
// built request context to a python3 server on 127.0.0.1, their heads,
// bodies and the reports they send to their observers.

#include "services/network/loader/test/url_loader_fixture.h"

#include <map>
#include <set>

#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_writer.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/log/net_log_source_type.h"
#include "net/base/network_anonymization_key.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/url_request/network_delegate.h"
#include "url/scheme_host_port_tuple.h"

namespace network {
namespace {

TEST_F(URLLoaderRealRoadTest, ResponsesArriveWholeWithOneCompletion) {
  const std::string ok_body = OkBody();
  std::string plain;
  for (int i = 0; i < 20; ++i) {
    plain += "the quick brown fox jumps over the lazy dog\n";
  }
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string mime_type;
  } cases[] = {
      {"/ok", 200, ok_body, "application/json"},
      {"/chunked", 200, "first,second,third", "text/plain"},
      {"/gzip", 200, plain, "text/plain"},
      {"/empty", 200, "", "text/plain"},
      {"/missing", 404, "not here", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestClient client;
    Start(&client, server_.Url(c.path));
    Wait(&client);
    ASSERT_EQ(client.calls,
              (std::vector<std::string>{"response", "complete"}));
    EXPECT_EQ(client.completions, 1);
    EXPECT_EQ(client.status->error_code, net::OK);
    ASSERT_TRUE(Headers(client));
    EXPECT_EQ(Headers(client)->response_code(), c.status);
    EXPECT_EQ(client.head->mime_type, c.mime_type);
    EXPECT_TRUE(client.body_done);
    EXPECT_EQ(client.body, c.body);
    EXPECT_EQ(client.status->decoded_body_length,
              static_cast<int64_t>(c.body.size()));
    EXPECT_GT(client.status->total_received_bytes, 0);
    EXPECT_EQ(client.head->encoded_data_length > 0, true);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
  EXPECT_EQ(owner_->destroyed, 5);
}

TEST_F(URLLoaderRealRoadTest, TheRequestCarriesTheFetchMetadataHeaders) {
  TestClient client;
  Start(&client, server_.Url("/echo-headers"));
  Wait(&client);
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_NE(client.body.find("user-agent: ziveziverovu\n"), std::string::npos)
      << client.body;
  EXPECT_NE(client.body.find("sec-fetch-site: none\n"), std::string::npos);
  EXPECT_NE(client.body.find("sec-fetch-mode: no-cors\n"), std::string::npos);
  EXPECT_NE(client.body.find("sec-fetch-dest: empty\n"), std::string::npos);
  EXPECT_EQ(client.body.find("origin:"), std::string::npos);
}

TEST_F(URLLoaderRealRoadTest, ARedirectWaitsForFollowRedirect) {
  TestClient client;
  lumom::URLLoaderRemote* loader = nullptr;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  client.on_redirect = [&] {
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    loader = remote.get();
    (*loader)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  Start(&client, server_.Url("/redirect"));
  Wait(&client);
  ASSERT_EQ(client.calls, (std::vector<std::string>{"redirect", "response",
                                                    "complete"}));
  EXPECT_EQ(client.redirects, (std::vector<std::string>{server_.Url("/ok")}));
  EXPECT_EQ(Headers(client)->response_code(), 200);
  EXPECT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.body, OkBody());
}

// A trusted caller that asks for its "Cookie" header to be kept gets the
// CORS-exempt value before the plain one; a redirect drops it and the
// headers given to FollowRedirect bring the next one. Without the request
// nothing is kept.
TEST_F(URLLoaderRealRoadTest, TheCallersCookieHeaderIsKeptPerHop) {
  using lumom::HeaderPairRecord;
  using lumom::HttpRequestHeadersRecord;
  const auto cookie = [](const char* value) {
    return HttpRequestHeadersRecord{{HeaderPairRecord{"Cookie", {value}}}};
  };
  const struct {
    const char* name;
    bool take;
    HttpRequestHeadersRecord follow, follow_exempt;
    const char* at_start;
    const char* after_follow;
  } cases[] = {
      {"exempt header first", true, cookie("c=3"), cookie("d=4"), "b=2",
       "d=4"},
      {"plain header", true, cookie("c=3"), {}, "b=2", "c=3"},
      {"none given on follow", true, {}, {}, "b=2", ""},
      {"not asked for", false, cookie("c=3"), cookie("d=4"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request;
    // A body larger than the pipe, held unread, keeps the loader alive
    // until the test has looked at it.
    request.url.url = server_.Url("/shared-storage-redirect?to=/big");
    request.method = "GET";
    request.headers = cookie("a=1");
    request.cors_exempt_headers = cookie("b=2");
    request.trusted_params.emplace();
    request.trusted_params->take_cookies_from_headers = c.take;
    TestClient client;
    client.hold_body = true;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    std::string at_redirect = "unset", at_response = "unset";
    client.on_redirect = [&] {
      ASSERT_TRUE(owner_->only());
      at_redirect = owner_->only()->caller_cookie_header();
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      (*remote)->FollowRedirect({}, c.follow, c.follow_exempt, std::nullopt);
    };
    client.on_response = [&] {
      ASSERT_TRUE(owner_->only());
      at_response = owner_->only()->caller_cookie_header();
      base::GetCurrentSingleThreadTaskRunner()->PostTask(
          FROM_HERE, base::BindSingleUse([](TestClient* held) {
            held->hold_body = false;
            held->StartDraining();
          }, &client));
    };
    StartRequest(&client, std::move(request));
    ASSERT_TRUE(owner_->only());
    EXPECT_EQ(owner_->only()->caller_cookie_header(), c.at_start);
    Wait(&client);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body.size(), static_cast<size_t>(kBigBodySize));
    EXPECT_EQ(at_redirect, "");
    EXPECT_EQ(at_response, c.after_follow);
    base::RunLoop().RunUntilIdle();
  }
}

// A trusted caller's own "Cookie" reaches the server whether or not it asks
// for its cookies to be returned: the CORS-exempt one on the first hop; on
// a redirect the old one is removed and the one given to FollowRedirect
// goes out.
TEST_F(URLLoaderRealRoadTest, TheCallersCookieHeaderGoesOutOnEachHop) {
  using lumom::HeaderPairRecord;
  using lumom::HttpRequestHeadersRecord;
  const auto cookie = [](const char* value) {
    return HttpRequestHeadersRecord{{HeaderPairRecord{"Cookie", {value}}}};
  };
  const struct {
    const char* name;
    const char* path;
    bool take;
    const char* seen;
  } cases[] = {
      {"first hop", "/echo-headers", true, "cookie: b=2\n"},
      {"after a redirect", "/redirect-echo", true, "cookie: d=4\n"},
      {"first hop, not asked for", "/echo-headers", false, "cookie: b=2\n"},
      {"after a redirect, not asked for", "/redirect-echo", false,
       "cookie: d=4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(c.path);
    request.method = "GET";
    request.headers = cookie("a=1");
    request.cors_exempt_headers = cookie("b=2");
    request.trusted_params.emplace();
    request.trusted_params->take_cookies_from_headers = c.take;
    TestClient client;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    client.on_redirect = [&] {
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      (*remote)->FollowRedirect({}, cookie("c=3"), cookie("d=4"),
                                std::nullopt);
    };
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_TRUE(client.status);
    ASSERT_EQ(client.status->error_code, net::OK);
    EXPECT_NE(client.body.find("user-agent:"), std::string::npos)
        << client.body;
    EXPECT_NE(client.body.find(c.seen), std::string::npos) << client.body;
    EXPECT_EQ(client.body.find("cookie:"), client.body.rfind("cookie:"));
    base::RunLoop().RunUntilIdle();
  }
}

// Each hop's request line and header sizes are counted as sent; the
// response headers as they came are kept only for a load with a
// developer-tools id, and a redirect drops those of the hop before.
TEST_F(URLLoaderRealRoadTest, RawHeadersOfEachHopAreCountedAndKept) {
  for (const bool with_id : {true, false}) {
    SCOPED_TRACE(with_id ? "with an id" : "without one");
    TestClient client;
    std::unique_ptr<lumom::URLLoaderRemote> remote;
    int64_t redirect_line = 0, redirect_size = 0;
    int redirect_code = 0, response_code = 0;
    int64_t response_line = 0, response_size = 0;
    client.on_redirect = [&] {
      URLLoader* loader = owner_->only();
      redirect_line = loader->request_line_length();
      redirect_size = loader->request_headers_size();
      if (loader->raw_response_headers())
        redirect_code = loader->raw_response_headers()->response_code();
      remote = std::make_unique<lumom::URLLoaderRemote>(
          std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
      (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
    };
    client.on_response = [&] {
      URLLoader* loader = owner_->only();
      response_line = loader->request_line_length();
      response_size = loader->request_headers_size();
      if (loader->raw_response_headers())
        response_code = loader->raw_response_headers()->response_code();
    };
    lumom::URLRequestRecord request;
    request.url.url = server_.Url("/redirect-echo");
    request.method = "GET";
    if (with_id) request.debug_request_id = "request-1";
    StartRequest(&client, std::move(request));
    Wait(&client);
    ASSERT_EQ(client.status->error_code, net::OK);

    EXPECT_EQ(redirect_line,
              static_cast<int64_t>(strlen("GET /redirect-echo HTTP/1.1\r\n")));
    EXPECT_EQ(response_line,
              static_cast<int64_t>(strlen("GET /echo-headers HTTP/1.1\r\n")));
    // The server lists what it got, one "name: value" line each.
    int64_t echoed = 0;
    size_t start = 0;
    while (start < client.body.size()) {
      const size_t end = client.body.find('\n', start);
      ASSERT_NE(end, std::string::npos);
      // "name: value" is the name and the value plus two; four are counted.
      echoed += static_cast<int64_t>(end - start) - 2 + 4;
      start = end + 1;
    }
    EXPECT_GT(echoed, 0);
    EXPECT_EQ(response_size, echoed);
    EXPECT_GT(redirect_size, 0);
    EXPECT_EQ(redirect_code, with_id ? 302 : 0);
    EXPECT_EQ(response_code, with_id ? 200 : 0);
  }
}

// What the responses of a redirected load stored reaches the factory's
// cookie observer in one call when the final response starts: one change
// report per hop, without the cookie the store refused for its domain.
TEST_F(URLLoaderRealRoadTest, StoredCookiesReachTheCookieObserverInOneCall) {
  DropFactory();
  BoundCookieObserver bound_cookies;
  const RecordingCookieObserver& observer = bound_cookies.observer;
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.cookie_observer = std::move(bound_cookies.remote);
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  TestClient client;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  size_t pending_at_redirect = 0;
  client.on_redirect = [&] {
    pending_at_redirect =
        owner_->only()->pending_cookie_access_details_for_testing().size();
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  Start(&client, server_.Url("/set-cookie-redirect"));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(pending_at_redirect, 1u) << "kept until the final response";

  ASSERT_EQ(observer.calls.size(), 1u);
  const std::vector<lumom::CookieAccessDetailsRecord>& details =
      observer.calls[0];
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].type, 1);
  EXPECT_EQ(details[0].url.url, server_.Url("/set-cookie-redirect"));
  EXPECT_EQ(CookieNames(details[0]), (std::vector<std::string>{"b"}));
  EXPECT_EQ(details[1].type, 1);
  EXPECT_EQ(details[1].url.url, server_.Url("/set-cookie"));
  EXPECT_EQ(CookieNames(details[1]), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(details[1].dizirire_request_id.has_value());
}

// A challenge that gets no credentials is read as the response; what it
// stored is told once, with it.
TEST_F(URLLoaderRealRoadTest, AnUnansweredChallengeTellsItsCookiesOnce) {
  DropFactory();
  BoundCookieObserver bound_cookies;
  const RecordingCookieObserver& observer = bound_cookies.observer;
  lumom::URLLoaderFactoryParams params = BrowserParams();
  params.cookie_observer = std::move(bound_cookies.remote);
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);
  TestClient client;
  Start(&client, server_.Url("/auth-cookie"));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  ASSERT_TRUE(client.head);
  ASSERT_EQ(observer.calls.size(), 1u);
  ASSERT_EQ(observer.calls[0].size(), 1u);
  EXPECT_EQ(observer.calls[0][0].type, 1);
  EXPECT_EQ(observer.calls[0][0].url.url, server_.Url("/auth-cookie"));
  EXPECT_EQ(CookieNames(observer.calls[0][0]), (std::vector<std::string>{"z"}));
}

// The head of a real response carries its parsed security headers and its
// parsed "unencoded-digest" header; the digest's issues, then those of its
// connection allowlists, reach the developer-tools observer under the load's
// id.
TEST_F(URLLoaderRealRoadTest, TheHeadCarriesParsedHeadersAndTheUnencodedDigest) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound),
              /*with_scheduler=*/true);
  TestClient client;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/digested");
  request.method = "GET";
  request.debug_request_id = "digest-1";
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(client.status);
  ASSERT_EQ(client.status->error_code, net::OK);

  ASSERT_TRUE(client.head);
  ASSERT_TRUE(client.head->parsed_headers);
  const lumom::ParsedHeaderSet& parsed = *client.head->parsed_headers;
  ASSERT_EQ(parsed.content_security_policy.size(), 1u);
  EXPECT_EQ(parsed.content_security_policy[0].header.header_value,
            "default-src 'none'");
  EXPECT_EQ(parsed.cross_origin_opener_policy.value,
            static_cast<int32_t>(CrossOriginOpenerPolicyValue::kSameOrigin));
  EXPECT_EQ(parsed.xfo,
            static_cast<int32_t>(network::XFrameOptionsValue::kSameOrigin));

  ASSERT_TRUE(client.head->unencoded_digest);
  const lumom::UnencodedDigestRecord& digest = *client.head->unencoded_digest;
  ASSERT_EQ(digest.digests.size(), 1u);
  EXPECT_EQ(digest.digests[0].algorithm, 0u);
  EXPECT_EQ(digest.digests[0].value, std::vector<uint8_t>(32, 0));
  EXPECT_EQ(digest.issues, (std::vector<uint32_t>{1, 2}));
  const std::string url = server_.Url("/digested");
  EXPECT_EQ(bound.observer.digest_issues,
            (std::vector<std::string>{"digest-1 " + url + " 1",
                                      "digest-1 " + url + " 2"}));
  // Then the connection allowlists' issues, the enforced list's first.
  EXPECT_EQ(bound.observer.allowlist_issues,
            (std::vector<std::string>{"digest-1 " + url + " 1",
                                      "digest-1 " + url + " 3",
                                      "digest-1 " + url + " 2"}));
}

// A factory opened through the context, as every caller opens one, keeps
// the developer-tools observer of its parameters: a load with a
// developer-tools id and no observer of its own reports its raw request,
// its raw response and its digest's issues there.
TEST_F(URLLoaderRealRoadTest, AFactoryOpenedThroughTheContextReportsToItsObserver) {
  BoundDizIrireObserver bound;
  lumo::ScopedHandle factory_ours, factory_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(factory_ours, factory_theirs),
            LUMO_RESULT_OK);
  context_->OpenURLLoaderFactory(
      lumo::PendingReceiverHandle(std::move(factory_theirs)),
      ParamsReportingTo(bound));
  lumom::URLLoaderFactoryRemote factory(std::move(factory_ours),
                                        base::GetCurrentSequencedTaskRunner());

  TestClient client;
  lumo::ScopedHandle client_ours, client_theirs, loader_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
            LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(loader_pipe_, loader_theirs),
            LUMO_RESULT_OK);
  lumom::URLLoaderClientReceiver receiver(
      &client, std::move(client_ours), base::GetCurrentSequencedTaskRunner());
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/digested");
  request.method = "GET";
  request.mode = 1;  // no-cors, as the front end's fetches
  request.debug_request_id = "opened-1";
  factory->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(std::move(loader_theirs)), 7, 0, request,
      lumo::PendingRemoteHandle(std::move(client_theirs), 0),
      lumom::TrafficAnnotation{});
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(client.status);
  ASSERT_EQ(client.status->error_code, net::OK);

  const RecordingDizIrireObserver& observer = bound.observer;
  ASSERT_EQ(observer.requests.size(), 1u);
  EXPECT_EQ(observer.requests[0].id, "opened-1");
  ASSERT_EQ(observer.responses.size(), 1u);
  EXPECT_EQ(observer.responses[0].id, "opened-1");
  EXPECT_EQ(observer.responses[0].status_code, 200);
  const std::string url = server_.Url("/digested");
  EXPECT_EQ(observer.digest_issues,
            (std::vector<std::string>{"opened-1 " + url + " 1",
                                      "opened-1 " + url + " 2"}));
}

// A redirected load with a developer-tools id: one raw request and one raw
// response report per hop, the request's header pairs as the server got
// them, the response's in order with duplicates kept, and the text form of
// the HTTP/1.1 headers.
TEST_F(URLLoaderRealRoadTest, EachHopGetsOneRawRequestAndOneRawResponse) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound),
              /*with_scheduler=*/true);
  const RecordingDizIrireObserver& observer = bound.observer;

  TestClient client;
  std::unique_ptr<lumom::URLLoaderRemote> remote;
  client.on_redirect = [&] {
    remote = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_pipe_), base::GetCurrentSequencedTaskRunner());
    (*remote)->FollowRedirect({}, {}, {}, std::nullopt);
  };
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/redirect-dup");
  request.method = "GET";
  request.debug_request_id = "request-1";
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  // Both heads tell the client that raw reports were made for their hop.
  ASSERT_EQ(client.redirect_heads.size(), 1u);
  EXPECT_TRUE(client.redirect_heads[0].emitted_extra_info);
  ASSERT_TRUE(client.head);
  EXPECT_TRUE(client.head->emitted_extra_info);

  ASSERT_EQ(observer.requests.size(), 2u);
  ASSERT_EQ(observer.responses.size(), 2u);
  EXPECT_TRUE(observer.local_network_requests.empty());
  EXPECT_EQ(observer.others, 0);
  // The final response's signature check reports, though it found no issue.
  ASSERT_EQ(observer.signature_issues.size(), 1u);
  EXPECT_EQ(observer.signature_issues[0].id, "request-1");
  EXPECT_EQ(observer.signature_issues[0].url, server_.Url("/echo-headers"));
  EXPECT_TRUE(observer.signature_issues[0].codes.empty());
  for (const auto& sent : observer.requests) EXPECT_EQ(sent.id, "request-1");
  // The server lists the final hop's headers as it got them, in order.
  std::vector<std::string> echoed;
  size_t start = 0;
  while (start < client.body.size()) {
    const size_t end = client.body.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    echoed.push_back(client.body.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> reported;
  for (const auto& [name, value] : observer.requests[1].headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    reported.push_back(lower + ": " + value);
  }
  EXPECT_EQ(reported, echoed);

  const RecordingDizIrireObserver::Response& hop = observer.responses[0];
  EXPECT_EQ(hop.id, "request-1");
  EXPECT_EQ(hop.status_code, 302);
  EXPECT_EQ(hop.address_space, 0) << "127.0.0.1 is loopback";
  ASSERT_EQ(PairNames(hop.headers),
            (std::vector<std::string>{"Server", "Date", "X-Dup", "X-Dup",
                                      "Location", "Content-Length"}));
  EXPECT_EQ(hop.headers[2].second, "1");
  EXPECT_EQ(hop.headers[3].second, "2");
  std::string text = "HTTP/1.1 302 Found";
  for (const auto& [name, value] : hop.headers)
    text += "\r\n" + name + ": " + value;
  text += "\r\n";
  EXPECT_EQ(hop.text, text);
  EXPECT_EQ(observer.responses[1].status_code, 200);
  ASSERT_TRUE(observer.responses[1].text);
  EXPECT_EQ(observer.responses[1].text->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// Without a developer-tools id the observer hears nothing; a request's own
// observer is told in place of the factory's.
TEST_F(URLLoaderRealRoadTest, DeveloperToolsReportsNeedAnIdAndGoToOneObserver) {
  DropFactory();
  BoundDizIrireObserver factory_observer;
  MakeFactory(request_context_.get(), ParamsReportingTo(factory_observer),
              /*with_scheduler=*/true);

  TestClient plain;
  Start(&plain, server_.Url("/ok"));
  Wait(&plain);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(plain.status->error_code, net::OK);
  EXPECT_TRUE(factory_observer.observer.silent());
  ASSERT_TRUE(plain.head);
  EXPECT_FALSE(plain.head->emitted_extra_info);

  BoundDizIrireObserver own;
  TestClient client;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/ok");
  request.method = "GET";
  request.debug_request_id = "request-2";
  request.trusted_params.emplace();
  request.trusted_params->dizirire_observer = std::move(own.remote);
  StartRequest(&client, std::move(request));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_TRUE(factory_observer.observer.silent());
  ASSERT_EQ(own.observer.requests.size(), 1u);
  ASSERT_EQ(own.observer.responses.size(), 1u);
  EXPECT_EQ(own.observer.responses[0].id, "request-2");
}

// The connection check's warnings (a public client reaching loopback under
// the warning policy) and its policy blocks reach the observer, the latter
// as no warning; an allowing policy reports nothing.
TEST_F(URLLoaderRealRoadTest, LocalNetworkRequestsOfTheCheckAreReported) {
  DropFactory();
  BoundDizIrireObserver bound;
  MakeFactory(request_context_.get(), ParamsReportingTo(bound),
              /*with_scheduler=*/true);
  struct Case {
    int32_t policy;
    int error;
    size_t reports;
    bool warning;
  } cases[] = {
      {static_cast<int32_t>(LocalNetworkRequestPolicy::Warn), net::OK, 1, true},
      {static_cast<int32_t>(LocalNetworkRequestPolicy::Block),
       net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, 1, false},
      {static_cast<int32_t>(LocalNetworkRequestPolicy::Allow), net::OK, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    bound.observer.local_network_requests.clear();
    TestClient client;
    lumom::URLRequestRecord request;
    request.url.url = server_.Url("/ok");
    request.method = "GET";
    request.trusted_params.emplace();
    lumom::ClientSecurityStateRecord state;
    state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
    state.network_access_policy = c.policy;
    request.trusted_params->client_security_state = state;
    StartRequest(&client, std::move(request));
    Wait(&client);
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, c.error);
    ASSERT_EQ(bound.observer.local_network_requests.size(), c.reports);
    if (c.reports == 0) continue;
    const auto& report = bound.observer.local_network_requests[0];
    EXPECT_EQ(report.warning, c.warning);
    EXPECT_EQ(report.url, server_.Url("/ok"));
    EXPECT_EQ(report.address_space, 0);
    EXPECT_FALSE(report.id.has_value());
  }
}

// A cookie the first load stored is sent by the second, which reports it
// as read to the cookie observer with the other reports, and lists it in
// its raw request report.
TEST_F(URLLoaderRealRoadTest, SentCookiesAreReportedAsRead) {
  DropFactory();
  BoundCookieObserver bound_cookies;
  const RecordingCookieObserver& cookies = bound_cookies.observer;
  BoundDizIrireObserver bound;
  lumom::URLLoaderFactoryParams params = ParamsReportingTo(bound);
  params.cookie_observer = std::move(bound_cookies.remote);
  MakeFactory(request_context_.get(), std::move(params),
              /*with_scheduler=*/true);

  // Same-site loads: the cookie's default SameSite rule lets it be stored
  // and sent.
  const lumom::SiteForCookiesRecord same_site = SiteForCookiesToRecord(
      net::SiteForCookiesFromUrl(url::CanonicalURL(server_.Url("/"))));
  TestClient first;
  lumom::URLRequestRecord store;
  store.url.url = server_.Url("/set-cookie");
  store.method = "GET";
  store.site_for_cookies = same_site;
  StartRequest(&first, std::move(store));
  Wait(&first);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(first.status->error_code, net::OK);
  ASSERT_EQ(cookies.calls.size(), 1u);
  ASSERT_EQ(cookies.calls[0].size(), 1u) << "nothing was sent yet";
  EXPECT_EQ(cookies.calls[0][0].type, 1);

  TestClient second;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/echo-headers");
  request.method = "GET";
  request.debug_request_id = "request-3";
  request.site_for_cookies = same_site;
  StartRequest(&second, std::move(request));
  Wait(&second);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(second.status->error_code, net::OK);
  EXPECT_NE(second.body.find("cookie: a=1\n"), std::string::npos)
      << second.body;
  ASSERT_EQ(cookies.calls.size(), 2u);
  ASSERT_EQ(cookies.calls[1].size(), 1u);
  const lumom::CookieAccessDetailsRecord& read = cookies.calls[1][0];
  EXPECT_EQ(read.type, 0);
  EXPECT_EQ(read.url.url, server_.Url("/echo-headers"));
  EXPECT_EQ(CookieNames(read), (std::vector<std::string>{"a"}));
  EXPECT_EQ(read.dizirire_request_id, std::optional<std::string>("request-3"));
  ASSERT_EQ(bound.observer.requests.size(), 1u);
  EXPECT_EQ(bound.observer.requests[0].cookie_names,
            (std::vector<std::string>{"a"}));
}

TEST_F(URLLoaderRealRoadTest, ABigBodyWaitsForRoomInThePipe) {
  TestClient client;
  client.hold_body = true;
  Start(&client, server_.Url("/big"));
  // The head arrives while the body is held back. The body is larger than
  // the pipe, so the loader cannot finish until the client reads: it fills
  // the pipe and waits for room.
  for (int i = 0; i < 400 && client.calls.empty(); ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(50));
    loop.Run();
  }
  ASSERT_EQ(client.calls, (std::vector<std::string>{"response"}));
  base::RunLoop settle;
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, settle.QuitClosure(), base::TimeDelta::FromMilliseconds(300));
  settle.Run();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"response"}));
  EXPECT_EQ(client.completions, 0);
  EXPECT_EQ(owner_->live(), 1u);
  client.hold_body = false;
  client.StartDraining();
  Wait(&client);
  EXPECT_EQ(client.completions, 1);
  EXPECT_EQ(client.status->error_code, net::OK);
  ASSERT_EQ(client.body.size(), static_cast<size_t>(kBigBodySize));
  EXPECT_TRUE(client.body == BigBody());
  EXPECT_EQ(client.status->decoded_body_length, kBigBodySize);
}

TEST_F(URLLoaderRealRoadTest, ARefusedPortCompletesWithTheError) {
  uint16_t port = 0;
  {
    // A port that was just free and that nothing listens on now.
    net::test::LoopbackListener closed;
    port = closed.port();
  }
  TestClient client;
  Start(&client, "http://127.0.0.1:" + std::to_string(port) + "/ok");
  Wait(&client);
  ASSERT_EQ(client.calls, (std::vector<std::string>{"complete"}));
  EXPECT_EQ(client.status->error_code, net::ERR_CONNECTION_REFUSED);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(owner_->live(), 0u);
}

TEST_F(URLLoaderRealRoadTest, ClosingTheClientMidBodyEndsTheLoad) {
  TestClient client;
  Start(&client, server_.Url("/big"));
  client.on_data = [&] {
    if (client.body.size() < 65536) return;
    client.on_data = nullptr;
    // The client goes away: its pipe and the body pipe close.
    receivers_.clear();
    client.drainer.reset();
  };
  for (int i = 0; i < 400 && owner_->live() > 0; ++i) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(50));
    loop.Run();
  }
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_EQ(owner_->destroyed, 1);
  EXPECT_EQ(client.completions, 0);
}

TEST_F(URLLoaderRealRoadTest, SniffingGivesATypeToAnUntypedBody) {
  TestClient client;
  Start(&client, server_.Url("/sniff"), SniffMimeType);
  Wait(&client);
  ASSERT_EQ(client.status->error_code, net::OK);
  EXPECT_EQ(client.head->mime_type, "text/html");
  EXPECT_TRUE(client.head->did_mime_sniff);
  EXPECT_EQ(client.body, "<html><body>hi</body></html>");

  // A typed body is not sniffed, and its head says so.
  TestClient typed;
  Start(&typed, server_.Url("/ok"), SniffMimeType);
  Wait(&typed);
  ASSERT_EQ(typed.status->error_code, net::OK);
  EXPECT_EQ(typed.head->mime_type, "application/json");
  EXPECT_FALSE(typed.head->did_mime_sniff);
}

// The developer-tools report of a sent request lists the device-bound
// sessions the request used, each with the deepest use made of it.
TEST_F(URLLoaderRealRoadTest, TheSentRequestReportListsItsSessionUses) {
  BoundDizIrireObserver own;
  TestClient client;
  lumom::URLRequestRecord request;
  request.url.url = server_.Url("/ok");
  request.method = "GET";
  request.debug_request_id = "request-1";
  request.trusted_params.emplace();
  request.trusted_params->dizirire_observer = std::move(own.remote);
  StartRequest(&client, std::move(request));
  // The request goes out later, once its connection is up.
  ASSERT_NE(owner_->only(), nullptr);
  auto* url_request = dynamic_cast<net::URLRequestImpl*>(
      owner_->only()->url_request_for_testing());
  ASSERT_NE(url_request, nullptr);
  net::DeviceSessionKey key(
      net::RegistrableSite(url::CanonicalURL("https://a.test")),
      "session");
  url_request->RaiseDeviceBoundSessionUsage(key,
                                            net::SessionUseLevel::kSameSite);
  url_request->RaiseDeviceBoundSessionUsage(key,
                                            net::SessionUseLevel::kInScope);
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  ASSERT_EQ(client.status->error_code, net::OK);
  ASSERT_EQ(own.observer.requests.size(), 1u);
  const std::vector<lumom::DeviceSessionUsage>& uses =
      own.observer.requests[0].session_uses;
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].key.session_id, "session");
  EXPECT_EQ(uses[0].key.site.site.host, "a.test");
  EXPECT_EQ(uses[0].usage, static_cast<int32_t>(net::SessionUseLevel::kInScope));
}

// Answers every storage-access question with the test's status, and
// counts the questions.
class StorageAccessDelegate : public net::NetworkDelegateImpl {
 public:
  StorageAccessDelegate(const std::optional<int32_t>* status, int* questions)
      : status_(status), questions_(questions) {}
  std::optional<int32_t> OnGetStorageAccessStatus(
      net::URLRequest*, const std::optional<url::CanonicalURL>&) override {
    ++*questions_;
    return *status_;
  }

 private:
  const std::optional<int32_t>* status_;
  int* questions_;
};

// Loads over a context whose network delegate gives the storage-access
// status.
class URLLoaderStorageAccessTest : public URLLoaderRealRoadTest {
 protected:
  void SetUp() override {
    URLLoaderRealRoadTest::SetUp();
    DropFactory();
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    builder.set_network_delegate(
        std::make_unique<StorageAccessDelegate>(&status_, &questions_));
    delegated_context_ = builder.BuildRequestContext();
    MakeFactory(delegated_context_.get());
  }
  void TearDown() override {
    URLLoaderRealRoadTest::TearDown();
    delegated_context_.reset();
    base::RunLoop().RunUntilIdle();
  }
  void Load(TestClient* client, const std::string& path,
            int32_t credentials_mode) {
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    request.method = "GET";
    request.credentials_mode = credentials_mode;
    StartRequest(client, std::move(request));
    Wait(client);
  }

  std::optional<int32_t> status_;
  int questions_ = 0;
  std::unique_ptr<net::URLRequestContextImpl> delegated_context_;
};

// A credentialed load to the (trustworthy) loopback server tells it the
// status the network delegate gives; without a status, or without
// credentials, the header is not sent.
TEST_F(URLLoaderStorageAccessTest, CredentialedLoadsSendTheirStatus) {
  struct Case {
    std::optional<int32_t> status;
    int32_t credentials_mode;
    const char* header;
  } cases[] = {
      {0, 2, "sec-fetch-storage-access: none\n"},
      {1, 2, "sec-fetch-storage-access: inactive\n"},
      {2, 2, "sec-fetch-storage-access: active\n"},
      {std::nullopt, 2, nullptr},
      {2, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status.value_or(-1) << " "
                                    << c.credentials_mode);
    status_ = c.status;
    TestClient client;
    Load(&client, "/echo-headers", c.credentials_mode);
    ASSERT_TRUE(client.status);
    ASSERT_EQ(client.status->error_code, net::OK);
    if (c.header) {
      EXPECT_NE(client.body.find(c.header), std::string::npos) << client.body;
    } else {
      EXPECT_EQ(client.body.find("sec-fetch-storage-access"),
                std::string::npos)
          << client.body;
    }
  }
}

// The response's "activate-storage-access: load" token (parameters do not
// matter) is answered in the head when the request's status is inactive or
// active; a quoted "load" is not the token and records nothing.
TEST_F(URLLoaderStorageAccessTest, ActivateStorageAccessLoadNeedsAStatus) {
  constexpr char kOutcome[] =
      "API.StorageAccessHeader.ActivateStorageAccessLoadOutcome";
  struct Case {
    std::optional<int32_t> status;
    const char* path;
    bool activate;
    int64_t sample;
  } cases[] = {
      {1, "/activate-load", true, 2},
      {2, "/activate-load", true, 2},
      {0, "/activate-load", false, 1},
      {std::nullopt, "/activate-load", false, 1},
      {2, "/activate-quoted", false, 0},
      {2, "/ok", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status.value_or(-1) << " " << c.path);
    status_ = c.status;
    std::map<int64_t, int64_t> expected =
        base::GetHistogramSamplesForTesting(kOutcome);
    if (c.sample) expected[c.sample] += 1;
    TestClient client;
    Load(&client, c.path, 2);
    ASSERT_TRUE(client.head);
    EXPECT_EQ(client.head->activate_storage_access, c.activate);
    EXPECT_EQ(base::GetHistogramSamplesForTesting(kOutcome), expected);
  }
}

// The delegate is asked once per load: a credentialed load asks when it
// starts and its "activate-storage-access: load" answer reuses that status;
// a load without credentials asks only when the answer needs it.
TEST_F(URLLoaderStorageAccessTest, TheStatusIsAskedForOncePerLoad) {
  struct Case {
    int32_t credentials_mode;
    const char* path;
    int questions;
  } cases[] = {
      {2, "/activate-load", 1},
      {2, "/ok", 1},
      {0, "/activate-load", 1},
      {0, "/ok", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.credentials_mode << " " << c.path);
    status_ = 1;
    questions_ = 0;
    TestClient client;
    Load(&client, c.path, c.credentials_mode);
    ASSERT_TRUE(client.head);
    EXPECT_EQ(client.head->activate_storage_access,
              std::string_view(c.path) == "/activate-load");
    EXPECT_EQ(questions_, c.questions);
  }
}

// Keeps the source ids and referenced sources of a network log's entries.
class SourceEntries : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    ids.insert(entry.source.id);
    if (entry.type != net::NetLogEventType::CREATED_BY) return;
    const base::DictValue* dependency =
        base::DictFindDict(entry.params, "source_dependency");
    std::optional<int> id =
        dependency ? base::DictFindInt(*dependency, "id") : std::nullopt;
    created_by.push_back(id.value_or(-1));
  }
  std::set<uint32_t> ids;
  std::vector<int> created_by;
};

// A trusted caller names the source its request is created under and the
// source the request was made for; a source of a type the log does not
// know is ignored.
TEST_F(URLLoaderRealRoadTest, TheCallersNetLogSourcesAreUsed) {
  net::NetLog* log = request_context_->net_log();
  ASSERT_TRUE(log);
  struct Case {
    uint32_t type;
    bool used;
  } cases[] = {{1, true}, {net::kNetLogSourceTypeCount, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SourceEntries entries;
    log->AddObserver(&entries, net::NetLogCaptureMode::kDefault);
    lumom::URLRequestRecord request;
    request.url.url = server_.Url("/ok");
    request.method = "GET";
    request.net_log_create_info = lumom::NetLogSource{c.type, 900001, {}};
    request.net_log_reference_info = lumom::NetLogSource{c.type, 900002, {}};
    TestClient client;
    StartRequest(&client, std::move(request));
    Wait(&client);
    log->RemoveObserver(&entries);
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(entries.ids.count(900001), c.used ? 1u : 0u);
    EXPECT_EQ(entries.created_by,
              c.used ? std::vector<int>{900002} : std::vector<int>{});
  }
}

// The scheduler holds a renderer's seventh LOW load to a server without
// request priorities until one ends, and the held load's start is in the
// net log with its trigger; a server the context knows to support them
// gets all seven at once.
TEST_F(URLLoaderRealRoadTest, LowLoadsWaitOnlyForServersWithoutPriorities) {
  class StartedLoads : public net::NetLogObserverBase {
   public:
    void OnAddEntry(const net::NetLogEntry& entry) override {
      if (entry.type != net::NetLogEventType::RESOURCE_SCHEDULER_REQUEST_STARTED)
        return;
      const std::string* trigger = base::DictFindString(entry.params, "trigger");
      triggers.push_back(trigger ? *trigger : "none");
    }
    std::vector<std::string> triggers;
  };
  const std::string url = server_.Url("/ok");
  for (const bool known : {false, true}) {
    SCOPED_TRACE(known ? "known to support priorities" : "HTTP/1.1 only");
    DropFactory();
    MakeFactory(request_context_.get(), BrowserParams(),
                /*with_scheduler=*/true, /*browser_scheduler_client=*/false);
    request_context_->http_server_properties()->SetSupportsSpdy(
        url::SchemeHostPortTuple(url::CanonicalURL(url)),
        net::NetworkAnonymizationKey(), known);
    StartedLoads started;
    request_context_->net_log()->AddObserver(&started,
                                             net::NetLogCaptureMode::kDefault);
    TestClient clients[7];
    for (TestClient& client : clients) {
      lumom::URLRequestRecord request;
      request.url.url = url;
      request.method = "GET";
      request.priority = 3;  // LOW
      StartRequest(&client, std::move(request));
    }
    for (TestClient& client : clients) Wait(&client);
    request_context_->net_log()->RemoveObserver(&started);
    for (const TestClient& client : clients) {
      ASSERT_TRUE(client.status);
      EXPECT_EQ(client.status->error_code, net::OK);
    }
    EXPECT_EQ(started.triggers,
              known ? std::vector<std::string>{}
                    : std::vector<std::string>{"COMPLETION_POST_BODY"});
  }
}

// A loader's end is in the trace as its own event.
TEST_F(URLLoaderRealRoadTest, ALoadersEndIsTraced) {
  base::trace_event::TraceConfig config;
  config.categories = {"loading"};
  base::trace_event::StartTracing(config);
  TestClient client;
  Start(&client, server_.Url("/ok"));
  Wait(&client);
  base::RunLoop().RunUntilIdle();
  const std::string trace = base::trace_event::StopTracing();
  ASSERT_TRUE(client.status);
  EXPECT_EQ(owner_->live(), 0u);
  EXPECT_NE(trace.find("URLLoader::URLLoader"), std::string::npos);
  EXPECT_NE(trace.find("URLLoader::~URLLoader"), std::string::npos);
}

// The scheduler's events for a load are on the flow of the loader's own.
TEST_F(URLLoaderRealRoadTest, SchedulerEventsShareTheLoadsFlow) {
  base::trace_event::SetCategoryEnabledForTesting("loading", true);
  base::trace_event::SetCategoryEnabledForTesting("network.scheduler", true);
  base::trace_event::ClearTraceEventsForTesting();
  TestClient client;
  Start(&client, server_.Url("/ok"));
  Wait(&client);
  base::trace_event::SetCategoryEnabledForTesting("network.scheduler", false);
  base::trace_event::SetCategoryEnabledForTesting("loading", false);
  ASSERT_TRUE(client.status);

  std::vector<uint64_t> loader_flows;
  std::map<std::string, std::vector<uint64_t>> scheduler_flows;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // A slice's flows are on its beginning.
    if (event.phase == base::trace_event::TracePhase::kEnd) continue;
    if (event.name == "URLLoader::URLLoader") loader_flows = event.flow_ids;
    if (event.category == "network.scheduler")
      scheduler_flows[event.name] = event.flow_ids;
  }
  base::trace_event::ClearTraceEventsForTesting();
  ASSERT_EQ(loader_flows.size(), 1u);
  for (const char* name :
       {"ScheduledResourceRequest", "ScheduledResourceRequest::WillStart"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(scheduler_flows.count(name));
    EXPECT_EQ(scheduler_flows[name], loader_flows);
  }
}

}  // namespace
}  // namespace network

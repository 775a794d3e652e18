#include "services/network/test/url_loader_fuzz_entry_points.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/fuzz_input.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/auth_challenge_details.h"
#include "net/base/net_errors.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/resource_scheduler_client.h"
#include "services/network/loader/url_loader.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/network_context.lumom.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/test/counting_url_loader_owner_for_testing.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace network::test {
namespace {

using Input = base::test::FuzzInput;

// Each input stays short: a few dozen calls on a handful of factories and
// loads.
constexpr int kMaxOperations = 64;
constexpr size_t kMaxFactories = 8;
constexpr size_t kMaxLoads = 24;
// Rounds of running the loop and draining bodies before a step counts as
// settled; every round that moves no body byte ends the settling.
constexpr int kMaxSettleRounds = 200;
// The resource scheduler's limit of loads in flight to one server that
// cannot order requests by priority.
constexpr size_t kLoadsInFlightPerServer = 6;

// Load options the loaders read (Synchronous, the TLS ones, the header
// client, the preflight marker, sniffing and discarding the body).
constexpr uint32_t kSniffMimeType = 0x2;
constexpr uint32_t kUseHeaderClient = 0x10;
constexpr uint32_t kReadAndDiscardBody = 0x200;
constexpr uint32_t kOptionBits[] = {
    0x1, kSniffMimeType, 0x4, 0x8, kUseHeaderClient, 0x80, kReadAndDiscardBody};

// The loopback URLs the loads ask for; nothing leaves the process (the
// network below is scripted).
constexpr const char* kUrls[] = {
    "http://127.0.0.1:1/a",
    "http://127.0.0.1:2/b",
    "http://localhost:1/c",
    "https://127.0.0.1:1/d",
    "http://127.0.0.1:1/a?again",
    "http://u:p@127.0.0.1:2/cred",
    "data:,hello",
    "ws://127.0.0.1:1/socket",
    "about:blank",
    "http://[::1]:3/six",
};
// The first entries are those a client of the service factory itself may
// pass (the CORS factory refuses the rest before they get there).
constexpr size_t kDirectUrls = 6;

constexpr const char* kLocations[] = {
    "/a",
    "http://127.0.0.1:1/a",
    "http://127.0.0.1:2/b",
    "http://localhost:1/c?from-redirect",
    "https://127.0.0.1:1/s",
    "data:,x",
    "ftp://127.0.0.1/f",
    "http://u:p@127.0.0.1:2/c",
    "http://[bad",
    "",
};

constexpr const char* kMethods[] = {"GET",        "POST",    "HEAD", "PUT",
                                    "DELETE",     "OPTIONS", "get",  "TRACE",
                                    "BAD METHOD", ""};
constexpr size_t kDirectMethods = 6;

struct HeaderLine {
  const char* name;
  const char* value;
};
constexpr HeaderLine kRequestHeaders[] = {
    {"X-A", "1"},
    {"Accept", "text/html"},
    {"Content-Type", "application/json"},
    {"Content-Type", "text/plain;charset=utf-8"},
    {"Range", "bytes=0-5"},
    {"Authorization", "Basic eA=="},
    {"Accept-Language", "en(x)"},
    {"Sec-CH-UA", "\"x\""},
    {"Origin", "http://127.0.0.1:9"},
    {"Sec-Fetch-Mode", "navigate"},
    {"Host", "evil"},
    {"Cookie", "a=b"},
    {"Transfer-Encoding", "chunked"},
};
// The first entries are safe for any client (no forbidden or unsafe name).
constexpr size_t kSafeRequestHeaders = 8;

constexpr int kStatuses[] = {200, 200, 204, 301, 302, 303, 307,
                             308, 304, 404, 500, 206, 401};

constexpr const char* kContentTypes[] = {
    "",          "text/html",           "application/json",        "text/plain",
    "image/png", "application/rss+xml", "application/octet-stream"};
constexpr const char* kBodyPrefixes[] = {"", "<html><body>", "{\"a\":1}",
                                         "\x89PNG\r\n\x1a\n", ")]}'\n"};
// Body sizes at both ends of the sniffing window and of the body pipe's
// capacity (2 MiB).
constexpr size_t kBodySizes[] = {
    0, 1, 17, 1023, 1024, 1025, 70000, 65536, 2 * 1024 * 1024 + 5};
constexpr size_t kChunkSizes[] = {1, 7, 4096, 65536, SIZE_MAX};
constexpr int kBodyEnds[] = {net::OK, net::OK, net::ERR_CONNECTION_CLOSED,
                             net::ERR_CONTENT_LENGTH_MISMATCH};
constexpr int kStartResults[] = {net::OK, net::OK, net::OK,
                                 net::ERR_CONNECTION_REFUSED,
                                 net::ERR_CONNECTION_RESET};
constexpr int32_t kIntraPriorities[] = {INT_MIN, -1, 0, 1, INT_MAX};

lumom::OriginRecord Origin(const char* scheme, const char* host,
                           uint16_t port) {
  lumom::OriginRecord origin;
  origin.scheme = scheme;
  origin.host = host;
  origin.port = port;
  return origin;
}
lumom::OriginRecord OpaqueOrigin() {
  lumom::OriginRecord origin;
  origin.nonce = lumom::TokenRecord{7, 11};
  return origin;
}

// An initiator: absent, same-origin with the first URL, another loopback
// origin, or opaque.
std::optional<lumom::OriginRecord> PickInitiator(Input& in) {
  switch (in.Pick(4)) {
    case 0:
      return std::nullopt;
    case 1:
      return Origin("http", "127.0.0.1", 1);
    case 2:
      return Origin("http", "127.0.0.1", 2);
    default:
      return OpaqueOrigin();
  }
}

// Consistent isolation records only: the wire refuses the others.
lumom::IsolationInfo PickIsolation(Input& in) {
  lumom::IsolationInfo info;
  const size_t kind = in.Pick(4);
  if (kind == 0) return info;
  const lumom::OriginRecord top = Origin("http", "127.0.0.1", 1);
  info.request_type = kind == 1 ? 0 : 2;
  info.top_frame_origin = top;
  info.frame_origin = top;
  // A site is its scheme and registrable host, on the scheme's port.
  info.site_for_cookies.site.site = Origin("http", "127.0.0.1", 80);
  if (kind == 3) info.nonce = lumom::TokenRecord{3, 5};
  return info;
}

lumom::HttpRequestHeadersRecord PickHeaders(Input& in, size_t choices,
                                            size_t most) {
  lumom::HttpRequestHeadersRecord headers;
  const size_t count = in.UpTo(most);
  for (size_t i = 0; i < count; ++i) {
    const HeaderLine& line = kRequestHeaders[in.Pick(choices)];
    lumom::HeaderPairRecord pair;
    pair.name = line.name;
    pair.value.value = line.value;
    headers.headers.push_back(std::move(pair));
  }
  return headers;
}

// `size` bytes that start with `prefix`; cut from one pattern made once,
// since the biggest bodies are made for many inputs.
std::string Pattern(size_t size, std::string_view prefix) {
  static const std::string* const pattern = [] {
    auto* text = new std::string(kBodySizes[std::size(kBodySizes) - 1], '\0');
    for (size_t i = 0; i < text->size(); ++i)
      (*text)[i] = static_cast<char>('a' + i % 23);
    return text;
  }();
  CHECK_LE(size, pattern->size());
  std::string body = pattern->substr(0, size);
  body.replace(0, std::min(prefix.size(), size), prefix.substr(0, size));
  return body;
}

// A client of one load: records what reaches it and checks the order the
// interface promises (redirects, then at most one response, then one
// completion, and nothing after it).
class FuzzClient : public lumom::URLLoaderClient {
 public:
  explicit FuzzClient(lumo::ScopedHandle pipe)
      : receiver_(this, std::move(pipe),
                  base::GetCurrentSequencedTaskRunner()) {
    receiver_.client()->set_connection_error_handler(base::BindSingleUse(
        [](FuzzClient* self) { self->closed = true; }, this));
  }

  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {
    CHECK(!completed) << "early hints after the completion";
  }
  void OnResponse(const lumom::URLResponseInfo&, lumo::ScopedHandle body_pipe,
                  const std::optional<std::vector<uint8_t>>&) override {
    CHECK(!completed) << "a response after the completion";
    CHECK(!responded) << "a second response";
    CHECK(!redirect_pending()) << "a response before the redirect was followed";
    responded = true;
    body = std::move(body_pipe);
  }
  void OnRedirect(const lumom::RedirectDescriptor& redirect,
                  const lumom::URLResponseInfo&) override {
    CHECK(!completed) << "a redirect after the completion";
    CHECK(!responded) << "a redirect after the response";
    CHECK(!redirect_pending()) << "a redirect before the last was followed";
    ++redirects;
    redirect_url = redirect.new_url;
  }
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    CHECK(!completed) << "upload progress after the completion";
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {
    CHECK(!completed) << "a transfer size after the completion";
  }
  void OnComplete(const lumom::LoadCompletionStatus& status) override {
    CHECK(!completed) << "a second completion";
    completed = true;
    error = status.error_code;
  }

  // Reads what the body pipe holds; true when a byte moved or the pipe
  // closed.
  bool Drain() {
    if (!body.is_valid()) return false;
    bool moved = false;
    for (;;) {
      char buffer[65536];
      uint32_t size = sizeof(buffer);
      const LumoResult result =
          lumo::SystemThunks::ReadData(body.get(), nullptr, buffer, &size);
      if (result == LUMO_RESULT_OK && size > 0) {
        moved = true;
        continue;
      }
      if (result == LUMO_RESULT_FAILED_PRECONDITION) {
        body.reset();
        return true;
      }
      return moved;
    }
  }

  bool completed = false;
  int32_t error = 0;
  bool responded = false;
  // Redirects heard and follows sent. A follow may be sent before the
  // redirect it follows is heard (the loader may already hold it), so a
  // redirect waits for the input only while it is not matched by a follow.
  int redirects = 0;
  int follows = 0;
  bool redirect_pending() const { return !completed && redirects > follows; }
  bool closed = false;
  std::string redirect_url;
  lumo::ScopedHandle body;

 private:
  lumom::URLLoaderClientReceiver receiver_;
};

// One factory the input opened.
struct Factory {
  // Through the context's interface (the CORS road) or the service factory
  // itself.
  bool direct = false;
  bool browser = true;
  bool trusted = false;
  bool disable_web_security = false;
  // A header client that never answers: loads that use it may wait.
  bool silent_header_client = false;
  // A network observer that never answers: a challenged load waits.
  bool silent_network_observer = false;
  // A challenge goes to it; when its pipe has gone (or goes with the
  // factory's), the loader below is destroyed without a completion, which
  // reaches the client unless a CORS loader stands in between.
  bool has_network_observer = false;
  // The overridden end of another factory's override.
  bool overridden = false;
  // Without web security, loads go unchanged to the overriding factory's
  // pipe; once that pipe has closed (nobody served it, or it refused a
  // request) such loads just lose their pipes, as on any closed factory.
  bool overriding_factory_may_go = false;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> remote;
  bool disconnected = false;
  std::unique_ptr<CountingURLLoaderOwner> owner;
  std::unique_ptr<URLLoaderFactory> service;
  // The far ends of the observers and clients the parameters named, held
  // so that they stay connected.
  std::vector<lumo::ScopedHandle> held;
};

struct Load {
  size_t factory = 0;
  uint32_t options = 0;
  std::unique_ptr<FuzzClient> client;
  std::unique_ptr<lumom::URLLoaderRemote> loader;
  bool loader_closed = false;
  bool paused = false;
  // Nothing is owed to the client any more: its loader went with a direct
  // factory, or the call never reached a factory.
  bool owed = true;
  bool cancelled = false;
  bool may_wait_for_header_client = false;
  bool may_wait_for_network_observer = false;
  bool may_lose_completion_to_challenge = false;
  // Made in a pair of calls with no turn of the loop between them; until
  // the loop turns, another call of the pair may close its factory's pipe
  // before the load's message is read from it.
  bool unsettled_in_pair = false;
};

class LoaderFuzzer {
 public:
  LoaderFuzzer(const uint8_t* data, size_t size) : in_(data, size) {}

  void Run() {
    BuildContexts();
    for (int op = 0; op < kMaxOperations && !in_.empty(); ++op) {
      Step();
      Settle();
      CheckEveryLoadProgressed();
    }
    TearDown();
  }

 private:
  void BuildContexts() {
    bound_network_ = in_.Byte() % 8 == 7;
    const bool exempt_header = in_.Flag();
    auto transactions = std::make_unique<net::test::ScriptedTransactionFactory>(
        [this](const net::test::ScriptedStart& start) {
          return Answer(start);
        });
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    builder.set_network_transaction_factory(std::move(transactions));
    request_context_ = builder.BuildRequestContext();
    if (bound_network_) request_context_->set_bound_network(7);
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    std::vector<std::string> exempt;
    if (exempt_header) exempt.push_back("X-Exempt");
    context_ = std::make_unique<NetworkContext>(std::move(theirs),
                                                request_context_.get(), exempt);
    context_remote_ = std::make_unique<lumom::NetworkContextRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
  }

  // What the scripted network answers to one start of a transaction.
  net::test::ScriptedResponse Answer(const net::test::ScriptedStart& start) {
    net::test::ScriptedResponse response;
    response.start_async = in_.Flag();
    response.start_result = kStartResults[in_.Pick(std::size(kStartResults))];
    if (response.start_result != net::OK) {
      response.headers.clear();
      return response;
    }
    const int status = kStatuses[in_.Pick(std::size(kStatuses))];
    std::string headers = "HTTP/1.1 " + std::to_string(status) + " X";
    const bool redirect = status >= 301 && status <= 308 && status != 304;
    if (status == 401) {
      // A challenge the loads' network observer is asked to answer.
      headers += "\nWWW-Authenticate: Basic realm=\"r\"";
      net::AuthChallengeDetails challenge;
      challenge.challenger =
          url::SchemeHostPortTuple(url::CanonicalURL(start.url));
      challenge.scheme = "basic";
      challenge.realm = "r";
      challenge.challenge = "Basic realm=\"r\"";
      response.challenge = std::move(challenge);
      challenged_ = true;
    }
    if (redirect && in_.Pick(8) != 0) {
      headers += "\nLocation: ";
      const size_t where = in_.Pick(std::size(kLocations) + 1);
      // The last choice answers with the request's own URL: a loop.
      headers += where == std::size(kLocations) ? start.url : kLocations[where];
    }
    const std::string origin =
        start.headers.GetHeader("Origin").value_or("http://127.0.0.1:1");
    switch (in_.Pick(6)) {
      case 1:
        headers += "\nAccess-Control-Allow-Origin: *";
        break;
      case 2:
        headers += "\nAccess-Control-Allow-Origin: " + origin;
        break;
      case 3:
        headers += "\nAccess-Control-Allow-Origin: http://other.test";
        break;
      case 4:
        headers += "\nAccess-Control-Allow-Origin: null";
        break;
      case 5:
        headers += "\nAccess-Control-Allow-Origin: " + origin + ", *";
        break;
      default:
        break;
    }
    if (in_.Flag()) headers += "\nAccess-Control-Allow-Credentials: true";
    if (start.method == "OPTIONS" && in_.Flag()) {
      const std::string method =
          start.headers.GetHeader("Access-Control-Request-Method")
              .value_or("GET");
      const std::string names =
          start.headers.GetHeader("Access-Control-Request-Headers")
              .value_or("");
      headers += in_.Flag() ? "\nAccess-Control-Allow-Methods: *"
                            : "\nAccess-Control-Allow-Methods: " + method;
      headers += in_.Flag() ? "\nAccess-Control-Allow-Headers: *"
                            : "\nAccess-Control-Allow-Headers: " + names;
      if (in_.Flag()) headers += "\nAccess-Control-Max-Age: 600";
    }
    const char* type = kContentTypes[in_.Pick(std::size(kContentTypes))];
    if (*type) headers += std::string("\nContent-Type: ") + type;
    if (in_.Flag()) headers += "\nX-Content-Type-Options: nosniff";
    if (in_.Pick(8) == 0) headers += "\nContent-Encoding: gzip";
    const size_t size = kBodySizes[in_.Pick(std::size(kBodySizes))];
    const std::string body =
        Pattern(size, kBodyPrefixes[in_.Pick(std::size(kBodyPrefixes))]);
    // A handful of chunks at most, whatever the body's size.
    size_t chunk = kChunkSizes[in_.Pick(std::size(kChunkSizes))];
    chunk = std::max(chunk, body.size() / 64 + 1);
    for (size_t at = 0; at < body.size(); at += chunk)
      response.body_chunks.push_back(body.substr(at, chunk));
    response.reads_async = in_.Flag();
    // The network sends the request's body before it answers.
    response.read_upload = true;
    response.body_end_result = kBodyEnds[in_.Pick(std::size(kBodyEnds))];
    response.headers = std::move(headers);
    return response;
  }

  void Step() {
    const size_t op = in_.Pick(13);
    if (trace_) {
      fprintf(stderr, "op %zu with %zu factories, %zu loads\n", op,
              factories_.size(), loads_.size());
    }
    switch (op) {
      case 0:
        return OpenFactory(/*direct=*/false);
      case 1:
        return OpenFactory(/*direct=*/true);
      case 2:
      case 3:
        return StartLoad();
      case 4:
        return FollowRedirect();
      case 5:
        return SetPriority();
      case 6:
        return TogglePause();
      case 7:
        return Cancel();
      case 8:
        return CloseFactory();
      case 9:
        return ResetFactories();
      case 10:
        return CloneFactory();
      case 11:
        return DropClient();
      default:
        // Two calls with no turn of the loop between them (the second may
        // be another pair): their messages meet in the pipes.
        if (++depth_ < 4) {
          Step();
          Step();
        }
        --depth_;
        return;
    }
  }

  // The far end of a new pipe, or nothing: an observer bound and heard,
  // bound and gone at once, or absent.
  lumo::PendingRemoteHandle PickRemote(Factory& factory, bool* held = nullptr) {
    const size_t kind = in_.Pick(3);
    if (held) *held = false;
    if (kind == 0) return lumo::PendingRemoteHandle();
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    if (kind == 1) {
      factory.held.push_back(std::move(ours));
      if (held) *held = true;
    }
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }

  lumom::URLLoaderFactoryParams PickParams(Factory& factory) {
    lumom::URLLoaderFactoryParams params;
    factory.browser = in_.Pick(4) != 0;
    if (factory.browser) {
      params.process_id = lumom::BrowserProcessMarker{};
    } else {
      constexpr int32_t kIds[] = {-1, 0, 1, INT_MAX};
      params.process_id = lumom::ChildProcessIdRecord{kIds[in_.Pick(4)]};
    }
    if (in_.Flag()) params.request_initiator_origin_lock = PickInitiator(in_);
    params.orb_enabled = in_.Flag();
    params.ignore_isolated_world_origin = in_.Flag();
    params.trust_initiator_by_access_rules = in_.Flag();
    params.disable_web_security = in_.Pick(4) == 0;
    // A context bound to a network serves only factories without web
    // security; asking it for another is a caller's error.
    if (bound_network_ && !factory.direct) params.disable_web_security = true;
    factory.disable_web_security = params.disable_web_security;
    params.isolation_info = PickIsolation(in_);
    params.disable_secure_dns = in_.Flag();
    params.is_trusted = in_.Flag();
    factory.trusted = params.is_trusted;
    params.automatically_assign_isolation_info = in_.Flag();
    if (in_.Flag())
      params.top_frame_id = lumom::TokenRecord{1, in_.Byte() + 1u};
    if (in_.Flag()) {
      params.client_security_state.emplace();
      params.client_security_state->is_secure_context = in_.Flag();
      params.client_security_state->ip_address_space =
          static_cast<int32_t>(in_.Pick(4));
      params.client_security_state->network_access_policy =
          static_cast<int32_t>(in_.Pick(5));
    }
    bool held_header_client = false;
    params.header_client = PickRemote(factory, &held_header_client);
    factory.silent_header_client = held_header_client;
    params.cookie_observer = PickRemote(factory);
    params.trust_token_observer = PickRemote(factory);
    params.dizirire_observer = PickRemote(factory);
    params.device_bound_session_observer = PickRemote(factory);
    bool held_network_observer = false;
    params.url_loader_network_observer =
        PickRemote(factory, &held_network_observer);
    factory.silent_network_observer = held_network_observer;
    factory.has_network_observer =
        params.url_loader_network_observer.is_valid();
    params.debug_tag = in_.Flag() ? "fuzz" : "";
    // Bit 0x80 is never asked for; the developer-tools overrides carry at
    // most 0x40: anything else is a caller's error.
    params.cookie_setting_overrides.bits = in_.Byte() & 0x37Fu;
    params.dizirire_cookie_setting_overrides.bits = in_.Flag() ? 0x40 : 0;
    params.require_cross_site_request_for_cookies = in_.Pick(4) == 0;
    params.keep_bindings_on_reset = in_.Flag();
    params.mark_main_frame_origin_accessed = in_.Flag();
    if (in_.Pick(4) == 0)
      params.connection_allowlist_key = lumom::TokenRecord{9, 9};
    return params;
  }

  void OpenFactory(bool direct) {
    if (factories_.size() >= kMaxFactories) return;
    auto factory = std::make_unique<Factory>();
    factory->direct = direct;
    lumom::URLLoaderFactoryParams params = PickParams(*factory);
    if (direct) {
      SchedulerClientRef scheduler;
      if (in_.Flag()) {
        scheduler = SchedulerClientHandle::Create(
            ResourceScheduler::NewClientId(), factory->browser,
            context_->resource_scheduler(), nullptr);
      }
      factory->owner = std::make_unique<CountingURLLoaderOwner>(context_.get());
      factory->service = std::make_unique<URLLoaderFactory>(
          context_.get(), std::move(params), std::move(scheduler),
          factory->owner.get());
    } else {
      if (in_.Pick(4) == 0) AddOverride(params, *factory);
      lumo::ScopedHandle ours, theirs;
      CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
      (*context_remote_)
          ->OpenURLLoaderFactory(lumo::PendingReceiverHandle(std::move(theirs)),
                                 std::move(params));
      BindRemote(*factory, std::move(ours));
    }
    if (trace_) {
      fprintf(stderr, "factory %zu: %s%s%s%s%s\n", factories_.size(),
              direct ? "direct" : "pipe",
              factory->browser ? ", browser" : ", renderer",
              factory->trusted ? ", trusted" : "",
              factory->disable_web_security ? ", no web security" : "",
              factory->overriding_factory_may_go ? ", overridden" : "");
    }
    factories_.push_back(std::move(factory));
  }

  // The factory's loads go to an overriding factory: another factory of
  // the same context (or a pipe that closes at once); the overridden
  // factory's pipe becomes a factory of the input's own.
  void AddOverride(lumom::URLLoaderFactoryParams& params, Factory& factory) {
    lumom::URLLoaderFactoryOverride override_record;
    lumo::ScopedHandle overriding_ours, overriding_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(overriding_ours, overriding_theirs),
             LUMO_RESULT_OK);
    override_record.overriding_factory =
        lumo::PendingRemoteHandle(std::move(overriding_theirs), 0);
    factory.overriding_factory_may_go = true;
    if (in_.Flag()) {
      lumom::URLLoaderFactoryParams plain;
      plain.process_id = lumom::BrowserProcessMarker{};
      // Trusted: the CORS loader above hands it requests that carry its
      // own event-log source.
      plain.is_trusted = true;
      plain.disable_web_security = bound_network_;
      (*context_remote_)
          ->OpenURLLoaderFactory(
              lumo::PendingReceiverHandle(std::move(overriding_ours)),
              std::move(plain));
    }
    if (in_.Flag() && factories_.size() + 1 < kMaxFactories) {
      lumo::ScopedHandle overridden_ours, overridden_theirs;
      CHECK_EQ(lumo::CreateMessagePipe(overridden_ours, overridden_theirs),
               LUMO_RESULT_OK);
      override_record.overridden_factory_receiver =
          lumo::PendingReceiverHandle(std::move(overridden_theirs));
      auto overridden = std::make_unique<Factory>();
      overridden->browser = factory.browser;
      overridden->trusted = factory.trusted;
      // Loads on the overridden pipe skip the CORS checks: only requests
      // that pass them are sent there.
      overridden->disable_web_security = true;
      overridden->overridden = true;
      // Its loads reach the same service factory, with its header client
      // and observers.
      overridden->silent_header_client = factory.silent_header_client;
      overridden->silent_network_observer = factory.silent_network_observer;
      overridden->has_network_observer = factory.has_network_observer;
      BindRemote(*overridden, std::move(overridden_ours));
      factories_.push_back(std::move(overridden));
    }
    override_record.skip_cors_enabled_scheme_check = in_.Flag();
    params.factory_override = std::move(override_record);
  }

  void BindRemote(Factory& factory, lumo::ScopedHandle pipe) {
    factory.remote = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(pipe), base::GetCurrentSequencedTaskRunner());
    factory.remote->client()->set_connection_error_handler(base::BindSingleUse(
        [](Factory* factory) { factory->disconnected = true; }, &factory));
  }

  Factory* PickFactory(size_t* index) {
    if (factories_.empty()) return nullptr;
    *index = in_.Pick(factories_.size());
    return factories_[*index].get();
  }
  Load* PickLoad() {
    if (loads_.empty()) return nullptr;
    return loads_[in_.Pick(loads_.size())].get();
  }

  // A request as a client of `factory` may make it. The service factory
  // trusts its callers to have passed the CORS factory's checks, so a load
  // that skips them gets only requests that pass them.
  lumom::URLRequestRecord PickRequest(const Factory& factory) {
    const bool checked = factory.direct || factory.disable_web_security;
    lumom::URLRequestRecord request;
    request.method =
        kMethods[in_.Pick(checked ? kDirectMethods : std::size(kMethods))];
    request.url.url = kUrls[in_.Pick(checked ? kDirectUrls : std::size(kUrls))];
    request.request_initiator = PickInitiator(in_);
    request.mode = static_cast<int32_t>(in_.Pick(5));
    request.credentials_mode = static_cast<int32_t>(in_.Pick(4));
    request.redirect_mode = static_cast<int32_t>(in_.Pick(3));
    if (checked) {
      // What the CORS factory lets through to the service factory.
      if (!request.request_initiator && request.mode != 1 &&
          request.mode != 4) {
        request.mode = 1;
      }
      if (request.credentials_mode == 1 && !request.request_initiator)
        request.credentials_mode = 2;
      if (request.mode == 4) request.credentials_mode = 2;
      if (!factory.browser && request.mode == 4) request.mode = 1;
    }
    request.headers = PickHeaders(
        in_, checked ? kSafeRequestHeaders : std::size(kRequestHeaders), 4);
    if (in_.Pick(4) == 0) {
      lumom::HeaderPairRecord pair;
      pair.name = in_.Flag() ? "X-Exempt" : "X-Unknown";
      pair.value.value = "1";
      if (!checked || pair.name == "X-Exempt")
        request.cors_exempt_headers.headers.push_back(std::move(pair));
    }
    if (in_.Pick(3) == 0) {
      lumom::RequestBody body;
      const size_t parts = 1 + in_.Pick(2);
      for (size_t i = 0; i < parts; ++i) {
        lumom::BytesElement element;
        const std::string bytes = Pattern(kBodySizes[in_.Pick(6)], "");
        element.bytes.assign(bytes.begin(), bytes.end());
        body.elements.push_back(std::move(element));
      }
      AddStreamedBody(body, checked);
      request.request_body = std::move(body);
    }
    request.priority = static_cast<int32_t>(in_.Pick(6));
    request.cors_preflight_policy = static_cast<int32_t>(in_.Pick(2));
    request.keepalive = in_.Pick(4) == 0;
    request.report_load_timing = in_.Flag();
    request.enable_upload_progress = in_.Flag();
    request.do_not_prompt_for_login = in_.Flag();
    request.is_revalidating = in_.Pick(4) == 0;
    request.is_ad_request = in_.Pick(4) == 0;
    request.update_site_for_cookies_on_redirect = in_.Flag();
    if (in_.Flag())
      request.site_for_cookies.site.site = Origin("http", "127.0.0.1", 80);
    if (in_.Flag()) request.referrer.url = "http://127.0.0.1:1/referrer";
    request.referrer_policy = static_cast<int32_t>(in_.Pick(8));
    switch (in_.Pick(4)) {
      case 1:
        request.debug_request_id = "id";
        break;
      case 2:
        request.debug_request_id = "";
        break;
      default:
        break;
    }
    if (!checked) {
      constexpr int32_t kLoadFlags[] = {0,      0,       0x2,    0x40,
                                        0x4000, 0x10000, 0x80000};
      request.load_flags = kLoadFlags[in_.Pick(std::size(kLoadFlags))];
      constexpr int32_t kDestinations[] = {0, 0, 3, 6, 23};
      request.destination = kDestinations[in_.Pick(std::size(kDestinations))];
      request.original_destination = in_.Pick(4) == 0 ? 3 : 0;
      request.client_side_content_decoding_enabled = in_.Pick(8) == 0;
      if (in_.Pick(4) == 0) {
        request.trusted_params.emplace();
        request.trusted_params->isolation_info = PickIsolation(in_);
        request.trusted_params->has_user_activation = in_.Flag();
      }
    } else if (factory.trusted && in_.Pick(4) == 0) {
      request.trusted_params.emplace();
      request.trusted_params->isolation_info = PickIsolation(in_);
      request.trusted_params->has_user_activation = in_.Flag();
    }
    return request;
  }

  // Body elements whose bytes come from elsewhere: a data pipe whose getter
  // has gone, a chunked data pipe (alone, as the CORS factory's callers
  // send it, or among bytes) whose getter has gone, or a file nobody can
  // open (the context has no client to open it).
  void AddStreamedBody(lumom::RequestBody& body, bool checked) {
    auto gone_getter = [] {
      lumo::ScopedHandle ours, theirs;
      CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
      return lumo::PendingRemoteHandle(std::move(theirs), 0);
    };
    switch (in_.Pick(5)) {
      case 0: {
        lumom::DataPipeElement piped;
        piped.data_pipe_getter = gone_getter();
        body.elements.emplace_back(std::move(piped));
        break;
      }
      case 1: {
        lumom::ChunkedDataPipeElement chunked{gone_getter(), in_.Flag()};
        if (checked || in_.Flag()) body.elements.clear();
        body.elements.emplace_back(std::move(chunked));
        break;
      }
      case 2:
        if (!checked) {
          lumom::FileElement file;
          file.path.path = "/nonexistent/upload";
          file.length = in_.Flag() ? 0 : UINT64_MAX;
          body.elements.emplace_back(std::move(file));
        }
        break;
      default:
        break;
    }
  }

  uint32_t PickOptions() {
    uint32_t options = 0;
    const uint8_t mask = in_.Byte();
    for (size_t i = 0; i < std::size(kOptionBits); ++i)
      if (mask & (1u << i)) options |= kOptionBits[i];
    // Sniffing a body that is thrown away is a caller's error.
    if (options & kSniffMimeType) options &= ~kReadAndDiscardBody;
    return options;
  }

  void StartLoad() {
    size_t index = 0;
    Factory* factory = PickFactory(&index);
    if (!factory || loads_.size() >= kMaxLoads) return;
    auto load = std::make_unique<Load>();
    load->factory = index;
    load->options = PickOptions();
    lumom::URLRequestRecord request = PickRequest(*factory);
    lumo::ScopedHandle client_ours, client_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
             LUMO_RESULT_OK);
    lumo::ScopedHandle loader_ours, loader_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
             LUMO_RESULT_OK);
    load->client = std::make_unique<FuzzClient>(std::move(client_ours));
    load->loader = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_ours), base::GetCurrentSequencedTaskRunner());
    load->loader->client()->set_connection_error_handler(base::BindSingleUse(
        [](Load* load) { load->loader_closed = true; }, load.get()));
    load->may_wait_for_header_client =
        factory->silent_header_client && (load->options & kUseHeaderClient);
    load->may_wait_for_network_observer = factory->silent_network_observer;
    load->unsettled_in_pair = depth_ > 0 && !factory->direct;
    load->may_lose_completion_to_challenge =
        factory->has_network_observer &&
        (factory->direct || factory->disable_web_security);
    if (trace_) {
      fprintf(stderr,
              "load %zu on factory %zu (%s%s%s): %s %s mode %d credentials "
              "%d redirect %d options 0x%x\n",
              loads_.size(), index, factory->direct ? "direct" : "pipe",
              factory->disable_web_security ? ", no web security" : "",
              factory->overridden ? ", overridden" : "", request.method.c_str(),
              request.url.url.c_str(), request.mode, request.credentials_mode,
              request.redirect_mode, load->options);
    }
    if (trace_ && request.request_body) {
      std::string kinds;
      for (const lumom::DataElement& element : request.request_body->elements)
        kinds += "bfpc"[element.index()];
      fprintf(stderr, "  body elements %s\n", kinds.c_str());
    }
    const int32_t request_id = static_cast<int32_t>(in_.U32());
    const lumom::TrafficAnnotation annotation{in_.Flag() ? 727528u : 0u};
    // A client that does not read its body at first.
    load->paused = in_.Pick(4) == 0;
    if (factory->direct) {
      if (!factory->service) {
        load->owed = false;
      } else {
        factory->service->CreateLoaderAndStart(
            lumo::PendingReceiverHandle(std::move(loader_theirs)), request_id,
            load->options, request,
            lumo::PendingRemoteHandle(std::move(client_theirs), 0), annotation);
      }
    } else {
      // A factory pipe that is closed (or that the service closed) drops
      // the call with both pipes.
      if (!factory->remote || factory->disconnected) load->owed = false;
      if (factory->overriding_factory_may_go && factory->disable_web_security)
        load->owed = false;
      if (factory->remote) {
        (*factory->remote)
            ->CreateLoaderAndStart(
                lumo::PendingReceiverHandle(std::move(loader_theirs)),
                request_id, load->options, request,
                lumo::PendingRemoteHandle(std::move(client_theirs), 0),
                annotation);
      }
    }
    loads_.push_back(std::move(load));
  }

  void FollowRedirect() {
    Load* load = PickLoad();
    if (!load || load->loader_closed) return;
    std::vector<std::string> removed;
    constexpr const char* kRemoved[] = {"X-A",    "Accept",   "Origin",
                                        "Cookie", "X-Exempt", ""};
    for (size_t i = in_.UpTo(2); i > 0; --i)
      removed.push_back(kRemoved[in_.Pick(std::size(kRemoved))]);
    const lumom::HttpRequestHeadersRecord modified =
        PickHeaders(in_, std::size(kRequestHeaders), 2);
    lumom::HttpRequestHeadersRecord modified_exempt;
    if (in_.Pick(4) == 0) {
      lumom::HeaderPairRecord pair;
      pair.name = in_.Flag() ? "X-Exempt" : "X-Unknown";
      pair.value.value = "2";
      modified_exempt.headers.push_back(std::move(pair));
    }
    // A new URL must keep the origin of the redirect it follows.
    std::optional<lumom::URLRecord> new_url;
    const bool redirected = load->client && load->client->redirect_pending();
    if (redirected && in_.Pick(4) == 0) {
      const url::CanonicalURL target(load->client->redirect_url);
      if (target.is_valid() && target.IsHttpFamily()) {
        new_url = lumom::URLRecord{target.ResolveRelative("/moved").spec()};
      }
    }
    if (load->client) ++load->client->follows;
    (*load->loader)
        ->FollowRedirect(removed, modified, modified_exempt, new_url);
  }

  void SetPriority() {
    Load* load = PickLoad();
    if (!load || load->loader_closed) return;
    // Every priority the wire carries (a value past them is refused by the
    // sending side already), and intra-priorities at both ends.
    const int32_t priority = static_cast<int32_t>(in_.Pick(6));
    const int32_t intra =
        kIntraPriorities[in_.Pick(std::size(kIntraPriorities))];
    (*load->loader)->SetPriority(priority, intra);
  }

  void TogglePause() {
    Load* load = PickLoad();
    if (load) load->paused = !load->paused;
  }

  // Cancels by closing the load's pipe (and sometimes its client's).
  void Cancel() {
    Load* load = PickLoad();
    if (!load) return;
    load->cancelled = true;
    load->loader.reset();
    load->loader_closed = true;
    if (in_.Flag()) load->client.reset();
  }

  void DropClient() {
    Load* load = PickLoad();
    if (!load || !load->client) return;
    load->cancelled = true;
    load->client.reset();
  }

  void CloseFactory() {
    size_t index = 0;
    Factory* factory = PickFactory(&index);
    if (!factory) return;
    if (factory->direct) {
      // The loaders of a service factory go with it, without completions.
      for (auto& load : loads_)
        if (load->factory == index) load->owed = false;
      factory->owner.reset();
      factory->service.reset();
    } else {
      // Loads already made carry on; the factory lives until they end.
      factory->remote.reset();
    }
    factory->held.clear();
  }

  void ResetFactories() { (*context_remote_)->ResetURLLoaderFactories(); }

  void CloneFactory() {
    size_t index = 0;
    Factory* factory = PickFactory(&index);
    if (!factory || factory->direct || !factory->remote ||
        factories_.size() >= kMaxFactories) {
      return;
    }
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    (*factory->remote)->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
    auto clone = std::make_unique<Factory>();
    clone->browser = factory->browser;
    clone->trusted = factory->trusted;
    clone->disable_web_security = factory->disable_web_security;
    clone->silent_header_client = factory->silent_header_client;
    clone->silent_network_observer = factory->silent_network_observer;
    clone->has_network_observer = factory->has_network_observer;
    clone->overriding_factory_may_go = factory->overriding_factory_may_go;
    BindRemote(*clone, std::move(ours));
    if (trace_)
      fprintf(stderr, "factory %zu: a clone of %zu\n", factories_.size(),
              index);
    factories_.push_back(std::move(clone));
  }

  // Runs the loop until nothing is left to run and no body moves.
  void Settle() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
      base::RunLoop().RunUntilIdle();
      bool moved = false;
      for (auto& load : loads_) {
        if (load->client && !load->paused && load->client->Drain())
          moved = true;
      }
      if (!moved) break;
    }
    // A load made in a pair whose factory pipe closed meanwhile may never
    // have been read from it.
    for (auto& load : loads_) {
      if (!load->unsettled_in_pair) continue;
      load->unsettled_in_pair = false;
      const Factory& factory = *factories_[load->factory];
      if (factory.disconnected || !factory.remote) load->owed = false;
    }
  }

  // Whether the load waits for the input: a redirect to follow, a body
  // nobody reads, or a header client that never answers.
  bool WaitsForTheInput(const Load& load) const {
    if (!load.client) return false;
    return load.client->redirect_pending() ||
           (load.paused && load.client->responded) ||
           load.may_wait_for_header_client ||
           (challenged_ && load.may_wait_for_network_observer);
  }

  // Once the loop is idle, every load still owed a completion has it,
  // unless it waits for the input. Loads that wait hold their room in the
  // resource scheduler; six of them can keep the rest queued (six loads in
  // flight to one server hold the next), fewer cannot.
  void CheckEveryLoadProgressed() {
    if (trace_) {
      for (size_t i = 0; i < factories_.size(); ++i) {
        fprintf(stderr, "  factory %zu:%s%s\n", i,
                factories_[i]->disconnected ? " disconnected" : "",
                factories_[i]->remote ? "" : " closed");
      }
      for (size_t i = 0; i < loads_.size(); ++i) {
        const Load& load = *loads_[i];
        fprintf(stderr, "  load %zu (%d):%s%s%s%s%s%s\n", i,
                load.client ? load.client->error : 0, load.owed ? " owed" : "",
                load.cancelled ? " cancelled" : "",
                !load.client                      ? " no client"
                : load.client->completed          ? " completed"
                : load.client->redirect_pending() ? " redirected"
                : load.client->responded          ? " responded"
                                                  : "",
                load.client && load.client->closed ? " client closed" : "",
                load.loader_closed ? " loader closed" : "",
                load.paused ? " paused" : "");
      }
    }
    size_t waiting = 0;
    for (const auto& load : loads_)
      if (WaitsForTheInput(*load)) ++waiting;
    if (waiting >= kLoadsInFlightPerServer) return;
    for (size_t i = 0; i < loads_.size(); ++i) {
      const Load& load = *loads_[i];
      if (!load.owed || load.cancelled || !load.client) continue;
      if (WaitsForTheInput(load)) continue;
      if (challenged_ && load.may_lose_completion_to_challenge &&
          load.client->closed) {
        continue;
      }
      if (!load.client->completed) {
        fprintf(stderr,
                "load %zu (options 0x%x) %s without a completion (%s, %s)\n", i,
                load.options,
                load.client->closed ? "closed its client" : "stalled",
                load.client->responded ? "responded" : "no response",
                load.loader_closed ? "loader pipe closed" : "loader pipe open");
      }
      CHECK(load.client->completed) << "a load that never completed";
    }
  }

  void TearDown() {
    // Service factories point into the context: they go before it.
    for (auto& factory : factories_) {
      factory->owner.reset();
      factory->service.reset();
    }
    if (in_.Flag()) {
      // The context goes while pipes into it are still open.
      context_.reset();
      base::RunLoop().RunUntilIdle();
      loads_.clear();
      factories_.clear();
      context_remote_.reset();
    } else {
      loads_.clear();
      factories_.clear();
      context_remote_.reset();
      base::RunLoop().RunUntilIdle();
      context_.reset();
    }
    base::RunLoop().RunUntilIdle();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  Input in_;
  const bool trace_ = getenv("URL_LOADER_FUZZ_TRACE") != nullptr;
  bool bound_network_ = false;
  // Some response asked for credentials.
  bool challenged_ = false;
  // Pairs of calls in progress (Step).
  int depth_ = 0;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<lumom::NetworkContextRemote> context_remote_;
  std::vector<std::unique_ptr<Factory>> factories_;
  std::vector<std::unique_ptr<Load>> loads_;
};

}  // namespace

// The IO thread's executor every input runs on, made once and kept for the
// process (a global the leak checker sees it through).
base::ThreadTaskExecutor* g_loader_fuzz_executor = nullptr;

void FuzzURLLoaders(const uint8_t* data, size_t size) {
  if (!g_loader_fuzz_executor) {
    lumo::test::UseCoreThunks();
    g_loader_fuzz_executor = new base::ThreadTaskExecutor(
        base::MessagePumpType::IO, /*is_main_thread=*/true);
  }
  LoaderFuzzer(data, size).Run();
}

}  // namespace network::test

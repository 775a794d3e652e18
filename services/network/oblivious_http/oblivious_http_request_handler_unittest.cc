// The oblivious HTTP request handler end to end: requests posted through
// the service's URL loader factory to a relay and gateway that Node runs
// over HTTPS on 127.0.0.1 with @hpke/core and bhttp-js, and the refusals
// that never reach the network.

#include "services/network/oblivious_http/oblivious_http_request_handler.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/values.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/http/http_response_headers.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/oblivious_http_client.lumom.h"
#include "services/network/test/counting_url_loader_owner_for_testing.h"

namespace network {
namespace {

// A file that is missing or can't be opened reads as an empty string, not as an error.
// NodeRelay::port() relies on that while the server has not written its port yet. Binary mode
// keeps the key configuration's bytes unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The relay and gateway: a self-signed certificate for 127.0.0.1 made by
// openssl, and relay.mjs serving with it.
class NodeRelay {
 public:
  // Each early return leaves process_ invalid, so a failed directory or certificate shows up as
  // started() being false. dir_ is set before openssl runs, so the destructor removes the
  // directory even when the certificate could not be made.
  NodeRelay() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/zv_ohttp_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
        "-keyout '" + dir_ + "/key.pem' -out '" + dir_ +
        "/cert.pem' -days 2 -subj /CN=127.0.0.1 2>/dev/null";
    // std::system waits for openssl to end, so the key and certificate are on disk before node is
    // launched with the directory as its argument.
    if (std::system(make_cert.c_str()) != 0) return;
    // Without AR_SOURCE_ROOT the script is looked up from the working directory, so the test then
    // has to be run from the source root.
    const char* root = std::getenv("AR_SOURCE_ROOT");
    base::LaunchOptions options;
    options.die_with_parent = true;
    process_ = base::LaunchProcess(
        {"node",
         std::string(root ? root : ".") +
             "/services/network/oblivious_http/test/relay.mjs",
         dir_},
        options);
  }
  ~NodeRelay() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    // Runs after the wait for node, which keeps its files in this directory. An empty dir_ means
    // that mkdtemp failed and there is nothing to remove.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // True as soon as the process is launched, which is earlier than the server listening;
  // StartRelay() waits for port() to cover the gap.
  bool started() const { return process_.IsValid(); }
  // The port once the server listens, else 0.
  int port() const {
    const std::string text = ReadFile(dir_ + "/port");
    return text.empty() ? 0 : std::atoi(text.c_str());
  }
  std::string KeyConfig() const { return ReadFile(dir_ + "/key_config"); }
  // Reads what the gateway last wrote down, afresh on each call, so it has to be called after the
  // request in question completes and before the next one starts. It is empty when the file is
  // missing or is not a JSON dictionary.
  std::optional<base::DictValue> Seen() const {
    return base::JsonReadDict(ReadFile(dir_ + "/seen.json"), 0);
  }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
  }

 private:
  std::string dir_;
  base::Process process_;
};

// Keeps the latest outcome and counts the calls. A count that stays 0 is how the tests recognise a
// request that was dropped or refused without an answer.
class RecordingClient : public lumom::ObliviousHttpClient {
 public:
  void OnCompleted(const lumom::ObliviousHttpCompletionResult& outcome) override {
    result = outcome;
    ++completions;
  }
  // The tests read the alternatives by index: 0 holds a net error, 1 the relay's own failing HTTP
  // status, 2 the inner response. It stays empty until OnCompleted runs.
  std::optional<lumom::ObliviousHttpCompletionResult> result;
  int completions = 0;
  // The receiver dispatches to the object that owns it. Being declared last, it is destroyed
  // first, so no call can arrive at a half-destroyed client. Resetting it closes the client's end
  // of the pipe.
  std::unique_ptr<lumom::ObliviousHttpClientReceiver> receiver;
};

// Drives a handler directly, without a message pipe in front of it. The fixture plays the network
// context's part through Params: it opens real URL loader factories over a real NetworkContext,
// records the parameters the handler asked for, and collects the refusals as text.
class ObliviousHttpRequestHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("ObliviousHttpRequestHandlerTest");
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    // A direct configuration keeps proxy settings of the machine from diverting the loads to
    // 127.0.0.1.
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    // The relay's certificate is self-signed.
    builder.set_cert_verifier(std::make_unique<net::FakeCertVerifier>(net::OK));
    request_context_ = builder.BuildRequestContext();
    lumo::ScopedHandle ours;
    // The far end stays in context_pipe_, so the context's pipe is open during the tests.
    // ObliviousHttpThroughTheContextTest later moves that end into a remote.
    ASSERT_EQ(lumo::CreateMessagePipe(ours, context_pipe_), LUMO_RESULT_OK);
    context_ = std::make_unique<NetworkContext>(
        std::move(ours), request_context_.get(), std::vector<std::string>());
    owner_ = std::make_unique<test::CountingURLLoaderOwner>(context_.get());

    ObliviousHttpRequestHandler::Params params;
    // Captures a bare pointer to the fixture, which holds because TearDown() destroys the handler,
    // and this callback with it, before the members used here. No token callbacks are set in these
    // Params, which TokenOperationsNeedTheContextsStore depends on.
    params.open_url_loader_factory = base::BindReusable(
        [](ObliviousHttpRequestHandlerTest* test, lumo::PendingReceiverHandle receiver,
           lumom::URLLoaderFactoryParams factory_params) {
          ++test->factories_opened_;
          test->opened_trusted_ = factory_params.is_trusted;
          test->opened_orb_ = factory_params.orb_enabled;
          test->opened_auto_isolation_ =
              factory_params.automatically_assign_isolation_info;
          // The factory is made before its receiver, which keeps a plain pointer to it; TearDown()
          // releases the two in the opposite order.
          test->factory_ = std::make_unique<URLLoaderFactory>(
              test->context_.get(), std::move(factory_params),
              SchedulerClientRef(), test->owner_.get());
          test->factory_receiver_ = std::make_unique<lumom::URLLoaderFactoryReceiver>(
              test->factory_.get(), receiver.PassPipe(),
              base::GetCurrentSequencedTaskRunner());
        },
        this);
    // Replaces the default, which reports against the message being dispatched. Start() calls the
    // handler directly, so there is no such message here.
    params.report_bad_message = base::BindReusable(
        [](std::vector<std::string>* reports, std::string_view text) {
          reports->emplace_back(text);
        },
        &bad_messages_);
    handler_ = std::make_unique<ObliviousHttpRequestHandler>(std::move(params));
  }

  // Takes things down from user to used: the handler with its requests and its factory remote,
  // then the receiver before the factory it points to, then the context. The request context goes
  // later because NetworkContext was given a plain pointer to it.
  void TearDown() override {
    handler_.reset();
    factory_receiver_.reset();
    // The loaders read their factory's parameters: they go first.
    owner_.reset();
    factory_.reset();
    context_.reset();
    clients_.clear();
    // The condition is never met, so this runs all 10 rounds, about 50 ms, and lets tasks posted
    // by the destruction above finish while the request context still exists.
    Pump([] { return false; }, 10);
    request_context_.reset();
    // Pool work is finished first and the replies it posted to this thread are run next; the pool
    // is removed after both. SetUp() starts a new pool for the next test.
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // Alternates between draining the thread pool and running this thread's loop for about 5 ms,
  // until done() holds or the rounds run out. The default of 4000 rounds gives up after at least
  // 20 seconds. done() is called before each round and once more for the result, so it must be
  // cheap and free of side effects.
  template <typename Done>
  bool Pump(Done done, int rounds = 4000) {
    for (int i = 0; i < rounds && !done(); ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop loop;
      // The delayed quit bounds the round: the loop returns even when nothing else is posted, so
      // done() gets checked again.
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    return done();
  }

  // Has to come before Request(), which copies the relay's URL and keys into the record. A process
  // that did not start fails at once; one that never writes its port fails when Pump() gives up.
  bool StartRelay() {
    relay_ = std::make_unique<NodeRelay>();
    return relay_->started() && Pump([&] { return relay_->port() != 0; });
  }

  // Without a relay, relay_path is ignored and the record gets a well-formed https relay URL with
  // empty keys. Such a request passes the checks on its fields and then fails on its keys, so
  // nothing is sent.
  lumom::ObliviousHttpRequestRecord Request(const std::string& relay_path,
                                            const std::string& resource_url) {
    lumom::ObliviousHttpRequestRecord request;
    request.relay_url.url = relay_ ? relay_->Url(relay_path) : "https://relay.test/";
    request.resource_url.url = resource_url;
    request.method = "GET";
    // An ordinary value; the handler refuses 0xFFFFFFFF, as the refusal table below shows.
    request.traffic_annotation.hash_code = 1234;
    request.key_config = relay_ ? relay_->KeyConfig() : "";
    return request;
  }

  // Returns without running the loop, so a caller can look at what StartRequest() did
  // synchronously. The client belongs to clients_ until TearDown(); since the vector holds
  // pointers, adding more clients leaves earlier results of this method valid.
  RecordingClient* Start(const lumom::ObliviousHttpRequestRecord& request) {
    clients_.push_back(std::make_unique<RecordingClient>());
    RecordingClient* client = clients_.back().get();
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    client->receiver = std::make_unique<lumom::ObliviousHttpClientReceiver>(
        client, std::move(ours), base::GetCurrentSequencedTaskRunner());
    handler_->StartRequest(request, lumo::PendingRemoteHandle(std::move(theirs), 0));
    return client;
  }

  // Waits for the first completion. A timeout is recorded as a test failure, but the client is
  // still returned, then with an empty result.
  RecordingClient* Run(const lumom::ObliviousHttpRequestRecord& request) {
    RecordingClient* client = Start(request);
    EXPECT_TRUE(Pump([&] { return client->completions > 0; }));
    return client;
  }

  // Declared first, so it is built before and destroyed after the other members, which need this
  // thread's task runner. The IO pump lets the loop watch sockets as well as run tasks.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  lumo::ScopedHandle context_pipe_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<test::CountingURLLoaderOwner> owner_;
  std::unique_ptr<URLLoaderFactory> factory_;
  std::unique_ptr<lumom::URLLoaderFactoryReceiver> factory_receiver_;
  int factories_opened_ = 0;
  bool opened_trusted_ = false;
  // The three recorded parameters start at the opposite of what the test expects, so a factory
  // that was never opened can't pass the checks.
  bool opened_orb_ = true;
  bool opened_auto_isolation_ = false;
  std::vector<std::string> bad_messages_;
  std::unique_ptr<ObliviousHttpRequestHandler> handler_;
  // Null until StartRelay(), which is how Request() tells the two kinds of test apart.
  std::unique_ptr<NodeRelay> relay_;
  std::vector<std::unique_ptr<RecordingClient>> clients_;
};

// Parses the raw header bytes, status line included. The code in that line is separate from
// response_code in the record: for an inner 404 the tests expect 200 here and 404 there.
std::shared_ptr<net::HttpResponseHeaders> HeadersOf(
    const lumom::ObliviousHttpInnerResponse& response) {
  const std::vector<uint8_t>& raw = response.headers.raw_headers;
  return net::HttpResponseHeaders::Create(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

TEST_F(ObliviousHttpRequestHandlerTest, InnerResponsesComeBackThroughTheRelay) {
  ASSERT_TRUE(StartRelay());
  RecordingClient* ok = Run(Request("/relay", "https://resource.test:8443/path/x?q=1"));
  ASSERT_TRUE(ok->result);
  ASSERT_EQ(ok->result->index(), 2u);
  const lumom::ObliviousHttpInnerResponse& response = std::get<2>(*ok->result);
  EXPECT_EQ(response.response_code, 200);
  EXPECT_EQ(response.response_body, "gateway says 200");
  std::shared_ptr<net::HttpResponseHeaders> headers = HeadersOf(response);
  EXPECT_EQ(headers->response_code(), 200);
  EXPECT_EQ(headers->JoinedValue("x-gateway"), "node");
  std::optional<base::DictValue> seen = relay_->Seen();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*base::DictFindString(*seen, "method"), "GET");
  EXPECT_EQ(*base::DictFindString(*seen, "url"), "https://resource.test:8443/path/x?q=1");
  const std::string headers_seen = *base::DictFindString(*seen, "headers");
  // The gateway lists one header per line, so matching through the newline checks the whole value.
  // Port 8443 is not the https default and has to stay in the authority.
  EXPECT_NE(headers_seen.find("host: resource.test:8443\n"),
            std::string::npos) << headers_seen;
  // The Params name no clock, so the date comes from the system's and its presence is all that can
  // be checked.
  EXPECT_NE(headers_seen.find("date: "), std::string::npos) << headers_seen;
  EXPECT_EQ(headers_seen.find("content-type"), std::string::npos) << headers_seen;

  // The factory was opened once, as the browser's trusted factory.
  EXPECT_EQ(factories_opened_, 1);
  EXPECT_TRUE(opened_trusted_);
  EXPECT_FALSE(opened_orb_);
  EXPECT_TRUE(opened_auto_isolation_);

  // An inner 404 arrives as such, under a status line of 200; the default
  // port is written nowhere in the authority; a body with content carries
  // its type and length; the factory is reused.
  lumom::ObliviousHttpRequestRecord post =
      Request("/relay", "https://resource.test:443/missing/404");
  post.method = "POST";
  post.request_body = lumom::ObliviousHttpBody{{{'h', 'i', '!'}}, "text/plain"};
  RecordingClient* missing = Run(post);
  ASSERT_EQ(missing->result->index(), 2u);
  EXPECT_EQ(std::get<2>(*missing->result).response_code, 404);
  EXPECT_EQ(HeadersOf(std::get<2>(*missing->result))->response_code(), 200);
  EXPECT_EQ(std::get<2>(*missing->result).response_body, "gateway says 404");
  seen = relay_->Seen();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*base::DictFindString(*seen, "body"), "hi!");
  const std::string post_headers = *base::DictFindString(*seen, "headers");
  // The newline makes this fail for "resource.test:443", so it proves that the default port was
  // dropped even though the URL spelled it out.
  EXPECT_NE(post_headers.find("host: resource.test\n"), std::string::npos)
      << post_headers;
  EXPECT_NE(post_headers.find("content-type: text/plain\n"),
            std::string::npos) << post_headers;
  // 3 is the byte count of "hi!".
  EXPECT_NE(post_headers.find("content-length: 3\n"), std::string::npos)
      << post_headers;
  EXPECT_EQ(factories_opened_, 1);
  EXPECT_EQ(handler_->requests_in_flight(), 0u);
}

// Sends the same record twice, first without padding to learn its length at the gateway, then with
// padding, so the expected size does not depend on how long the encoding happens to be.
TEST_F(ObliviousHttpRequestHandlerTest, PaddingReachesTheGateway) {
  ASSERT_TRUE(StartRelay());
  lumom::ObliviousHttpRequestRecord request =
      Request("/relay", "https://resource.test/padded");
  RecordingClient* plain = Run(request);
  ASSERT_EQ(plain->result->index(), 2u);
  const int64_t unpadded = *base::DictFindInt(*relay_->Seen(), "length");
  request.padding_params = lumom::ObliviousHttpPadding{false, true, 0};
  RecordingClient* padded = Run(request);
  ASSERT_EQ(padded->result->index(), 2u);
  // Finds the smallest power of two that is not below the unpadded length: 100 would give 128, and
  // exactly 128 would stay 128.
  int64_t power = 1;
  while (power < unpadded) power <<= 1;
  EXPECT_EQ(*base::DictFindInt(*relay_->Seen(), "length"), power);
}

TEST_F(ObliviousHttpRequestHandlerTest, RelayFailuresAndUnusableKeys) {
  ASSERT_TRUE(StartRelay());
  RecordingClient* broken = Run(Request("/relay-500", "https://resource.test/"));
  ASSERT_EQ(broken->result->index(), 1u);
  // The relay's failing status arrives as alternative 1, apart from net errors, because no inner
  // response could be opened.
  EXPECT_EQ(std::get<1>(*broken->result), 500);

  lumom::ObliviousHttpRequestRecord no_keys = Request("/relay", "https://resource.test/");
  no_keys.key_config.clear();
  RecordingClient* refused = Run(no_keys);
  ASSERT_EQ(refused->result->index(), 0u);
  EXPECT_EQ(std::get<0>(*refused->result), net::ERR_INVALID_ARGUMENT);

  // A relay the fetch refuses (port 1 is unsafe): the fetch's own error.
  lumom::ObliviousHttpRequestRecord nowhere = Request("/relay", "https://resource.test/");
  nowhere.relay_url.url = "https://127.0.0.1:1/relay";
  RecordingClient* unreachable = Run(nowhere);
  ASSERT_EQ(unreachable->result->index(), 0u);
  EXPECT_EQ(std::get<0>(*unreachable->result), net::ERR_UNSAFE_PORT);
  // Failures of the keys, the relay or the fetch are answered to the client; bad messages are kept
  // for records that break the rules on their fields.
  EXPECT_TRUE(bad_messages_.empty());
}

// Pairs each size limit with the value just past it. No relay runs, so an accepted record still
// ends in an error, the one for its empty keys, and that is how acceptance is seen.
TEST_F(ObliviousHttpRequestHandlerTest, RefusedRequestsAreReportedAndUnanswered) {
  // 5 * 1024 * 1024 is 5,242,880 bytes, the largest body accepted. The lambdas below capture this
  // string by reference, so it has to outlive the table.
  const std::string body_limit(5 * 1024 * 1024, 'b');
  const struct {
    const char* name;
    std::function<void(lumom::ObliviousHttpRequestRecord&)> change;
    const char* report;  // null: accepted (and then refused for its keys)
  } cases[] = {
      {"an http relay", [](auto& r) { r.relay_url.url = "http://relay.test/"; },
       "Invalid OHTTP Relay URL"},
      {"an http relay before an http resource",
       [](auto& r) {
         // Both URLs are wrong here; the single report about the relay shows that the relay URL is
         // checked first and that checking stops at the first failure.
         r.relay_url.url = "http://relay.test/";
         r.resource_url.url = "http://resource.test/";
       },
       "Invalid OHTTP Relay URL"},
      {"an http resource", [](auto& r) { r.resource_url.url = "http://resource.test/"; },
       "Invalid OHTTP Resource URL"},
      {"16 method bytes", [](auto& r) { r.method = std::string(16, 'M'); }, nullptr},
      {"17 method bytes", [](auto& r) { r.method = std::string(17, 'M'); },
       "Invalid OHTTP Method"},
      {"the annotation -1",
       [](auto& r) { r.traffic_annotation.hash_code = 0xFFFFFFFFu; },
       "Invalid OHTTP Traffic Annotation"},
      {"5,242,880 body bytes",
       [&](auto& r) {
         r.request_body = lumom::ObliviousHttpBody{
             {std::vector<uint8_t>(body_limit.begin(), body_limit.end())}, "a/b"};
       },
       nullptr},
      {"5,242,881 body bytes",
       [&](auto& r) {
         // Builds the limit plus one byte, so the refusal comes from the first size that is too
         // large.
         std::vector<uint8_t> bytes(body_limit.begin(), body_limit.end());
         bytes.push_back('b');
         r.request_body = lumom::ObliviousHttpBody{{bytes}, "a/b"};
       },
       "Request body too large"},
      {"a 256-byte type",
       [](auto& r) {
         r.request_body = lumom::ObliviousHttpBody{{{'x'}}, std::string(256, 't')};
       },
       nullptr},
      {"a 257-byte type",
       [](auto& r) {
         r.request_body = lumom::ObliviousHttpBody{{{'x'}}, std::string(257, 't')};
       },
       "Content-Type too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bad_messages_.clear();
    // A fresh record for each case, so that a case differs from an acceptable request by its own
    // change alone.
    lumom::ObliviousHttpRequestRecord request = Request("", "https://resource.test/");
    c.change(request);
    RecordingClient* client = Start(request);
    if (c.report) {
      // Checked before the loop runs, so the report has to be made inside StartRequest().
      // Comparing the whole vector also rules out a second report.
      EXPECT_EQ(bad_messages_, std::vector<std::string>{c.report});
      // The client pipe is closed without an answer.
      Pump([] { return false; }, 3);
      // The three rounds before this give an answer the time to cross the pipe; without them the
      // count would be 0 whatever the handler did.
      EXPECT_EQ(client->completions, 0);
      EXPECT_EQ(handler_->requests_in_flight(), 0u);
      continue;
    }
    EXPECT_TRUE(bad_messages_.empty());
    ASSERT_TRUE(Pump([&] { return client->completions > 0; }));
    EXPECT_EQ(std::get<0>(*client->result), net::ERR_INVALID_ARGUMENT);
  }
  // Holds for the accepted cases too: unusable keys end a request before a loader factory is asked
  // for.
  EXPECT_EQ(factories_opened_, 0);
}

// The fixture sets no make_token_helper_factory, so a request with token parameters has to fail.
// Its keys are empty as well, yet the error is the token one and not ERR_INVALID_ARGUMENT, which
// shows that the token step comes before the keys are used.
TEST_F(ObliviousHttpRequestHandlerTest, TokenOperationsNeedTheContextsStore) {
  lumom::ObliviousHttpRequestRecord request = Request("", "https://resource.test/");
  request.trust_token_params = lumom::TrustTokenParamsRecord{};
  RecordingClient* client = Run(request);
  ASSERT_EQ(client->result->index(), 0u);
  EXPECT_EQ(std::get<0>(*client->result), net::ERR_TRUST_TOKEN_OPERATION_FAILED);
}

TEST_F(ObliviousHttpRequestHandlerTest, AClientThatLeavesDropsItsRequest) {
  ASSERT_TRUE(StartRelay());
  RecordingClient* client = Start(Request("/relay", "https://resource.test/"));
  // True straight after Start(), as the request is registered before StartRequest() returns.
  EXPECT_EQ(handler_->requests_in_flight(), 1u);
  // Closes the client's end of the pipe. The handler learns of it from a task on this thread, so
  // the count can't drop until Pump() runs the loop.
  client->receiver.reset();
  ASSERT_TRUE(Pump([&] { return handler_->requests_in_flight() == 0; }));
  EXPECT_EQ(client->completions, 0);
}

// The requests a client of the network context sends: through the
// context's pipe to its own handler, whose relay loads take the context's
// factories, the CORS factory and loader included.
class ObliviousHttpThroughTheContextTest : public ObliviousHttpRequestHandlerTest {
 protected:
  // The base class goes first because it creates context_pipe_, which is moved into the remote
  // here. The base's handler_ exists as well, but these tests use the one inside the context.
  void SetUp() override {
    ObliviousHttpRequestHandlerTest::SetUp();
    context_remote_ = std::make_unique<lumom::NetworkContextRemote>(
        std::move(context_pipe_), base::GetCurrentSequencedTaskRunner());
    // Records the loss of the pipe, which is how a refusal becomes visible on this path. The flag
    // is a member of the fixture, so it outlives the remote that holds the handler.
    context_remote_->client()->set_connection_error_handler(base::BindSingleUse(
        [](bool* closed) { *closed = true; }, &context_closed_));
  }
  void TearDown() override {
    // The remote goes before the base class destroys the context at the other end of its pipe.
    context_remote_.reset();
    ObliviousHttpRequestHandlerTest::TearDown();
  }

  // Differs from Start() in that the record crosses a message pipe: on return the context has not
  // handled it yet, and its effects can be seen only after the loop has run.
  RecordingClient* StartThroughContext(
      const lumom::ObliviousHttpRequestRecord& request) {
    clients_.push_back(std::make_unique<RecordingClient>());
    RecordingClient* client = clients_.back().get();
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    client->receiver = std::make_unique<lumom::ObliviousHttpClientReceiver>(
        client, std::move(ours), base::GetCurrentSequencedTaskRunner());
    (*context_remote_)
        ->StartObliviousHttpRequest(request,
                                    lumo::PendingRemoteHandle(std::move(theirs), 0));
    return client;
  }

  RecordingClient* RunThroughContext(
      const lumom::ObliviousHttpRequestRecord& request) {
    RecordingClient* client = StartThroughContext(request);
    EXPECT_TRUE(Pump([&] { return client->completions > 0; }));
    return client;
  }

  std::unique_ptr<lumom::NetworkContextRemote> context_remote_;
  bool context_closed_ = false;
};

// Sends successes and failures of several kinds over one context, then checks that they shared a
// factory and left the pipe open.
TEST_F(ObliviousHttpThroughTheContextTest, RequestsTakeTheContextsFactory) {
  ASSERT_TRUE(StartRelay());
  RecordingClient* ok =
      RunThroughContext(Request("/relay", "https://resource.test/path/200"));
  ASSERT_TRUE(ok->result);
  ASSERT_EQ(ok->result->index(), 2u);
  EXPECT_EQ(std::get<2>(*ok->result).response_code, 200);
  EXPECT_EQ(std::get<2>(*ok->result).response_body, "gateway says 200");
  EXPECT_EQ(HeadersOf(std::get<2>(*ok->result))->JoinedValue("x-gateway"),
            "node");
  std::optional<base::DictValue> seen = relay_->Seen();
  ASSERT_TRUE(seen);
  EXPECT_EQ(*base::DictFindString(*seen, "url"), "https://resource.test/path/200");

  // An inner 404 under an outer 200, a relay's own 500, and keys that
  // cannot be used.
  RecordingClient* missing =
      RunThroughContext(Request("/relay", "https://resource.test/x/404"));
  ASSERT_EQ(missing->result->index(), 2u);
  EXPECT_EQ(std::get<2>(*missing->result).response_code, 404);
  RecordingClient* broken =
      RunThroughContext(Request("/relay-500", "https://resource.test/"));
  ASSERT_EQ(broken->result->index(), 1u);
  EXPECT_EQ(std::get<1>(*broken->result), 500);
  lumom::ObliviousHttpRequestRecord no_keys =
      Request("/relay", "https://resource.test/");
  no_keys.key_config.clear();
  RecordingClient* refused = RunThroughContext(no_keys);
  ASSERT_EQ(refused->result->index(), 0u);
  EXPECT_EQ(std::get<0>(*refused->result), net::ERR_INVALID_ARGUMENT);
  // Without a token store, token operations fail.
  lumom::ObliviousHttpRequestRecord with_tokens =
      Request("/relay", "https://resource.test/");
  with_tokens.trust_token_params = lumom::TrustTokenParamsRecord{};
  RecordingClient* tokens = RunThroughContext(with_tokens);
  ASSERT_EQ(tokens->result->index(), 0u);
  EXPECT_EQ(std::get<0>(*tokens->result), net::ERR_TRUST_TOKEN_OPERATION_FAILED);

  // One factory of the context served every relay load, and nothing is
  // left running.
  EXPECT_EQ(context_->url_loader_factory_count(), 1u);
  EXPECT_EQ(context_->oblivious_http_request_handler()->requests_in_flight(), 0u);
  // A loader may outlive the answer given to the client for a moment, so this count is waited for
  // and not checked at once.
  ASSERT_TRUE(Pump([&] { return context_->live_loader_count_for_testing() == 0; }));
  // None of the failures above counts as a bad message, so the client keeps its context.
  EXPECT_FALSE(context_closed_);
}

// With the default reporting, a refusal counts against the message that carried the request. The
// client therefore loses its whole network context pipe, not just this one request, and gets no
// completion.
TEST_F(ObliviousHttpThroughTheContextTest, ARefusedRequestClosesTheContextPipe) {
  lumom::ObliviousHttpRequestRecord request = Request("", "https://resource.test/");
  request.relay_url.url = "http://relay.test/";
  RecordingClient* client = StartThroughContext(request);
  ASSERT_TRUE(Pump([&] { return context_closed_; }));
  EXPECT_EQ(client->completions, 0);
  EXPECT_EQ(context_->oblivious_http_request_handler()->requests_in_flight(), 0u);
  // The relay URL is checked before a factory is opened, so a refused request leaves none behind
  // in the context.
  EXPECT_EQ(context_->url_loader_factory_count(), 0u);
}

}  // namespace
}  // namespace network

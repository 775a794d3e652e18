// Subresource web bundles end to end: bundles made by the npm package wbn,
// served by a python3 server on 127.0.0.1, fetched through the service's
// URL loader factory with the client the bundle's factory wraps, and
// subresources answered out of them over real pipes.

#include "services/network/web_bundle/web_bundle_manager.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/network_context.h"
#include "services/network/test/counting_url_loader_owner_for_testing.h"

namespace network {
namespace {

// The process the tests act for. It is passed to the manager directly, and also stands as
// render_process_id in the token parameters, so a request from the browser's factory (0) ends up
// under the same key.
constexpr int32_t kProcess = 7;

// Serves the bundles of the directory named by its argument on the listener
// it inherits as fd 3, under the headers each path names.
constexpr char kServerScript[] = R"PY(
import socket, sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
BUNDLE = "application/webbundle"
PATHS = {
    "/served.wbn": ("served.wbn", 200, BUNDLE, "nosniff"),
    "/big.wbn": ("big.wbn", 200, BUNDLE, "nosniff"),
    "/mixed-case.wbn": ("served.wbn", 200, BUNDLE, "NoSniff"),
    "/missing.wbn": ("served.wbn", 404, BUNDLE, "nosniff"),
    "/text.wbn": ("served.wbn", 200, "text/plain", "nosniff"),
    "/sniffable.wbn": ("served.wbn", 200, BUNDLE, None),
    "/nosniff-and-more.wbn": ("served.wbn", 200, BUNDLE, "nosniff; x"),
}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path in ("/truncated.wbn", "/missing-truncated.wbn"):
            # The connection ends long before the announced length.
            self.send_response(200 if self.path == "/truncated.wbn" else 404)
            self.send_header("Content-Type", BUNDLE)
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"\x86")
            self.close_connection = True
            return
        if self.path == "/redirect.wbn":
            self.send_response(302)
            self.send_header("Location", "/served.wbn")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name, code, kind, sniff = PATHS[self.path]
        with open(DIR + "/" + name, "rb") as f:
            body = f.read()
        self.send_response(code)
        self.send_header("Content-Type", kind)
        if sniff is not None:
            self.send_header("X-Content-Type-Options", sniff)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass

server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=3)
server.serve_forever()
)PY";

// Writes the test bundles with wbn and serves them.
class BundleServer {
 public:
  // Each step that fails returns early and leaves process_ invalid, which ok() reports and SetUp
  // turns into a test failure. The listening socket belongs to the parent, so the port is known
  // before the child starts.
  BundleServer() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/zv_bundles_XXXXXX";
    if (!mkdtemp(pattern)) return;
    // Stored before the bundles are made, so the destructor removes the directory even when the
    // script fails.
    dir_ = pattern;
    // Without the variable the script is looked up from the current directory.
    const char* root = std::getenv("AR_SOURCE_ROOT");
    const std::string command =
        std::string("node '") + (root ? root : ".") +
        "/services/network/web_bundle/test/make_bundles.mjs' '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) return;
    base::LaunchOptions options;
    // The script neither binds nor listens: it wraps descriptor 3 as its server socket, so the
    // remapped number and the fileno in the script must stay equal.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    process_ =
        base::LaunchProcess({ZV_PYTHON3, "-c", kServerScript, dir_}, options);
  }
  ~BundleServer() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  std::string dir_;
  net::test::LoopbackListener listener_;
  base::Process process_;
};

// A client over a real pipe: records the head, drains the body, keeps the
// completion.
class TestClient : public lumom::URLLoaderClient,
                   public lumo::DataPipeDrainer::Client {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
  void OnResponse(const lumom::URLResponseInfo& response_head,
                  lumo::ScopedHandle body_pipe,
                  const std::optional<std::vector<uint8_t>>&) override {
    head = response_head;
    // A response may come without a body pipe. The flag lets done() tell a body that is still
    // arriving from one that will never come.
    body_valid = body_pipe.is_valid();
    if (body_valid) {
      // The drainer reports back to this object: chunks through OnDataAvailable, then the end
      // through OnDataComplete.
      drainer = std::make_unique<lumo::DataPipeDrainer>(this, std::move(body_pipe));
    }
  }
  void OnRedirect(const lumom::RedirectDescriptor&,
                  const lumom::URLResponseInfo&) override {
    redirected = true;
  }
  void OnUploadProgress(int64_t, int64_t,
                        OnUploadProgressCallback callback) override {
    // Answered at once, so that an upload is not held up by a test that does not look at progress.
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const lumom::LoadCompletionStatus& completion) override {
    status = completion;
    // A count and not a flag, so tests can also prove that a load completed exactly once, or not
    // at all.
    ++completions;
  }
  void OnDataAvailable(const void* data, size_t num_bytes) override {
    // A body may arrive in several chunks, so they are joined here and compared as a whole.
    body.append(static_cast<const char*>(data), num_bytes);
  }
  void OnDataComplete() override { body_done = true; }

  // The completion and the body travel through different pipes and may end in either order, so
  // both are awaited. A response without a body pipe is done as soon as it completes.
  bool done() const { return completions > 0 && (!body_valid || body_done); }
  // 1 stands for no completion yet. It cannot be mistaken for a result, since net::OK is 0 and the
  // network errors are negative.
  int error() const { return status ? status->error_code : 1; }
  // Rebuilds a header object from the raw bytes of the recorded head, and gives null when no
  // response or no headers came.
  std::shared_ptr<net::HttpResponseHeaders> Headers() const {
    if (!head || !head->headers) return nullptr;
    const auto& raw = head->headers->raw_headers;
    return net::HttpResponseHeaders::Create(
        std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }

  std::optional<lumom::URLResponseInfo> head;
  bool body_valid = false;
  std::string body;
  bool body_done = false;
  bool redirected = false;
  std::optional<lumom::LoadCompletionStatus> status;
  int completions = 0;
  // This and the receiver point back at the client. They are declared after the fields they write
  // to, so they are destroyed before them.
  std::unique_ptr<lumo::DataPipeDrainer> drainer;
  std::unique_ptr<lumom::URLLoaderClientReceiver> receiver;
  // The test's end of the loader's pipe. Holding it keeps the load wanted; a test resets it to act
  // as a page that has gone away.
  lumo::ScopedHandle loader_pipe;
};

// The bundle's owner: every handle, clones included, reports here.
class BundleOwner : public lumom::WebBundleHandle {
 public:
  // Keeps the receiving end bound to this owner and returns the other end for a request's token
  // parameters.
  lumo::PendingRemoteHandle NewRemote() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    Bind(std::move(ours));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    // A clone is bound like an original, so what a factory reports through its clone lands in the
    // same two lists.
    Bind(receiver.PassPipe());
  }
  void ReportBundleError(int32_t type, const std::string& message) override {
    // Kept in order of arrival, as some tests compare the first error or the whole sequence.
    errors.emplace_back(type, message);
  }
  void ReportBundleLoaded(bool success) override { loaded.push_back(success); }
  // Closes the original handles and the clones together. The factories' ends then see a
  // disconnection, which is what makes the manager remove them.
  void DropAll() { receivers_.clear(); }

  std::vector<std::pair<int32_t, std::string>> errors;
  std::vector<bool> loaded;

 private:
  void Bind(lumo::ScopedHandle pipe) {
    receivers_.push_back(std::make_unique<lumom::WebBundleHandleReceiver>(
        this, std::move(pipe), base::GetCurrentSequencedTaskRunner()));
  }
  std::vector<std::unique_ptr<lumom::WebBundleHandleReceiver>> receivers_;
};

// Answers the trusted header client's questions with a fixed result.
class FixedHeaderClient : public lumom::TrustedHeaderClient {
 public:
  explicit FixedHeaderClient(int32_t result) : result_(result) {}
  void OnRequestHeaders(const lumom::HttpRequestHeadersRecord&,
                        OnRequestHeadersCallback callback) override {
    // Both kinds of question raise the same counter: a load refused at its request headers counts
    // 1, a load that is served counts 2.
    ++asked;
    std::move(callback).Run(result_, std::nullopt);
  }
  void OnHeadersReceived(const std::string&, const lumom::IPEndPointRecord&,
                         const std::optional<lumom::SSLInfoRecord>&,
                         OnHeadersReceivedCallback callback) override {
    ++asked;
    // The fixed result applies to request headers only; received headers are accepted whatever
    // result_ is.
    std::move(callback).Run(net::OK, std::nullopt, std::nullopt);
  }
  int asked = 0;

 private:
  const int32_t result_;
};

// Reads one bucket, and 0 when the sample was never recorded. The tests take a count before acting
// and compare the difference, because earlier tests in the process may have recorded samples too.
int64_t Count(const std::string& histogram, int64_t sample) {
  const std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(histogram);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

// Sums all buckets, for checks that care how often something was recorded and not with which
// value.
int64_t Total(const std::string& histogram) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(histogram))
    total += count;
  return total;
}

// Fixture that stands in for both callers of the manager. FetchBundle creates a factory and starts
// the real fetch with the wrapped client, while LoadSubresource hands requests straight to the
// manager. The manager_ here belongs to the fixture and is not the one inside context_, which the
// derived fixture uses.
class WebBundleManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("WebBundleManagerTest");
    // A failed assertion ends SetUp and skips the test body, but TearDown still runs, so it has to
    // cope with members that were never filled.
    ASSERT_TRUE(server_.ok());
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    // With no cache, a bundle that several fetches ask for comes from the server each time.
    builder.BuilderDisableHttpCache();
    // A direct connection keeps proxy settings of the machine away from the loopback requests.
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    request_context_ = builder.BuildRequestContext();
    lumo::ScopedHandle ours;
    // The far end is kept in context_pipe_: the derived fixture turns it into a remote, and the
    // direct tests merely hold it open.
    ASSERT_EQ(lumo::CreateMessagePipe(ours, context_pipe_), LUMO_RESULT_OK);
    context_ = std::make_unique<NetworkContext>(
        std::move(ours), request_context_.get(), std::vector<std::string>());
    owner_ = std::make_unique<test::CountingURLLoaderOwner>(context_.get());
    lumom::URLLoaderFactoryParams params;
    params.process_id = lumom::BrowserProcessMarker{};
    params.is_trusted = true;
    factory_ = std::make_unique<URLLoaderFactory>(
        context_.get(), std::move(params), SchedulerClientRef(), owner_.get());
    // The high half first, then the low half. Tests that build a BundleKey by hand repeat these
    // two numbers, so they must change together.
    token_ = {0x1234, 0x5678};
  }

  void TearDown() override {
    // The manager goes first, while the clients are still there to receive the ERR_FAILED it sends
    // to parked loads.
    manager_.reset();
    clients_.clear();
    // The loaders read their factory's parameters: they go first.
    owner_.reset();
    factory_.reset();
    context_.reset();
    // The predicate never holds, so this runs a fixed 20 rounds, about 100 ms, and lets tasks left
    // by the objects above finish before the request context they used goes away.
    Pump([] { return false; }, 20);
    request_context_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    // Clears the global pool so that the next test's SetUp can start its own.
    base::ThreadPool::SetInstance(nullptr);
  }

  // Runs this thread and the thread pool until `done` holds, at most about
  // 20 s.
  template <typename Done>
  bool Pump(Done done, int rounds = 4000) {
    // The predicate is tested before the first round, so a condition that already holds costs no
    // wait. The default 4000 rounds of 5 ms give the 20 s; 2 rounds are a short pause of about 10
    // ms.
    for (int i = 0; i < rounds && !done(); ++i) {
      // Flushed before the loop runs, so replies posted by pool tasks are delivered in the same
      // round.
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    // Asked once more after the last round. Callers that pass a predicate that is never true
    // therefore get false and use the call only as a pause.
    return done();
  }

  BundleTokenParams Params(const std::string& bundle_url) {
    BundleTokenParams params;
    params.bundle_url.url = bundle_url;
    params.token = token_;
    // A new handle for each call, since CreateBundleFactory takes it out of the parameters it is
    // given.
    params.web_bundle_handle = bundle_owner_.NewRemote();
    params.render_process_id = kProcess;
    return params;
  }

  // The CORS factory's part: the bundle's factory, then the fetch with the
  // client it wraps. Returns the bundle fetch's own client.
  TestClient* FetchBundle(const std::string& path,
                          std::optional<std::string> token_url = std::nullopt) {
    const std::string url = server_.Url(path);
    // Normally the token names the URL that is fetched. A test passes token_url to make the two
    // differ.
    BundleTokenParams params = Params(token_url.value_or(url));
    // The key must not have a factory yet: the manager would answer with a dead handle, and the
    // lines below use it unchecked. Tests that fetch a second bundle set another token_ first.
    bundle_factory_ = manager_->CreateBundleFactory(
        url::CanonicalURL(url), params, kProcess, lumom::EmbedderPolicyRecord{},
        nullptr);
    TestClient* client = NewClient();
    lumo::ScopedHandle client_theirs = Bind(client);
    lumo::PendingRemoteHandle wrapped = bundle_factory_->WrapBundleFetchClient(
        lumo::PendingRemoteHandle(std::move(client_theirs), 0));
    // An invalid client means the factory refused the bundle, so no fetch may start. The caller's
    // client is still returned, as it is told of the refusal through its own pipe.
    if (!wrapped.is_valid()) return client;
    lumo::ScopedHandle loader_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(client->loader_pipe, loader_theirs),
             LUMO_RESULT_OK);
    // The request carries no token parameters, because the manager has already been given them
    // above.
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.destination = 19;
    // The number 1 is the request id and 0 the options. The network now talks to the wrapped
    // client, which passes the response on and keeps the body for the bundle.
    factory_->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 1, 0, request,
        std::move(wrapped), lumom::TrafficAnnotation{});
    return client;
  }

  // A subresource request with the bundle's token, in mode cors (no
  // resource-policy check, no response blocking).
  lumom::URLRequestRecord SubresourceRequest(const std::string& url,
                                             const std::string& bundle_path) {
    lumom::URLRequestRecord request;
    request.url.url = url;
    request.mode = 2;
    // No owner handle is set here: a subresource is tied to its bundle by process and token alone.
    BundleTokenParams params;
    params.bundle_url.url = server_.Url(bundle_path);
    params.token = token_;
    params.render_process_id = kProcess;
    request.web_bundle_params = std::move(params);
    return request;
  }

  // The URL loader factory's part: a subresource request with the token.
  TestClient* LoadSubresource(const std::string& url,
                              const std::string& bundle_path,
                              bool trusted = false,
                              lumo::PendingRemoteHandle header_client = {}) {
    lumom::URLRequestRecord request = SubresourceRequest(url, bundle_path);
    // Empty trusted parameters are enough, as their presence is what marks the request as trusted.
    if (trusted) request.trusted_params = lumom::TrustedParams{};
    return StartSubresourceLoad(request, std::move(header_client));
  }

  // Takes a finished request, so a test can change its mode or initiator first. The load may be
  // parked, so the returned client can stay silent until a bundle is fetched.
  TestClient* StartSubresourceLoad(const lumom::URLRequestRecord& request,
                                   lumo::PendingRemoteHandle header_client = {}) {
    TestClient* client = NewClient();
    lumo::ScopedHandle client_theirs = Bind(client);
    lumo::ScopedHandle loader_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(client->loader_pipe, loader_theirs),
             LUMO_RESULT_OK);
    manager_->StartSubresourceLoad(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), request,
        lumo::PendingRemoteHandle(std::move(client_theirs), 0), kProcess,
        std::move(header_client));
    return client;
  }

  TestClient* NewClient() {
    // Each client has its own allocation, so the returned pointers stay valid while the vector
    // grows, until TearDown clears it.
    clients_.push_back(std::make_unique<TestClient>());
    return clients_.back().get();
  }
  lumo::ScopedHandle Bind(TestClient* client) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // The receiver runs on the test's own sequence. Callbacks therefore arrive only while Pump
    // runs, and the test can read the client's fields without locks.
    client->receiver = std::make_unique<lumom::URLLoaderClientReceiver>(
        client, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return theirs;
  }

  bool HasError(const std::string& text) const {
    for (const auto& [kind, message] : bundle_owner_.errors) {
      // Compares the full text and ignores the kind, and finds the message wherever it stands in
      // the list.
      if (message == text) return true;
    }
    return false;
  }

  // Declared first and so destroyed last: pipes held by later members are bound to this thread's
  // task runner.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  BundleServer server_;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  lumo::ScopedHandle context_pipe_;
  std::unique_ptr<NetworkContext> context_;
  std::unique_ptr<test::CountingURLLoaderOwner> owner_;
  std::unique_ptr<URLLoaderFactory> factory_;
  std::unique_ptr<WebBundleManager> manager_ =
      std::make_unique<WebBundleManager>();
  // Shared by all handles of a test. A test that fetches more than one bundle clears the errors in
  // between.
  BundleOwner bundle_owner_;
  lumom::TokenRecord token_;
  // Set by FetchBundle to the latest factory. It is weak, so it goes dead when the manager removes
  // that factory.
  base::WeakHandle<WebBundleURLLoaderFactory> bundle_factory_;
  std::vector<std::unique_ptr<TestClient>> clients_;
};

TEST_F(WebBundleManagerTest, SubresourcesAreAnsweredFromTheBundle) {
  // Baselines, taken before any load, since the checks at the end look at differences.
  const int64_t successes =
      Count("SubresourceWebBundles.LoadResult",
            static_cast<int32_t>(WebBundleLoadResult::kSuccess));
  const int64_t resource_counts = Total("SubresourceWebBundles.ResourceCount");
  const int64_t received_sizes = Total("SubresourceWebBundles.ReceivedSize");
  const int64_t fetch_errors = Total("SubresourceWebBundles.BundleFetchErrorCode");
  // One request arrives before its bundle and waits in the manager.
  TestClient* early = LoadSubresource("https://bundle.test/script.js", "/served.wbn");
  // A short pause that gives the parked load a chance to go wrong; it must still have no status
  // afterwards.
  Pump([] { return false; }, 2);
  EXPECT_FALSE(early->status);
  TestClient* fetch = FetchBundle("/served.wbn");
  TestClient* later = LoadSubresource("https://bundle.test/style.css", "/served.wbn");
  // The early load passes from the manager's list to the factory, the later one goes to the
  // factory directly, and both are answered from one fetch.
  ASSERT_TRUE(Pump([&] { return early->done() && later->done() && fetch->done(); }));

  EXPECT_EQ(early->error(), net::OK);
  EXPECT_EQ(early->body, "console.log(\"from the bundle\");");
  std::shared_ptr<net::HttpResponseHeaders> headers = early->Headers();
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->response_code(), 200);
  // The bundle said "sniff"; every served response says nosniff.
  EXPECT_EQ(headers->JoinedValue("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(early->head->mime_type, "text/javascript");
  EXPECT_TRUE(early->head->is_web_bundle_inner_response);  // an inner response of a bundle
  // The reported size is that of the inner body, 31 bytes for this script, and not the size of the
  // bundle that carried it.
  EXPECT_EQ(early->status->raw_body_bytes,
            static_cast<int64_t>(early->body.size()));
  EXPECT_EQ(later->error(), net::OK);
  EXPECT_EQ(later->body, "p { color: red }");
  EXPECT_EQ(later->Headers()->JoinedValue("X-Content-Type-Options"), "nosniff");

  // The fetch's own client saw the response with an empty body.
  EXPECT_EQ(fetch->error(), net::OK);
  // A valid pipe with nothing in it: the page sees a normal response, while the bundle's bytes
  // went to the factory.
  EXPECT_TRUE(fetch->body_valid);
  EXPECT_EQ(fetch->body, "");
  // The owner is told through a pipe of its own, so its message may come after the clients are
  // done and is awaited separately.
  ASSERT_TRUE(Pump([&] { return !bundle_owner_.loaded.empty(); }));
  EXPECT_EQ(bundle_owner_.loaded, std::vector<bool>{true});
  // One bundle gives one result: two subresources were served, yet the count rises by 1.
  EXPECT_EQ(Count("SubresourceWebBundles.LoadResult",
                  static_cast<int32_t>(WebBundleLoadResult::kSuccess)),
            successes + 1);
  // The metadata's entries and the body's size are counted once each; a
  // fetch that succeeded counts no error.
  EXPECT_EQ(Total("SubresourceWebBundles.ResourceCount"), resource_counts + 1);
  EXPECT_EQ(Total("SubresourceWebBundles.ReceivedSize"), received_sizes + 1);
  EXPECT_EQ(Total("SubresourceWebBundles.BundleFetchErrorCode"), fetch_errors);
  // The factory was created for kProcess, so its bytes are held against that process as long as
  // the bundle is kept.
  EXPECT_GT(manager_->MemoryUsage(kProcess), 0u);
  // CreateBundleFactory took the whole parked list, so nothing may remain under the key.
  EXPECT_FALSE(manager_->HasPendingLoaders(BundleKey{kProcess, {0x1234, 0x5678}}));
}

// A caller that gives a client but no loader pipe still gets its answer
// from the bundle: there is only nobody to follow or reprioritise it.
TEST_F(WebBundleManagerTest, ALoadWithoutALoaderPipeIsStillAnswered) {
  TestClient* fetch = FetchBundle("/served.wbn");
  TestClient* client = NewClient();
  lumo::ScopedHandle client_theirs = Bind(client);
  // The receiver is left empty, so the loader starts without a pipe that could carry calls to it.
  // The client's pipe alone must be enough for the answer.
  manager_->StartSubresourceLoad(
      lumo::PendingReceiverHandle(),
      SubresourceRequest("https://bundle.test/script.js", "/served.wbn"),
      lumo::PendingRemoteHandle(std::move(client_theirs), 0), kProcess, {});
  // 400 rounds limit the wait to about 2 s, so a load that is never answered fails quickly.
  ASSERT_TRUE(Pump([&] { return client->done() && fetch->done(); }, 400));
  EXPECT_EQ(client->error(), net::OK);
  EXPECT_EQ(client->body, "console.log(\"from the bundle\");");
}

TEST_F(WebBundleManagerTest, PerResourceFailuresLeaveTheBundleServing) {
  TestClient* fetch = FetchBundle("/served.wbn");
  // These loads are started without waiting for the bundle, so they have to be answered once its
  // contents are known.
  TestClient* missing = LoadSubresource("https://bundle.test/none", "/served.wbn");
  TestClient* not_modified =
      LoadSubresource("https://bundle.test/not-modified", "/served.wbn");
  TestClient* auction = LoadSubresource("https://bundle.test/auction-only", "/served.wbn");
  // The same URL as the load before it. Only the trusted parameters differ, so the two results
  // show what trust decides.
  TestClient* trusted_auction = LoadSubresource(
      "https://bundle.test/auction-only", "/served.wbn", /*trusted=*/true);
  TestClient* first_decides =
      LoadSubresource("https://bundle.test/first-header-decides", "/served.wbn");
  ASSERT_TRUE(Pump([&] {
    return fetch->done() && missing->done() && not_modified->done() &&
           auction->done() && trusted_auction->done() && first_decides->done();
  }));
  // An entry that is not in the bundle fails its own load and tells the owner which URL was
  // missing.
  EXPECT_EQ(missing->error(), net::ERR_INVALID_WEB_BUNDLE);
  EXPECT_TRUE(HasError("https://bundle.test/none is not found in the WebBundle."));
  EXPECT_EQ(not_modified->error(), net::ERR_INVALID_WEB_BUNDLE);
  EXPECT_TRUE(HasError("Invalid response code 304"));
  EXPECT_EQ(auction->error(), net::ERR_BLOCKED_BY_RESPONSE);
  // The error code alone tells of the block; no reason is attached to the status.
  EXPECT_FALSE(auction->status->blocking_reason);
  EXPECT_EQ(trusted_auction->error(), net::OK);
  EXPECT_EQ(trusted_auction->body, "for auctions");
  EXPECT_EQ(first_decides->error(), net::OK);

  // Still serving, and the load result stays the one Success.
  TestClient* after = LoadSubresource("https://bundle.test/style.css", "/served.wbn");
  ASSERT_TRUE(Pump([&] { return after->done(); }));
  EXPECT_EQ(after->error(), net::OK);
  // Still a single entry: failures of single resources are reported as errors and do not change
  // the verdict on the bundle.
  EXPECT_EQ(bundle_owner_.loaded, std::vector<bool>{true});
  EXPECT_EQ(bundle_factory_->load_result(), WebBundleLoadResult::kSuccess);
}

// Inner responses of a bundle meet opaque response blocking as responses
// from the network do: a cross-origin "no-cors" page gets a JSON document's
// head without its headers and an empty body; a script, or the same JSON
// for its own origin, arrives whole.
TEST_F(WebBundleManagerTest, CrossOriginNoCorsInnerResponsesMeetResponseBlocking) {
  TestClient* fetch = FetchBundle("/served.wbn");
  // Builds a no-cors request (mode 1) with an https initiator on port 443, so the host name alone
  // decides whether page and resource share an origin.
  auto no_cors = [&](const std::string& url, const std::string& initiator) {
    lumom::URLRequestRecord request = SubresourceRequest(url, "/served.wbn");
    request.mode = 1;
    request.request_initiator = lumom::OriginRecord{"https", initiator, 443, std::nullopt};
    return StartSubresourceLoad(request);
  };
  // Three loads separate the causes: the same JSON from a foreign and from its own origin, and a
  // script from the foreign one.
  TestClient* blocked = no_cors("https://bundle.test/secret.json", "page.test");
  TestClient* own_origin =
      no_cors("https://bundle.test/secret.json", "bundle.test");
  TestClient* script = no_cors("https://bundle.test/script.js", "page.test");
  ASSERT_TRUE(Pump([&] {
    return fetch->done() && blocked->done() && own_origin->done() &&
           script->done();
  }));

  // A blocked response is no network error. The page sees a success with nothing in it, and no
  // reason that would give the block away.
  EXPECT_EQ(blocked->error(), net::OK);
  EXPECT_FALSE(blocked->status->blocking_reason);
  EXPECT_EQ(blocked->body, "");
  ASSERT_TRUE(blocked->head);
  EXPECT_EQ(blocked->head->content_length, 0);
  std::shared_ptr<net::HttpResponseHeaders> headers = blocked->Headers();
  ASSERT_TRUE(headers);
  EXPECT_EQ(headers->response_code(), 200);
  // Reading from the start must fail at once, which proves that no header line is left. Should one
  // remain, its name is printed.
  size_t position = 0;
  std::string_view name, value;
  EXPECT_FALSE(headers->NextLine(&position, &name, &value)) << name;

  // The same entry is whole for its own origin, so the bundle still holds the body and only the
  // cross-origin view was emptied.
  EXPECT_EQ(own_origin->error(), net::OK);
  EXPECT_EQ(own_origin->body, "{\"secret\": 42}");
  EXPECT_EQ(script->error(), net::OK);
  EXPECT_EQ(script->body, "console.log(\"from the bundle\");");
}

TEST_F(WebBundleManagerTest, TheBundleResponseMustMeetTheServingRequirements) {
  // Each row is a path of the server script with the message the owner must get. The last two rows
  // form a pair: extra text after nosniff is refused, while another letter case is accepted.
  const struct {
    const char* path;
    const char* message;  // null: served
  } cases[] = {
      {"/missing.wbn", "Failed to fetch Web Bundle."},
      {"/text.wbn",
       "Web Bundle response must have \"application/webbundle\" content-type."},
      {"/sniffable.wbn",
       "Web Bundle response must have \"X-Content-Type-Options: nosniff\" "
       "header."},
      {"/nosniff-and-more.wbn",
       "Web Bundle response must have \"X-Content-Type-Options: nosniff\" "
       "header."},
      {"/mixed-case.wbn", nullptr},
  };
  uint64_t token = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each case needs a key of its own, because the factories of earlier cases stay registered and
    // would make the manager refuse a new one. The five rows use the tokens 2 to 6 in the high
    // half.
    token_ = {++token, 0};
    // The owner is shared by all rows, so the errors of the row before would otherwise be read as
    // this row's.
    bundle_owner_.errors.clear();
    // Started before the fetch, so it is parked in the manager first and meets the refusal inside
    // the factory.
    TestClient* waiting = LoadSubresource("https://bundle.test/style.css", c.path);
    TestClient* fetch = FetchBundle(c.path);
    ASSERT_TRUE(Pump([&] { return fetch->done() && waiting->done(); }));
    if (!c.message) {
      // The served row must also leave the owner without any error.
      EXPECT_EQ(waiting->error(), net::OK);
      EXPECT_TRUE(bundle_owner_.errors.empty());
      continue;
    }
    // The waiting load gets the general bundle error; the precise cause goes to the owner.
    EXPECT_EQ(waiting->error(), net::ERR_INVALID_WEB_BUNDLE);
    ASSERT_FALSE(bundle_owner_.errors.empty());
    // The first error is compared, kind and text together, as it names the requirement that was
    // not met.
    EXPECT_EQ(bundle_owner_.errors[0],
              std::make_pair(
                  static_cast<int32_t>(WebBundleErrorKind::kServingRequirementsUnmet),
                  std::string(c.message)));
    // The fetch's own client still gets the response, with an empty body.
    ASSERT_TRUE(fetch->head);
    EXPECT_EQ(fetch->body, "");
    // A refused bundle leaves its factory alive, so the result can still be read here.
    EXPECT_EQ(bundle_factory_->load_result(),
              WebBundleLoadResult::kServingRequirementsUnmet);
  }
  // Checks only that content lengths were recorded at all, not which ones.
  EXPECT_GT(base::GetHistogramSamplesForTesting("SubresourceWebBundles.ContentLength")
                .size(),
            0u);
}

TEST_F(WebBundleManagerTest, RedirectsOfTheBundleAreRefused) {
  // The fetch itself redirected.
  TestClient* fetch = FetchBundle("/redirect.wbn");
  // The server answers with a 302 to a path that does exist, so it is the redirect that fails the
  // bundle and not a missing file.
  ASSERT_TRUE(Pump([&] { return fetch->done(); }));
  EXPECT_EQ(fetch->error(), net::ERR_INVALID_WEB_BUNDLE);
  // The page's client hears of the failure but is never shown the redirect itself.
  EXPECT_FALSE(fetch->redirected);
  EXPECT_TRUE(HasError(kBundleRedirectedMessage));
  EXPECT_EQ(bundle_factory_->load_result(), WebBundleLoadResult::kBundleRedirected);

  // A bundle URL other than the token's: failed before the fetch starts.
  token_ = {9, 9};
  // The same message is expected again below, so the first one must go or it would satisfy the
  // check by itself.
  bundle_owner_.errors.clear();
  // The fetch URL is valid and the token names another one. The server has no such path, and it is
  // never asked for it.
  TestClient* refused = FetchBundle("/served.wbn", server_.Url("/elsewhere.wbn"));
  ASSERT_TRUE(Pump([&] { return refused->done(); }));
  EXPECT_EQ(refused->error(), net::ERR_INVALID_WEB_BUNDLE);
  // Without a head there was no response: the error came from the factory and not from the
  // network.
  EXPECT_FALSE(refused->head);
  EXPECT_TRUE(HasError(kBundleRedirectedMessage));
}

// A bundle fetch that ends with a network error counts that error, negated,
// and its waiting loaders fail.
TEST_F(WebBundleManagerTest, AFailedBundleFetchCountsItsError) {
  // The server announces 100000 bytes, sends one and closes the connection. The head is
  // acceptable, so the failure comes from the body's early end.
  TestClient* waiting = LoadSubresource("https://bundle.test/style.css", "/truncated.wbn");
  // Two baselines: the total shows that one error is counted, and the map shows under which code.
  // The code is not known until the fetch has failed.
  const int64_t errors = Total("SubresourceWebBundles.BundleFetchErrorCode");
  const std::map<int64_t, int64_t> before =
      base::GetHistogramSamplesForTesting("SubresourceWebBundles.BundleFetchErrorCode");
  TestClient* fetch = FetchBundle("/truncated.wbn");
  ASSERT_TRUE(Pump([&] { return fetch->done() && waiting->done(); }));
  // The exact code is left open. It must be a network error, and not the one that stands for an
  // invalid bundle.
  ASSERT_LT(fetch->error(), 0);
  EXPECT_NE(fetch->error(), net::ERR_INVALID_WEB_BUNDLE);
  // The two clients differ: the fetch reports its network error, while the waiting load is told
  // that the bundle is invalid.
  EXPECT_EQ(waiting->error(), net::ERR_INVALID_WEB_BUNDLE);
  EXPECT_EQ(Total("SubresourceWebBundles.BundleFetchErrorCode"), errors + 1);
  const auto it = before.find(-fetch->error());
  // Samples are positive, so an error of -n is looked up at n. A code that was never recorded
  // before counts as 0 and must now be 1.
  EXPECT_EQ(Count("SubresourceWebBundles.BundleFetchErrorCode", -fetch->error()),
            (it == before.end() ? 0 : it->second) + 1);
}

// A bundle refused for its response head whose fetch then ends with an error
// tells the owner both, but keeps its first load result.
TEST_F(WebBundleManagerTest, AFetchErrorAfterARefusalIsReportedToo) {
  // The server sends a 404 head and then breaks off the body, so the bundle meets two failures one
  // after the other.
  TestClient* fetch = FetchBundle("/missing-truncated.wbn");
  ASSERT_TRUE(Pump([&] { return fetch->done(); }));
  ASSERT_LT(fetch->error(), 0);
  // The order matters: first the refusal of the head, then the failed fetch.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {static_cast<int32_t>(WebBundleErrorKind::kServingRequirementsUnmet),
       "Failed to fetch Web Bundle."},
      {static_cast<int32_t>(WebBundleErrorKind::kBundleFetchFailed),
       "Failed to fetch the Web Bundle."},
  };
  (void)Pump([&] { return bundle_owner_.errors.size() >= 2; }, 400);
  // Comparing the whole list also rules out a third report or a repeated one.
  EXPECT_EQ(bundle_owner_.errors, expected);
  // Two errors, but one verdict: the owner is told only once that the bundle did not load.
  EXPECT_EQ(bundle_owner_.loaded, std::vector<bool>{false});
  EXPECT_EQ(bundle_factory_->load_result(),
            WebBundleLoadResult::kServingRequirementsUnmet);
}

TEST_F(WebBundleManagerTest, ABundleOverTheQuotaFailsItsWaitingLoaders) {
  TestClient* waiting = LoadSubresource("https://bundle.test/big", "/big.wbn");
  TestClient* fetch = FetchBundle("/big.wbn");
  // The bundle is refused for its size while it is being received, and this ends both the parked
  // load and the fetch.
  ASSERT_TRUE(Pump([&] { return waiting->done() && fetch->done(); }));
  EXPECT_EQ(waiting->error(), net::ERR_INVALID_WEB_BUNDLE);
  ASSERT_FALSE(bundle_owner_.errors.empty());
  EXPECT_EQ(bundle_owner_.errors[0].first,
            static_cast<int32_t>(WebBundleErrorKind::kMemoryQuotaExceeded));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check;
  // the text after "See " is left open.
  EXPECT_EQ(bundle_owner_.errors[0].second.rfind(
                "Memory quota exceeded. Currently, there is an upper limit on "
                "the total size of subresource web bundles in a process. See ",
                0),
            0u);
  EXPECT_EQ(bundle_factory_->load_result(),
            WebBundleLoadResult::kMemoryQuotaExceeded);
  // The data source went with the failure, and its bytes with it.
  EXPECT_EQ(manager_->MemoryUsage(kProcess), 0u);
  // The failed factory keeps its key. A new load therefore reaches it and fails at once, where an
  // unknown key would have parked it.
  TestClient* later = LoadSubresource("https://bundle.test/big", "/big.wbn");
  ASSERT_TRUE(Pump([&] { return later->done(); }));
  EXPECT_EQ(later->error(), net::ERR_INVALID_WEB_BUNDLE);
}

TEST_F(WebBundleManagerTest, TheOwnerDroppingItsHandleEndsTheFactory) {
  // The factory is made without a fetch, so that nothing but the owner's handle can end it.
  BundleTokenParams params = Params(server_.Url("/served.wbn"));
  base::WeakHandle<WebBundleURLLoaderFactory> factory =
      manager_->CreateBundleFactory(url::CanonicalURL(server_.Url("/served.wbn")),
                                    params, kProcess,
                                    lumom::EmbedderPolicyRecord{}, nullptr);
  ASSERT_TRUE(factory);
  // No body ever comes: the loader waits for the metadata.
  TestClient* waiting = LoadSubresource("https://bundle.test/style.css", "/served.wbn");
  // Gives the loader time to show that it waits and does not fail.
  Pump([] { return false; }, 2);
  EXPECT_FALSE(waiting->status);
  // A second factory for the key is refused.
  BundleTokenParams again = Params(server_.Url("/served.wbn"));
  // The second set of parameters has a handle of its own, so the refusal comes from the key
  // already being in use.
  EXPECT_FALSE(manager_->CreateBundleFactory(
      url::CanonicalURL(server_.Url("/served.wbn")), again, kProcess,
      lumom::EmbedderPolicyRecord{}, nullptr));
  // The refused factory left no trace, and the first one is still registered.
  EXPECT_EQ(manager_->factory_count(), 1u);
  bundle_owner_.DropAll();
  ASSERT_TRUE(Pump([&] { return waiting->done(); }));
  // A factory that goes away fails its loads with ERR_FAILED, unlike a broken bundle, which gives
  // ERR_INVALID_WEB_BUNDLE.
  EXPECT_EQ(waiting->error(), net::ERR_FAILED);
  // The manager forgets the factory before the posted task destroys it, so the count is already 0
  // when the load has been answered.
  EXPECT_EQ(manager_->factory_count(), 0u);
  EXPECT_FALSE(factory);
}

TEST_F(WebBundleManagerTest, PendingLoadersLeaveTheManagerWhenTheirClientGoes) {
  // No bundle is fetched in this test, so both loads stay in the manager's own list under this
  // key.
  const BundleKey key{kProcess, {0x1234, 0x5678}};
  TestClient* first = LoadSubresource("https://bundle.test/style.css", "/served.wbn");
  TestClient* second = LoadSubresource("https://bundle.test/script.js", "/served.wbn");
  EXPECT_TRUE(manager_->HasPendingLoaders(key));
  // Closing the loader's pipe plays a page that gives up on one of its two loads.
  first->loader_pipe.reset();
  // The pause returns false by design, and the added true lets the assertion accept that.
  ASSERT_TRUE(Pump([] { return false; }, 5) || true);
  // The second load still waits, so the list must stay although the first has left it.
  EXPECT_TRUE(manager_->HasPendingLoaders(key));
  second->loader_pipe.reset();
  // With the last loader gone the key itself has to go, since an empty list would still count as
  // pending.
  ASSERT_TRUE(Pump([&] { return !manager_->HasPendingLoaders(key); }));
  // A load that was given up gets no completion, even though its client's own pipe is still open.
  EXPECT_FALSE(first->status);
  EXPECT_FALSE(second->status);
}

TEST_F(WebBundleManagerTest, LoadsWaitingWhenTheManagerGoesFail) {
  TestClient* waiting = LoadSubresource("https://bundle.test/script.js", "/served.wbn");
  Pump([] { return false; }, 2);
  // Makes sure the load is parked in the manager, so that the manager's destructor and not a
  // factory has to answer it.
  ASSERT_TRUE(manager_->HasPendingLoaders(BundleKey{kProcess, {0x1234, 0x5678}}));
  manager_.reset();
  // The destructor only sends the answer; it reaches the client when the loop runs.
  ASSERT_TRUE(Pump([&] { return waiting->done(); }));
  // The load must be answered once, although both the destructor and the loader's own end could
  // touch it.
  EXPECT_EQ(waiting->completions, 1);
  EXPECT_EQ(waiting->error(), net::ERR_FAILED);
}

TEST_F(WebBundleManagerTest, LoadersAreCheckedBeforeTheyAreServed) {
  TestClient* fetch = FetchBundle("/served.wbn");
  // The bundle is ready before the loads start, so nothing but the checks themselves can hold them
  // back.
  ASSERT_TRUE(Pump([&] { return fetch->done(); }));
  // A request whose token names another bundle URL.
  TestClient* mismatch = LoadSubresource("https://bundle.test/style.css", "/big.wbn");
  // A header client that refuses the request's headers fails it with its
  // error; one that accepts is asked twice and the load is served.
  FixedHeaderClient refusing(net::ERR_ACCESS_DENIED), accepting(net::OK);
  // Holds the receivers to the end of the test. Declared after the two header clients, it is
  // destroyed before them.
  std::vector<std::unique_ptr<lumom::TrustedHeaderClientReceiver>> receivers;
  auto header_remote = [&](FixedHeaderClient* client) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receivers.push_back(std::make_unique<lumom::TrustedHeaderClientReceiver>(
        client, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  };
  TestClient* refused = LoadSubresource("https://bundle.test/style.css",
                                        "/served.wbn", false,
                                        header_remote(&refusing));
  TestClient* accepted = LoadSubresource("https://bundle.test/style.css",
                                         "/served.wbn", false,
                                         header_remote(&accepting));
  ASSERT_TRUE(Pump([&] {
    return mismatch->done() && refused->done() && accepted->done();
  }));
  // The key has no URL in it, so this load does reach the factory of served.wbn, which then
  // compares the bundle URLs and refuses it.
  EXPECT_EQ(mismatch->error(), net::ERR_INVALID_ARGUMENT);
  EXPECT_EQ(refused->error(), net::ERR_ACCESS_DENIED);
  // The refusal ends the load before there are response headers to ask about.
  EXPECT_EQ(refusing.asked, 1);
  EXPECT_EQ(accepted->error(), net::OK);
  EXPECT_EQ(accepted->body, "p { color: red }");
  EXPECT_EQ(accepting.asked, 2);
}

TEST_F(WebBundleManagerTest, ASecondBundleBodyIsIgnored) {
  const std::string url = server_.Url("/served.wbn");
  BundleTokenParams params = Params(url);
  // Here the test itself plays the network: it wraps a client and then sends responses to the
  // factory by hand.
  base::WeakHandle<WebBundleURLLoaderFactory> factory =
      manager_->CreateBundleFactory(url::CanonicalURL(url), params, kProcess,
                                    lumom::EmbedderPolicyRecord{}, nullptr);
  TestClient* wrapped_client = NewClient();
  lumo::PendingRemoteHandle wrapped = factory->WrapBundleFetchClient(
      lumo::PendingRemoteHandle(Bind(wrapped_client), 0));
  // The remote speaks to the factory's wrapper, as the network's loader would during a real fetch.
  lumom::URLLoaderClientRemote fetch(wrapped.PassPipe(),
                                     base::GetCurrentSequencedTaskRunner());
  lumom::URLResponseInfo head;
  // Header lines end with a zero byte and the list ends with one more, so the text holds zeros in
  // its middle.
  constexpr char kRaw[] = "HTTP/1.1 200 OK\0X-Content-Type-Options: nosniff\0\0";
  // The length is given because construction from a plain pointer would stop at the first zero.
  // Subtracting 1 drops the literal's own terminator and keeps both written zeros.
  const std::string raw(kRaw, sizeof(kRaw) - 1);
  head.headers = lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
  head.mime_type = "application/webbundle";
  // A fetch that answers twice: the second body has no quota to be charged
  // to and is dropped.
  std::vector<lumo::ScopedHandle> producers;
  for (int i = 0; i < 2; ++i) {
    const uint32_t options[4] = {16, 0, 1, 1024};
    // The writing end p stays with the test, and the reading end c goes out as the body of the
    // response.
    LumoHandle p = 0, c = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    producers.emplace_back(p);
    fetch->OnResponse(head, lumo::ScopedHandle(c), std::nullopt);
  }
  const std::string junk = "not a bundle";
  // WriteData takes the length by address, so it is set anew before the second write. Here it is
  // 12.
  uint32_t n = static_cast<uint32_t>(junk.size());
  // The second body gets data and ends first. If the factory read it, the bundle would fail now
  // and the checks below would notice.
  ASSERT_EQ(lumo::SystemThunks::WriteData(producers[1].get(), junk.data(), &n,
                                          nullptr),
            LUMO_RESULT_OK);
  // Closing the writing end is what marks the end of the body.
  producers[1].reset();
  TestClient* waiting = LoadSubresource("https://bundle.test/style.css", "/served.wbn");
  Pump([] { return false; }, 10);
  EXPECT_FALSE(waiting->status);
  EXPECT_FALSE(factory->has_failed());
  // Nothing is charged: the ignored body adds no bytes, and the first one is still empty.
  EXPECT_EQ(manager_->MemoryUsage(kProcess), 0u);
  // The first body goes on: a broken bundle fails the factory.
  n = static_cast<uint32_t>(junk.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(producers[0].get(), junk.data(), &n,
                                          nullptr),
            LUMO_RESULT_OK);
  producers[0].reset();
  ASSERT_TRUE(Pump([&] { return waiting->done(); }));
  EXPECT_EQ(waiting->error(), net::ERR_INVALID_WEB_BUNDLE);
  // This failure comes from parsing the first body, which shows that the second response did not
  // replace it.
  EXPECT_EQ(factory->load_result(), WebBundleLoadResult::kMetadataParseFailed);
}

// A header client that keeps its questions unanswered.
class SilentHeaderClient : public lumom::TrustedHeaderClient {
 public:
  void OnRequestHeaders(const lumom::HttpRequestHeadersRecord&,
                        OnRequestHeadersCallback callback) override {
    // Keeping the callback leaves the loader waiting in the middle of its checks, until the test
    // decides to answer.
    held.push_back(std::move(callback));
  }
  void OnHeadersReceived(const std::string&, const lumom::IPEndPointRecord&,
                         const std::optional<lumom::SSLInfoRecord>&,
                         OnHeadersReceivedCallback) override {}
  // Public, so the test can see that a question has arrived and can run the callback late.
  std::vector<OnRequestHeadersCallback> held;
};

TEST_F(WebBundleManagerTest, AFollowRedirectIsABadMessage) {
  TestClient* fetch = FetchBundle("/served.wbn");
  // With the bundle served, the header client is the only thing the load still waits for.
  ASSERT_TRUE(Pump([&] { return fetch->done(); }));
  SilentHeaderClient silent;
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  lumom::TrustedHeaderClientReceiver receiver(
      &silent, std::move(ours), base::GetCurrentSequencedTaskRunner());
  // The loader waits for its header client, and is asked to follow a
  // redirect it never reported: its pipe is closed, its client told nothing.
  TestClient* waiting = LoadSubresource(
      "https://bundle.test/style.css", "/served.wbn", false,
      lumo::PendingRemoteHandle(std::move(theirs), 0));
  // Waits until the question has arrived, which proves that the loader exists and has come to a
  // stop there.
  ASSERT_TRUE(Pump([&] { return silent.held.size() == 1; }));
  // Takes over the pipe the client held, so the test can send the loader calls and notice when its
  // far end closes.
  lumom::URLLoaderRemote loader(std::move(waiting->loader_pipe),
                                base::GetCurrentSequencedTaskRunner());
  bool closed = false;
  loader.client()->set_connection_error_handler(
      base::BindSingleUse([](bool* c) { *c = true; }, &closed));
  loader->FollowRedirect({}, {}, {}, std::nullopt);
  // The closed pipe is the whole answer: the loader treats the call as a protocol error and not as
  // a failed load.
  ASSERT_TRUE(Pump([&] { return closed; }));
  EXPECT_EQ(waiting->completions, 0);
  // The header client's late answer finds no loader.
  std::move(silent.held[0]).Run(net::OK, std::nullopt);
  Pump([] { return false; }, 5);
  // Asked again after some rounds, because a completion sent by mistake would need time to arrive.
  EXPECT_EQ(waiting->completions, 0);
}

// The factory's header client: each loader it is told of gets a header
// client that answers every question with `result`.
class AttachingHeaderClient : public lumom::TrustedURLLoaderHeaderClient {
 public:
  // The one result serves all loaders that are attached.
  explicit AttachingHeaderClient(int32_t result) : answers_(result) {}
  void AttachHeaderClient(int32_t request_id,
                          lumo::PendingReceiverHandle header_client) override {
    // The ids are recorded in order, so a test can tell exactly which loads were given a header
    // client.
    attached.push_back(request_id);
    receivers_.push_back(std::make_unique<lumom::TrustedHeaderClientReceiver>(
        &answers_, header_client.PassPipe(),
        base::GetCurrentSequencedTaskRunner()));
  }
  using lumom::TrustedURLLoaderHeaderClient::AttachHeaderClientForRequest;
  // Does nothing, so these tests rely on the call that takes a request id.
  void AttachHeaderClientForRequest(lumom::URLRequestRecord&,
                                    lumo::PendingReceiverHandle) override {}
  // Counts the questions of all attached loaders together, as they share one answering object.
  int asked() const { return answers_.asked; }
  std::vector<int32_t> attached;

 private:
  // Declared before the receivers that point to it, so they are destroyed first.
  FixedHeaderClient answers_;
  std::vector<std::unique_ptr<lumom::TrustedHeaderClientReceiver>> receivers_;
};

// Bundles through the factories of the network context, as a page's
// loads take them: the bundle fetch (destination 19) through the CORS
// factory, which lets the context's bundle manager wrap its client, and
// the subresources through the service factory, which hands them to it.
class WebBundleThroughTheContextTest : public WebBundleManagerTest {
 protected:
  void SetUp() override {
    WebBundleManagerTest::SetUp();
    // The pipe to the context may not exist when the base set-up failed, so it must not be used.
    if (HasFatalFailure()) return;
    // From here on the context is driven through its interface, and its own bundle manager is used
    // in place of the fixture's.
    context_remote_ = std::make_unique<lumom::NetworkContextRemote>(
        std::move(context_pipe_), base::GetCurrentSequencedTaskRunner());
  }
  void TearDown() override {
    // The remotes are closed before the base class takes down the context they talk to.
    factory_remote_.reset();
    context_remote_.reset();
    header_client_receiver_.reset();
    WebBundleManagerTest::TearDown();
  }

  // Opens the context's factory for the browser; with `header_client` it
  // is the factory's trusted header client.
  void OpenFactory(AttachingHeaderClient* header_client = nullptr) {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::URLLoaderFactoryParams params;
    // The browser's factory has process id 0, so bundles are keyed by the render_process_id of the
    // token and their bytes are charged to 0.
    params.process_id = lumom::BrowserProcessMarker{};
    if (header_client) {
      lumo::ScopedHandle client_ours, client_theirs;
      ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
                LUMO_RESULT_OK);
      header_client_receiver_ =
          std::make_unique<lumom::TrustedURLLoaderHeaderClientReceiver>(
              header_client, std::move(client_ours),
              base::GetCurrentSequencedTaskRunner());
      params.header_client =
          lumo::PendingRemoteHandle(std::move(client_theirs), 0);
    }
    (*context_remote_)
        ->OpenURLLoaderFactory(lumo::PendingReceiverHandle(std::move(theirs)),
                               std::move(params));
    // Ready for use at once: the tests send requests through it without waiting for the context to
    // bind the other end.
    factory_remote_ = std::make_unique<lumom::URLLoaderFactoryRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
  }

  // Sends a request as a page's loader would. The id matters to tests that watch the header
  // client, and the options carry flags such as UseHeaderClient.
  TestClient* Start(lumom::URLRequestRecord request, int32_t request_id = 1,
                    uint32_t options = 0) {
    TestClient* client = NewClient();
    lumo::ScopedHandle client_theirs = Bind(client);
    lumo::ScopedHandle loader_theirs;
    CHECK_EQ(lumo::CreateMessagePipe(client->loader_pipe, loader_theirs),
             LUMO_RESULT_OK);
    (*factory_remote_)
        ->CreateLoaderAndStart(
            lumo::PendingReceiverHandle(std::move(loader_theirs)), request_id,
            options, request,
            lumo::PendingRemoteHandle(std::move(client_theirs), 0),
            lumom::TrafficAnnotation{3556498});
    return client;
  }

  // The bundle's own fetch, with its token and the owner's handle.
  TestClient* FetchBundleThroughContext(const std::string& path,
                                        bool with_token = true) {
    // Unlike FetchBundle in the base class, this does not touch a manager: the factory behind the
    // remote has to find the context's manager from the destination and the token.
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    request.destination = kWebBundleDestination;
    // Adds the token together with a new owner handle. Without it the request has the destination
    // of a bundle but names none.
    if (with_token) request.web_bundle_params = Params(server_.Url(path));
    return Start(std::move(request));
  }

  TestClient* LoadSubresourceThroughContext(
      const std::string& url, int32_t request_id = 2, uint32_t options = 0,
      const std::string& bundle_path = "/served.wbn") {
    // The destination is left unset, so the token parameters alone mark this as a subresource of a
    // bundle.
    lumom::URLRequestRecord request;
    request.url.url = url;
    BundleTokenParams params;
    params.bundle_url.url = server_.Url(bundle_path);
    params.token = token_;
    params.render_process_id = kProcess;
    request.web_bundle_params = std::move(params);
    return Start(std::move(request), request_id, options);
  }

  std::unique_ptr<lumom::NetworkContextRemote> context_remote_;
  std::unique_ptr<lumom::URLLoaderFactoryRemote> factory_remote_;
  std::unique_ptr<lumom::TrustedURLLoaderHeaderClientReceiver>
      header_client_receiver_;
};

TEST_F(WebBundleThroughTheContextTest, SubresourcesAreServedFromTheBundle) {
  OpenFactory();
  // One subresource arrives before its bundle and waits for it.
  TestClient* early =
      LoadSubresourceThroughContext("https://bundle.test/script.js");
  Pump([] { return false; }, 4);
  EXPECT_FALSE(early->status);
  // The request came from the browser's factory, yet the key holds 7, taken from the token's
  // render_process_id.
  EXPECT_TRUE(context_->web_bundle_manager()->HasPendingLoaders(
      BundleKey{kProcess, {0x1234, 0x5678}}));
  TestClient* fetch = FetchBundleThroughContext("/served.wbn");
  // The bundle has to be complete before the next two loads, so they meet a ready factory and not
  // the waiting list.
  ASSERT_TRUE(Pump([&] { return early->done() && fetch->done(); }));
  TestClient* later =
      LoadSubresourceThroughContext("https://bundle.test/style.css");
  TestClient* missing =
      LoadSubresourceThroughContext("https://bundle.test/none");
  ASSERT_TRUE(Pump([&] { return later->done() && missing->done(); }));

  EXPECT_EQ(early->error(), net::OK);
  EXPECT_EQ(early->body, "console.log(\"from the bundle\");");
  ASSERT_TRUE(early->Headers());
  EXPECT_EQ(early->Headers()->JoinedValue("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(later->error(), net::OK);
  EXPECT_EQ(later->body, "p { color: red }");
  EXPECT_EQ(missing->error(), net::ERR_INVALID_WEB_BUNDLE);
  // The bundle fetch's own client saw a response with an empty body.
  EXPECT_EQ(fetch->error(), net::OK);
  EXPECT_TRUE(fetch->body_valid);
  EXPECT_EQ(fetch->body, "");
  ASSERT_TRUE(Pump([&] { return !bundle_owner_.loaded.empty(); }));
  EXPECT_EQ(bundle_owner_.loaded, std::vector<bool>{true});
  // The factory stays after the fetch is done, because later loads are answered from it.
  EXPECT_EQ(context_->web_bundle_manager()->factory_count(), 1u);
  // The bytes are charged to the process of the factory that fetched them.
  EXPECT_GT(context_->web_bundle_manager()->MemoryUsage(0), 0u);
  // The key names process 7, but none of the bytes are charged there.
  EXPECT_EQ(context_->web_bundle_manager()->MemoryUsage(kProcess), 0u);

  // The owner dropping its handle ends the bundle's factory.
  bundle_owner_.DropAll();
  ASSERT_TRUE(Pump(
      [&] { return context_->web_bundle_manager()->factory_count() == 0; }));
  // The bytes return to the quota when the factory goes, so nothing is held for the browser any
  // more.
  EXPECT_EQ(context_->web_bundle_manager()->MemoryUsage(0), 0u);
}

TEST_F(WebBundleThroughTheContextTest, BundleFetchesThatCannotBeServedAreRefused) {
  OpenFactory();
  // Without token parameters there is no bundle to serve.
  TestClient* without_token =
      FetchBundleThroughContext("/served.wbn", /*with_token=*/false);
  // A second fetch of a bundle whose factory is live.
  TestClient* first = FetchBundleThroughContext("/served.wbn");
  // The first fetch must be finished, so that its factory is certainly registered when the second
  // one asks for the same key.
  ASSERT_TRUE(Pump([&] { return without_token->done() && first->done(); }));
  TestClient* second = FetchBundleThroughContext("/served.wbn");
  // A bundle the server does not have fails its fetch and the loads that
  // wait for it.
  token_ = {0x9999, 0x1};
  // Under the new token this load finds no factory and is parked until the fetch below creates
  // one.
  TestClient* waiting = LoadSubresourceThroughContext(
      "https://bundle.test/script.js", 2, 0, "/missing.wbn");
  TestClient* missing = FetchBundleThroughContext("/missing.wbn");
  ASSERT_TRUE(Pump(
      [&] { return second->done() && missing->done() && waiting->done(); }));

  // The same error as for the second fetch: in both cases the load is refused because no factory
  // can be had for it.
  EXPECT_EQ(without_token->error(), net::ERR_INVALID_ARGUMENT);
  EXPECT_EQ(first->error(), net::OK);
  // The manager answered a dead handle for the key in use, and the CORS factory then refused to
  // start the load.
  EXPECT_EQ(second->error(), net::ERR_INVALID_ARGUMENT);
  // The fetch's own client still gets the 404, with an empty body.
  ASSERT_TRUE(missing->Headers());
  EXPECT_EQ(missing->Headers()->response_code(), 404);
  EXPECT_EQ(missing->body, "");
  EXPECT_EQ(waiting->error(), net::ERR_INVALID_WEB_BUNDLE);
  EXPECT_TRUE(HasError("Failed to fetch Web Bundle."));
  // Refused, failed and served loads must all have left the context, or one of them was not
  // cleaned up.
  EXPECT_EQ(context_->live_loader_count_for_testing(), 0u);
}

TEST_F(WebBundleThroughTheContextTest, TheFactorysHeaderClientAnswersForLoaders) {
  // This client refuses, so a load that is attached to it is easy to tell from one that is not.
  AttachingHeaderClient header_client(net::ERR_ACCESS_DENIED);
  OpenFactory(&header_client);
  TestClient* fetch = FetchBundleThroughContext("/served.wbn");
  ASSERT_TRUE(Pump([&] { return fetch->done(); }));
  // Only a load that asks for the header client gets one.
  TestClient* asking = LoadSubresourceThroughContext(
      "https://bundle.test/style.css", 41, UseHeaderClient);
  // The same URL without the option, so the refusing client must not have a say in it.
  TestClient* plain =
      LoadSubresourceThroughContext("https://bundle.test/style.css", 42);
  ASSERT_TRUE(Pump([&] { return asking->done() && plain->done(); }));
  // Exactly one id: neither the bundle fetch with id 1 nor the plain load with id 42 was attached.
  EXPECT_EQ(header_client.attached, std::vector<int32_t>{41});
  // One question only, as the refusal ended the load at its request headers.
  EXPECT_EQ(header_client.asked(), 1);
  EXPECT_EQ(asking->error(), net::ERR_ACCESS_DENIED);
  EXPECT_EQ(plain->error(), net::OK);
  EXPECT_EQ(plain->body, "p { color: red }");
}

TEST(WebBundleManagerMemoryTest, EachProcessHoldsAtMostTenMebibytes) {
  WebBundleManager manager;
  // The first call leaves room for one byte, the second fills it to 10485760, and the third is
  // refused because nothing is left.
  EXPECT_TRUE(manager.AllocateProcessMemory(1, WebBundleManager::kMaxMemoryPerProcess - 1));
  EXPECT_TRUE(manager.AllocateProcessMemory(1, 1));  // exactly the maximum
  EXPECT_FALSE(manager.AllocateProcessMemory(1, 1));
  // The refused byte was not added.
  EXPECT_EQ(manager.MemoryUsage(1), WebBundleManager::kMaxMemoryPerProcess);
  EXPECT_TRUE(manager.AllocateProcessMemory(2, 1));  // another process
  // Process 2 peaks at 1 byte, so its sample falls at 1. The baseline is read before the release
  // that records it.
  const int64_t peaks = Count("SubresourceWebBundles.MaxMemoryUsagePerProcess",
                              1);
  manager.ReleaseProcessMemory(2, 1);
  EXPECT_EQ(manager.MemoryUsage(2), 0u);
  EXPECT_EQ(Count("SubresourceWebBundles.MaxMemoryUsagePerProcess", 1), peaks + 1);
  // After a full release the process starts again from zero, which the small request below
  // confirms.
  manager.ReleaseProcessMemory(1, WebBundleManager::kMaxMemoryPerProcess);
  EXPECT_TRUE(manager.AllocateProcessMemory(1, 5));
}

TEST(WebBundleManagerMemoryTest, BrowserRequestsAreKeyedByTheOwnersProcess) {
  BundleTokenParams params;
  params.token = {1, 2};
  params.render_process_id = 42;
  // A request from process 0 takes the owner's 42, while one from process 9 keeps its own id and
  // ignores the 42.
  EXPECT_EQ(BundleKey::For(params, 0), (BundleKey{42, {1, 2}}));
  EXPECT_EQ(BundleKey::For(params, 9), (BundleKey{9, {1, 2}}));
  // Keys order by process, then the token's halves, unsigned.
  EXPECT_TRUE((BundleKey{1, {~0ull, 0}}) < (BundleKey{2, {0, 0}}));
  // The high half decides before the low one: 1 is less than 2, however large the low half beside
  // it is.
  EXPECT_TRUE((BundleKey{1, {1, ~0ull}}) < (BundleKey{1, {2, 0}}));
  // The reverse must be false, as std::map needs a strict order.
  EXPECT_FALSE((BundleKey{1, {2, 0}}) < (BundleKey{1, {1, ~0ull}}));
}

TEST(WebBundleIndexUrlTest, OnlyHttpAndPackageUuidsAreServed) {
  const url::CanonicalURL bundle("https://bundle.test/b.wbn");
  // The refused identifiers are each wrong in one place: the last group has 11 digits in place of
  // 12, a plus sign stands for a hyphen, and G is not a hexadecimal digit. The ftp row shares the
  // bundle's host, so its scheme is what rules it out.
  const struct {
    const char* entry;
    bool allowed;
  } cases[] = {
      {"https://bundle.test/a.js", true},
      {"http://other.test/", true},
      {"uuid-in-package:0123ABCD-0000-0000-0000-000000000000", true},
      {"UUID-IN-PACKAGE:0123abcd-0000-0000-0000-000000000000", true},
      {"uuid-in-package:0123ABCD-0000-0000-0000-00000000000", false},
      {"uuid-in-package:0123ABCD+0000-0000-0000-000000000000", false},
      {"uuid-in-package:0123ABCG-0000-0000-0000-000000000000", false},
      {"data:text/plain,x", false},
      {"ftp://bundle.test/a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(IsAllowedIndexUrl(bundle, url::CanonicalURL(c.entry)), c.allowed);
  }
}

TEST(WebBundleHeaderTextTest, InnerResponsesGetAStatusLineAndTheirHeaders) {
  web_package::BundleResponse response;
  response.response_code = 200;
  response.response_headers = {{"content-type", "text/plain"}, {"x-a", "1"}};
  // A zero byte ends the status line and each header, and one more ends the list. In "\0x-a" the
  // escape is only the zero; the x begins the header's name.
  constexpr char kOk[] = "HTTP/1.1 200 OK\0content-type: text/plain\0x-a: 1\0\0";
  EXPECT_EQ(BuildHeaderText(response), std::string(kOk, sizeof(kOk) - 1));
  // 299 has no standard reason phrase, so a fixed text takes its place.
  response.response_code = 299;
  response.response_headers.clear();
  // Without headers the two zeros follow the status line directly: one ends the line, the other
  // the list.
  constexpr char kUnknown[] = "HTTP/1.1 299 Unknown Status Code\0\0";
  // The length is passed so that the zeros at the end take part in the comparison.
  EXPECT_EQ(BuildHeaderText(response), std::string(kUnknown, sizeof(kUnknown) - 1));
}

}  // namespace
}  // namespace network

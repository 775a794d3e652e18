// Request bodies sent for real: URL loaders over a built request context
// upload bytes, data-pipe, chunked and file bodies to a python3 server on
// 127.0.0.1 that answers with the length and SHA-256 of what it received.

#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/data_pipe_drainer.h"
#include "lumo/bindings/data_pipe_producer.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/http/http_response_headers.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/upload_test_support.h"
#include "services/network/loader/url_loader.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/loader/url_loader_context.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"

namespace network {
namespace {

// Reads each POST body (plain or chunked) whole and answers "length=N
// sha256=HEX chunked=0|1". "/redirect307" sends the body on to "/hash";
// "/truncate?path=P&size=N" cuts the file P to N bytes before it reads.
// The server ends itself after two minutes.
constexpr char kServerScript[] = R"PY(
import hashlib, os, socket, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse, parse_qs

threading.Timer(120, os._exit, [0]).start()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(data), True
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0"))), False
    def do_POST(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        if url.path == "/truncate":
            os.truncate(query["path"][0], int(query["size"][0]))
        body, chunked = self.read_body()
        if url.path == "/redirect307":
            self.send_response(307)
            self.send_header("Location", "/hash")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        answer = ("length=%d sha256=%s chunked=%d" % (
            len(body), hashlib.sha256(body).hexdigest(), chunked)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # Uploads that fail midway are part of the tests.

server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=3)
server.serve_forever()
)PY";

// What the server answers for `body`.
std::string Received(const std::string& body, bool chunked) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(body.data()), body.size(), digest);
  std::string hex;
  for (uint8_t byte : digest) {
    // Two hex digits and the terminating NUL that snprintf writes. The zero padding matters: byte
    // 10 has to give "0a", as Python's hexdigest does.
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  // Tests compare the whole answer as one string, so wording, spacing and order must match the
  // format in kServerScript. Four plain bytes give "length=4 sha256=... chunked=0".
  return "length=" + std::to_string(body.size()) + " sha256=" + hex +
         " chunked=" + (chunked ? "1" : "0");
}

// Repeatable test bytes that differ by seed. The i / 251 term keeps neighbouring 256-byte blocks
// from being equal: with seed 0, byte 0 is 0 but byte 256 is (7936 + 0 + 1) % 256 = 1. A block
// that is lost, doubled or swapped therefore changes the hash.
std::string Pattern(size_t size, int seed = 0) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) % 256);
  }
  return text;
}

// Runs kServerScript in a child process on a socket that the test opened. Declaration order
// counts: listener_ is built before the constructor body launches the child, and is destroyed
// after process_.
class PythonServer {
 public:
  PythonServer() {
    base::LaunchOptions options;
    // The script neither binds nor listens; it takes descriptor 3 as a socket that is already
    // listening. This remap supplies it. Because the parent owns the listener, the port is known
    // without asking the child.
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    process_ = base::LaunchProcess({ZV_PYTHON3, "-c", kServerScript}, options);
  }
  ~PythonServer() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
  }
  // Checked in SetUp, since a constructor cannot use ASSERT. A missing socket and a failed launch
  // both count as failure.
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  net::test::LoopbackListener listener_;
  base::Process process_;
};

// What a loader reaches of its factory: a real request context, and the
// fake client that opens upload files.
class TestLoaderContext : public URLLoaderContext {
 public:
  // Both pointers are borrowed and must outlive this object. A null client is allowed and makes
  // loads with file elements end in ERR_ACCESS_DENIED.
  TestLoaderContext(net::URLRequestContext* request_context,
                    lumom::NetworkContextClient* client)
      : request_context_(request_context), client_(client) {
    // The files client gets this id along with its opening requests, and
    // BytesDataPipeAndFileElementsArriveInOrder expects the 12 back from there.
    params_.process_id = lumom::ChildProcessIdRecord{12};
    params_.is_trusted = true;
  }
  bool IsolationRequired() const override { return false; }
  const cors::OriginAccessRules* GetOriginAccessList() const override {
    return nullptr;
  }
  const lumom::URLLoaderFactoryParams& GetFactoryParams() const override {
    return params_;
  }
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override {
    return nullptr;
  }
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override {
    return nullptr;
  }
  lumom::NetworkContextClient* GetNetworkContextClient() override {
    return client_;
  }
  lumom::TrustedURLLoaderHeaderClient* GetUrlLoaderHeaderClient() override {
    return nullptr;
  }
  net::URLRequestContext* GetUrlRequestContext() const override {
    return request_context_;
  }
  SchedulerClientRef GetSchedulerClient() const override { return nullptr; }
  ResponseBlockingState* GetResourceBlockingState() override {
    return &blocking_state_;
  }
  bool DataUseUpdatesEnabled() const override { return data_use_updates; }
  std::shared_ptr<DeviceBoundSessionObserverHolder>
  GetDeviceBoundSessionObserverHolder() override {
    return nullptr;
  }

  // Public so that a test can flip it between loads without building a new context;
  // DataUseUpdatesEnabled hands out the current value at each call.
  bool data_use_updates = false;

 private:
  net::URLRequestContext* const request_context_;
  lumom::NetworkContextClient* const client_;
  lumom::URLLoaderFactoryParams params_;
  ResponseBlockingState blocking_state_;
};

// A network observer that only records the data-use updates it hears.
class DataUseObserver : public lumom::URLLoaderNetworkServiceObserver {
 public:
  void ReportCertificateError(const lumom::URLRecord&, int32_t net_error, bool,
                              const lumom::SSLInfoRecord&,
                              ReportCertificateErrorCallback callback) override {
    // Hands the caller's own error back as the answer, so the observer turns no certificate error
    // into a success.
    std::move(callback).Run(net_error);
  }
  void RequestClientCertificate(const std::optional<lumom::TokenRecord>&,
                                const lumom::CertificateRequestRecord&,
                                lumo::PendingRemoteHandle) override {}
  void RequestAuthCredentials(const std::optional<lumom::TokenRecord>&, int32_t,
                              bool, const lumom::URLRecord&,
                              const lumom::AuthChallengeRecord&,
                              const std::optional<lumom::ResponseHeadersRecord>&,
                              lumo::PendingRemoteHandle) override {}
  void AskPrivateNetworkPermission(
      int32_t, int32_t, AskPrivateNetworkPermissionCallback callback) override {
    std::move(callback).Run(0);
  }
  void AskLocalNetworkPermission(
      AskLocalNetworkPermissionCallback callback) override {
    std::move(callback).Run(true);
  }
  void ReportUrlEvent(const lumom::URLRecord&, const std::string&, int32_t, bool,
                      const std::optional<lumom::CookiePartitionKeyRecord>&,
                      ReportUrlEventCallback) override {}
  void ReportTimedRecord(const lumom::TimedReportRecord&,
                         ReportTimedRecordCallback) override {}
  void ReportDataUse(int32_t traffic_id, const lumom::ByteCountRecord& received,
                     const lumom::ByteCountRecord& sent) override {
    // Copies the counts out of the records into plain integers, so a test can read them after the
    // call has returned.
    updates.push_back({traffic_id, received.count, sent.count});
  }
  void ReportSharedStorageWrites(const lumom::OriginRecord&,
                                 const lumom::StorageMethodList&,
                                 const std::optional<lumom::LockNameRecord>&,
                                 ReportSharedStorageWritesCallback) override {}
  void ReportEventRecordHeader(const lumom::EventHeaderRecord&,
                               const std::optional<lumom::OriginRecord>&) override {}
  void Clone(lumo::PendingReceiverHandle) override {}
  void ReportWebSocketAddressSpace(const lumom::URLRecord&, int32_t) override {}
  void ReportPrivateNetworkRequest(const lumom::URLRecord&, int32_t, int32_t,
                                   int32_t) override {}

  struct Update {
    int32_t traffic_id;
    int64_t received;
    int64_t sent;
  };
  std::vector<Update> updates;
};

// A client over a real pipe: records the calls, acknowledges progress and
// drains the body.
class TestClient : public lumom::URLLoaderClient,
                   public lumo::DataPipeDrainer::Client {
 public:
  void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
  void OnResponse(const lumom::URLResponseInfo& head,
                  lumo::ScopedHandle body_pipe,
                  const std::optional<std::vector<uint8_t>>&) override {
    calls.push_back("response");
    // The status code is not taken from a field of its own: the raw header block is parsed again,
    // as a reader of the response would do it.
    const auto& raw = head.headers->raw_headers;
    response_code =
        net::HttpResponseHeaders::Create(
            std::string_view(reinterpret_cast<const char*>(raw.data()),
                             raw.size()))
            ->response_code();
    // The drainer reads the body pipe and calls back into OnDataAvailable and OnDataComplete. Its
    // presence also tells MaybeQuit that a body is on its way and has to be waited for.
    drainer =
        std::make_unique<lumo::DataPipeDrainer>(this, std::move(body_pipe));
  }
  void OnRedirect(const lumom::RedirectDescriptor&,
                  const lumom::URLResponseInfo&) override {
    calls.push_back("redirect");
    // Runs after the call is recorded, so "redirect" stands before whatever the hook sets off.
    // With no hook set, this client does nothing to follow the redirect.
    if (on_redirect) on_redirect();
  }
  void OnUploadProgress(int64_t position, int64_t size,
                        OnUploadProgressCallback callback) override {
    calls.push_back("progress");
    progress.emplace_back(position, size);
    // Running the callback is the acknowledgement. A sender that waits for one, as
    // UploadProgressTracker does, would otherwise stop after its first report.
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t) override {}
  void OnComplete(const lumom::LoadCompletionStatus& completion) override {
    calls.push_back("complete");
    // The completion and the end of the body come by different pipes, so either can be the last to
    // arrive. That is why both handlers end in MaybeQuit.
    status = completion;
    MaybeQuit();
  }
  void OnDataAvailable(const void* data, size_t num_bytes) override {
    body.append(static_cast<const char*>(data), num_bytes);
  }
  void OnDataComplete() override {
    body_done = true;
    MaybeQuit();
  }
  void MaybeQuit() {
    // Needs a waiter, a completion and, if a response came, the end of its body. A load that
    // failed before its response has no drainer, so the completion alone is enough. Running the
    // closure uses it up, so a second call does nothing.
    if (quit && status && (!drainer || body_done)) std::move(quit).Run();
  }

  std::vector<std::string> calls;
  std::vector<std::pair<int64_t, int64_t>> progress;
  int response_code = 0;
  std::string body;
  bool body_done = false;
  // Empty until OnComplete; the waiting helpers take an empty value after the loop ends as a
  // timeout.
  std::optional<lumom::LoadCompletionStatus> status;
  // Cleared along with everything else when a test assigns a new TestClient, so it has to be set
  // after that assignment.
  std::function<void()> on_redirect;
  base::SingleUseClosure quit;
  std::unique_ptr<lumo::DataPipeDrainer> drainer;
};

// A string as the source of a data-pipe transfer.
class StringSource : public lumo::DataPipeProducer::DataSource {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t GetLength() const override { return bytes_.size(); }
  ReadResult Read(uint64_t offset, void* buffer,
                  uint64_t buffer_size) override {
    // Gives what fits or what is left, whichever is less: of 70,000 bytes, a 65,536-byte buffer at
    // offset 65,536 gets the last 4,464. The offset must not exceed the length, as the subtraction
    // is unsigned. At the very end the count is 0.
    const uint64_t count =
        std::min<uint64_t>(buffer_size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return {count, LUMO_RESULT_OK};
  }

 private:
  const std::string bytes_;
};

// The client side of a chunked body: writes its bytes into the pipe it
// gets and closes it, and tells the size at once or once the pipe is
// closed.
class ChunkedGetter : public lumom::ChunkedDataPipeGetter {
 public:
  // `status` and `size` are what the getter will claim, independent of `body`. A test can so tell
  // a size of 6,000 for 5,000 bytes, or an error status for a body that was sent whole.
  ChunkedGetter(std::string body, bool size_first, int32_t status,
                uint64_t size)
      : body_(std::move(body)),
        size_first_(size_first),
        status_(status),
        size_(size) {}
  // Makes a message pipe, serves one end on the current sequence and returns the other for a
  // request element. The receiver calls into this object through a raw pointer, so the getter has
  // to live until the load is over. A second call would replace the receiver of the first.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::ChunkedDataPipeGetterReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner());
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void QueryBodySize(QueryBodySizeCallback callback) override {
    // With size_first_ the reply goes out here. Otherwise the callback is parked, and the
    // completion of StartBodyTransfer's write runs it.
    if (size_first_) {
      std::move(callback).Run(status_, size_);
      return;
    }
    size_callback_ = std::move(callback);
  }
  void StartBodyTransfer(lumo::ScopedHandle pipe) override {
    ++transfers;
    producer_ = std::make_unique<lumo::DataPipeProducer>(std::move(pipe));
    // The source gets its own copy of the body, so body_ stays whole however far the write comes.
    // Writing goes on after this method returns, which is why the producer is a member.
    producer_->Write(std::make_unique<StringSource>(body_),
                     base::BindSingleUse(
                         [](ChunkedGetter* getter, LumoResult) {
                           // Closes the pipe.
                           getter->producer_.reset();
                           // Empty if the size was told at once. When it is set, the pipe has
                           // already been closed above, which gives the "early close, then its
                           // size" order that ChunkedBodiesEndAtTheToldSize asks for.
                           if (getter->size_callback_) {
                             std::move(getter->size_callback_)
                                 .Run(getter->status_, getter->size_);
                           }
                         },
                         this));
  }

  // Counts how often the body was asked for; the redirect test uses it to prove that a replay did
  // not come back to the getter.
  int transfers = 0;

 private:
  const std::string body_;
  const bool size_first_;
  const int32_t status_;
  const uint64_t size_;
  QueryBodySizeCallback size_callback_;
  std::unique_ptr<lumo::DataPipeProducer> producer_;
  std::unique_ptr<lumom::ChunkedDataPipeGetterReceiver> receiver_;
};

// A data-pipe element's getter that writes a fixed string each time.
class StringGetter : public lumom::DataPipeGetter {
 public:
  explicit StringGetter(std::string bytes) : bytes_(std::move(bytes)) {}
  // Each call adds a receiver instead of replacing one, so several remotes can use the same getter
  // at a time. They share the string and the count in `reads`, and the getter must outlive them.
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receivers_.push_back(std::make_unique<lumom::DataPipeGetterReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void Read(lumo::ScopedHandle pipe, ReadCallback callback) override {
    ++reads;
    // The status and the full length are answered before the first byte is written, so the reader
    // learns how much to expect without waiting for the transfer.
    std::move(callback).Run(0, bytes_.size());
    // The pipe closes once everything is written.
    producers_.push_back(
        std::make_unique<lumo::DataPipeProducer>(std::move(pipe)));
    producers_.back()->Write(
        std::make_unique<StringSource>(bytes_),
        base::BindSingleUse(
            [](StringGetter* getter, size_t index, LumoResult) {
              // Finds the producer by index, because producers_ can grow and move its elements
              // while a write is still running. Resetting the slot closes the pipe but leaves the
              // slot in place, so the indices held by other writes stay right.
              getter->producers_[index].reset();
            },
            this, producers_.size() - 1));
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    // Unlike Bind, the pipe was made by the caller; only the end to serve arrives here. Reads
    // through a clone also count in `reads`.
    receivers_.push_back(std::make_unique<lumom::DataPipeGetterReceiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner()));
  }
  int reads = 0;

 private:
  const std::string bytes_;
  std::vector<std::unique_ptr<lumo::DataPipeProducer>> producers_;
  std::vector<std::unique_ptr<lumom::DataPipeGetterReceiver>> receivers_;
};

// Joins the real pieces into one road: a request context, a loader, message pipes to client_, and
// the Python server at the far end. Start and Wait drive a loader that the fixture owns;
// StartThrough and WaitForClient drive one made by a NetworkContext's factory. A test that loads
// more than once has to replace client_ first, and also reset loader_done_ if it uses Wait.
class UploadRoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the files client and the tests build message pipes, and those need the
    // thunks in place.
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("UploadRoadTest");
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    net::RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    request_context_ = builder.BuildRequestContext();
    // Made before the loader context, which keeps the plain pointer that proxy() returns. The
    // context must not be used once this client has gone.
    files_client_ = std::make_unique<test::FakeNetworkContextClient>();
    loader_context_ = std::make_unique<TestLoaderContext>(
        request_context_.get(), files_client_->proxy());
  }
  void TearDown() override {
    // Takes things down from the user to the used: first the loader and its two pipe ends, then
    // the request context it ran over, and the thread pool last. The idle runs and the flush in
    // between let tasks already posted finish while what they use still exists.
    loader_.reset();
    loader_remote_.reset();
    client_receiver_.reset();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::Get()->FlushForTesting();
    // A second run, because work flushed on the pool can post replies back to this thread.
    base::RunLoop().RunUntilIdle();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  lumom::URLRequestRecord Post(const std::string& path) {
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    request.method = "POST";
    // The body is an optional in the record. It is filled in here so that tests can push elements
    // straight away; until they do, the list is empty.
    request.request_body.emplace();
    request.request_body->body_flag_2 = true;
    return request;
  }
  base::FilePath WriteFile(const std::string& name, const std::string& bytes) {
    const base::FilePath path = temp_dir_.GetPath().Append(name);
    // CHECK instead of ASSERT, as gtest's fatal assertions can only be used in functions that
    // return void.
    CHECK(base::WriteFile(path, bytes));
    return path;
  }
  static lumom::FileElement FileElement(const base::FilePath& path,
                                        uint64_t offset, uint64_t length) {
    // The modification time is left at its default, and files sent that way load without error
    // whatever their real time is. AChangedFileFailsTheUpload sets the field to have it compared.
    return lumom::FileElement{lumom::FilePathRecord{path.value()}, offset,
                              length, lumom::TimeRecord{}};
  }

  // Starts `request` on a loader of its own.
  void Start(lumom::URLRequestRecord request,
             lumom::TrafficAnnotation annotation = {}) {
    // Two pipes, one for each direction of calls: over the client pipe the loader calls client_,
    // over the loader pipe the test calls the loader, for instance FollowRedirect. "ours" stays in
    // the fixture, "theirs" goes to the loader.
    lumo::ScopedHandle client_ours, client_theirs, loader_ours, loader_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    client_receiver_ = std::make_unique<lumom::URLLoaderClientReceiver>(
        &client_, std::move(client_ours),
        base::GetCurrentSequencedTaskRunner());
    loader_remote_ = std::make_unique<lumom::URLLoaderRemote>(
        std::move(loader_ours), base::GetCurrentSequencedTaskRunner());
    // The second argument is run when the loader is finished. It notes the fact in loader_done_
    // and destroys the loader, so after a complete load loader_ is null and must not be used.
    loader_ = std::make_unique<URLLoader>(
        *loader_context_,
        base::BindSingleUse(
            [](UploadRoadTest* test, URLLoader*) {
              // As a factory does: the loader goes, and with it the
              // producer end of the body pipe.
              test->loader_done_ = true;
              test->loader_.reset();
            },
            this),
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 0, request,
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        base::WeakHandle<lumom::URLLoaderClient>(), annotation, 1, 0);
  }
  // Runs until the load completed and its body was read, or 30 s.
  void Wait() {
    base::RunLoop loop;
    // The closure is set before MaybeQuit is called. That call covers a load that was already
    // complete before the wait began, as no later event would then end the loop.
    client_.quit = loop.QuitClosure();
    client_.MaybeQuit();
    // The timeout only ends the loop; it reports nothing. The assertion on `status` below is what
    // turns it into a test failure.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
    // After a timeout the closure is still unused. Dropping it keeps a late completion from
    // reaching for a loop that is gone.
    client_.quit = base::SingleUseClosure();
    ASSERT_TRUE(client_.status) << "the load did not complete";
    // The client's completion alone is not enough: the loader must also have told its owner that
    // it is finished. This is why a second load in one test has to set loader_done_ back to false.
    EXPECT_TRUE(loader_done_);
  }
  // Loads `request` to its end; the completion's error code.
  int Load(lumom::URLRequestRecord request) {
    Start(std::move(request));
    Wait();
    // A fatal assertion in Wait leaves only Wait, so this line is reached after a timeout too. Net
    // errors are zero or negative, so 1 equals none of them and the caller's comparison fails.
    return client_.status ? client_.status->error_code : 1;
  }

  // A network context over the test's request context, with one factory
  // for the browser as the server's own is made (trusted, no opaque
  // response blocking).
  struct ContextRoad {
    // Uses CHECK throughout, because a constructor cannot return from a fatal gtest assertion. The
    // request context is borrowed and has to outlive the road.
    explicit ContextRoad(net::URLRequestContext* request_context) {
      lumo::ScopedHandle context_theirs, factory_theirs;
      CHECK_EQ(lumo::CreateMessagePipe(context_end, context_theirs),
               LUMO_RESULT_OK);
      context = std::make_unique<NetworkContext>(
          std::move(context_theirs), request_context,
          std::vector<std::string>());
      lumom::URLLoaderFactoryParams params;
      // Differs on purpose from the child process id 12 in TestLoaderContext: the test can tell by
      // it that the context's client was asked on behalf of this factory.
      params.process_id = lumom::BrowserProcessMarker{};
      params.orb_enabled = false;
      params.is_trusted = true;
      lumo::ScopedHandle factory_ours;
      CHECK_EQ(lumo::CreateMessagePipe(factory_ours, factory_theirs),
               LUMO_RESULT_OK);
      context->OpenURLLoaderFactory(
          lumo::PendingReceiverHandle(std::move(factory_theirs)),
          std::move(params));
      factory = std::make_unique<lumom::URLLoaderFactoryRemote>(
          std::move(factory_ours), base::GetCurrentSequencedTaskRunner());
    }
    // The test's end of the context's pipe, held open for the life of the road. Members are
    // destroyed in reverse order: the factory remote first, then the context, then this end.
    lumo::ScopedHandle context_end;
    std::unique_ptr<NetworkContext> context;
    std::unique_ptr<lumom::URLLoaderFactoryRemote> factory;
  };
  // Starts `request` through the road's factory, with `client_` as its
  // client.
  void StartThrough(ContextRoad& road, lumom::URLRequestRecord request) {
    // The same two pipes as in Start, but here the context creates and owns the loader. loader_
    // and loader_done_ are left untouched.
    lumo::ScopedHandle client_ours, client_theirs, loader_ours, loader_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    ASSERT_EQ(lumo::CreateMessagePipe(loader_ours, loader_theirs),
              LUMO_RESULT_OK);
    client_receiver_ = std::make_unique<lumom::URLLoaderClientReceiver>(
        &client_, std::move(client_ours),
        base::GetCurrentSequencedTaskRunner());
    // Kept as a bare handle since no test calls the loader on this road; holding it keeps the
    // test's end of the pipe open during the load.
    road_loader_ = std::move(loader_ours);
    (*road.factory)->CreateLoaderAndStart(
        lumo::PendingReceiverHandle(std::move(loader_theirs)), 1, 0, request,
        lumo::PendingRemoteHandle(std::move(client_theirs), 0),
        lumom::TrafficAnnotation{});
  }
  // Runs until `client_` has its completion and body, or 30 s.
  void WaitForClient() {
    // Works like Wait, without the check of loader_done_, which only the callback passed in Start
    // ever sets.
    base::RunLoop loop;
    client_.quit = loop.QuitClosure();
    client_.MaybeQuit();
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
    client_.quit = base::SingleUseClosure();
    ASSERT_TRUE(client_.status) << "the load did not complete";
  }
  // A fatal failure in here returns only from the helper. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE, so that they do not go on to read an empty client_.status.
  void LoadThrough(ContextRoad& road, lumom::URLRequestRecord request) {
    StartThrough(road, std::move(request));
    WaitForClient();
  }

  // Declared first, so it exists before the other members and goes after them. The receivers and
  // remotes below ask for the current thread's task runner, which this provides; the IO pump lets
  // the same thread watch sockets.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  PythonServer server_;
  base::ScopedTempDir temp_dir_;
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
  std::unique_ptr<test::FakeNetworkContextClient> files_client_;
  // Holds plain pointers to the two members above it, so it is declared after them and destroyed
  // before them.
  std::unique_ptr<TestLoaderContext> loader_context_;
  // Tests reset it by assignment, which leaves its address unchanged, so the pointer that a
  // receiver holds to it stays valid.
  TestClient client_;
  std::unique_ptr<lumom::URLLoaderClientReceiver> client_receiver_;
  std::unique_ptr<lumom::URLLoaderRemote> loader_remote_;
  std::unique_ptr<URLLoader> loader_;
  bool loader_done_ = false;
  // The loader pipe of a load through a context's factory.
  lumo::ScopedHandle road_loader_;
};

// Three kinds of element in one body. Their bytes come from different seeds, so a wrong order, or
// a file range that is off by one, changes the hash.
TEST_F(UploadRoadTest, BytesDataPipeAndFileElementsArriveInOrder) {
  const std::string file_bytes = Pattern(3000, 1);
  const base::FilePath path = WriteFile("part", file_bytes);
  StringGetter getter(Pattern(70000, 2));
  lumom::URLRequestRecord request = Post("/hash");
  request.request_body->elements.push_back(
      lumom::BytesElement{{'h', 'e', 'a', 'd'}});
  request.request_body->elements.push_back(
      lumom::DataPipeElement{getter.Bind()});
  // Offset 100 and length 2,000 select bytes 100 to 2,099 of the 3,000-byte file. The whole body
  // is 4 + 70,000 + 2,000 = 72,004 bytes, and as that total is known beforehand the request is not
  // chunked.
  request.request_body->elements.push_back(FileElement(path, 100, 2000));
  ASSERT_EQ(Load(std::move(request)), net::OK);
  EXPECT_EQ(client_.response_code, 200);
  EXPECT_EQ(client_.body,
            Received("head" + Pattern(70000, 2) + file_bytes.substr(100, 2000),
                     false));
  EXPECT_EQ(getter.reads, 1);
  // The requesting process asked for the file.
  EXPECT_EQ(files_client_->last.process_id,
            lumom::OriginatingProcessId(lumom::ChildProcessIdRecord{12}));
}

TEST_F(UploadRoadTest, OneHundredThirtyFilesOpenInThreeBatches) {
  std::string all;
  lumom::URLRequestRecord request = Post("/hash");
  for (int i = 0; i < 130; ++i) {
    // Every file holds its own number, so files that are opened in batches but sent out of turn
    // would be noticed in the hash.
    const std::string bytes = "file " + std::to_string(i) + ";";
    all += bytes;
    request.request_body->elements.push_back(
        FileElement(WriteFile(std::to_string(i), bytes), 0, bytes.size()));
  }
  ASSERT_EQ(Load(std::move(request)), net::OK);
  // 130 files at up to 64 a request make 64 + 64 + 2. The exact list also shows that the last
  // batch is not padded and that no empty one follows.
  EXPECT_EQ(files_client_->batch_sizes, (std::vector<size_t>{64, 64, 2}));
  EXPECT_EQ(client_.body, Received(all, false));
  // Once the load is over its files are closed.
  loader_.reset();
  base::RunLoop().RunUntilIdle();
  // Closing can be left to the pool. The count below is only meaningful once this thread and then
  // the pool have worked off what was posted.
  base::ThreadPool::Get()->FlushForTesting();
  EXPECT_EQ(test::OpenFilesUnder(temp_dir_.GetPath()), 0);
}

// The element asks for 10,000 bytes from offset 200 of a 1,000-byte file. The upload sends the 800
// that exist and succeeds with "length=800"; a range past the end is no error.
TEST_F(UploadRoadTest, AFileRangeIsCutToTheFile) {
  const std::string bytes = Pattern(1000, 3);
  lumom::URLRequestRecord request = Post("/hash");
  request.request_body->elements.push_back(
      FileElement(WriteFile("short", bytes), 200, 10000));
  ASSERT_EQ(Load(std::move(request)), net::OK);
  EXPECT_EQ(client_.body, Received(bytes.substr(200), false));
}

TEST_F(UploadRoadTest, AChangedFileFailsTheUpload) {
  // Its modification time is not the one the page saw.
  {
    const base::FilePath path = WriteFile("moved", "abc");
    base::FileStatus info;
    ASSERT_TRUE(base::GetFileInfo(path, &info));
    lumom::URLRequestRecord request = Post("/hash");
    lumom::FileElement element = FileElement(path, 0, 3);
    // Two seconds before the file's real time. The gap is far larger than any rounding of file
    // times, so the mismatch cannot vanish in a conversion.
    element.modification_time.microseconds =
        (info.last_modified - base::TimeDelta::FromSeconds(2)).ToMicroseconds();
    request.request_body->elements.push_back(element);
    EXPECT_EQ(Load(std::move(request)), net::ERR_UPLOAD_FILE_CHANGED);
    // Nothing but the completion: the mismatch is found before there is a response to tell of.
    EXPECT_EQ(client_.calls, (std::vector<std::string>{"complete"}));
  }
  // It is cut short after Init, while it is being sent: the server cuts it
  // before reading the body, far more than the connection can hold ahead.
  client_ = TestClient();
  // Still true from the first half. Left so, it would let Wait's check pass even if the second
  // loader never finished.
  loader_done_ = false;
  const base::FilePath path = temp_dir_.GetPath().Append("big");
  {
    // The inner scope closes the file before the upload opens it.
    base::File file(
        path, base::File::FLAG_CREATE_OR_TRUNCATE | base::File::FLAG_WRITE);
    ASSERT_TRUE(base::FileIsValid(file));
    // Sparse: no disk space is used.
    ASSERT_TRUE(file.SetLength(64 << 20));
  }
  lumom::URLRequestRecord request =
      Post("/truncate?path=" + path.value() + "&size=1000");
  // The element promises 64 << 20 = 67,108,864 bytes, and that length is fixed when the file is
  // opened. After the cut to 1,000 bytes the reads cannot deliver it, so the load has to fail
  // instead of sending a shorter body.
  request.request_body->elements.push_back(FileElement(path, 0, 64 << 20));
  EXPECT_EQ(Load(std::move(request)), net::ERR_UPLOAD_FILE_CHANGED);
  EXPECT_EQ(client_.calls, (std::vector<std::string>{"complete"}));
}

TEST_F(UploadRoadTest, FilesWithoutAContextClientAreRefused) {
  // Replaced before Load, since Start hands the loader a reference to whatever loader_context_
  // holds at that time. The request context stays the same; only the client is missing.
  loader_context_ =
      std::make_unique<TestLoaderContext>(request_context_.get(), nullptr);
  lumom::URLRequestRecord request = Post("/hash");
  request.request_body->elements.push_back(
      FileElement(WriteFile("f", "x"), 0, 1));
  EXPECT_EQ(Load(std::move(request)), net::ERR_ACCESS_DENIED);
  // files_client_ still exists but is no longer reachable from the loader. An empty list shows
  // that the refusal came without any opening being tried.
  EXPECT_TRUE(files_client_->batch_sizes.empty());
}

// Through the network context's own factory: the context's client opens
// the files; a context without a client refuses them.
TEST_F(UploadRoadTest, TheContextsFactoryOpensFilesThroughTheContextsClient) {
  const std::string bytes = Pattern(1500, 3);
  const base::FilePath path = WriteFile("through-context", bytes);
  for (bool with_client : {true, false}) {
    SCOPED_TRACE(with_client ? "with a client" : "without a client");
    // A new context in every round, so the client set in the first round cannot serve the second.
    ContextRoad road(request_context_.get());
    lumo::ScopedHandle client_ours, client_theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(client_ours, client_theirs),
              LUMO_RESULT_OK);
    test::FakeNetworkContextClient context_client(std::move(client_ours));
    // In the second round the far end of the pipe simply stays in the local handle until the round
    // ends, and the context never hears of a client.
    if (with_client) {
      road.context->SetClient(
          lumo::PendingRemoteHandle(std::move(client_theirs), 0));
    }
    client_ = TestClient();
    lumom::URLRequestRecord request = Post("/hash");
    request.request_body->elements.push_back(FileElement(path, 0, 1500));
    ASSERT_NO_FATAL_FAILURE(LoadThrough(road, std::move(request)));
    if (with_client) {
      EXPECT_EQ(client_.status->error_code, net::OK);
      EXPECT_EQ(client_.response_code, 200);
      EXPECT_EQ(client_.body, Received(bytes, false));
      EXPECT_EQ(context_client.batch_sizes, std::vector<size_t>{1});
      // The marker from ContextRoad's factory parameters, which shows that the id is passed on
      // from the factory the load came through.
      EXPECT_EQ(context_client.last.process_id,
                lumom::OriginatingProcessId(lumom::BrowserProcessMarker{}));
    } else {
      EXPECT_EQ(client_.status->error_code, net::ERR_ACCESS_DENIED);
      EXPECT_TRUE(context_client.batch_sizes.empty());
    }
    // The receiver goes before the idle run, so nothing more is delivered to client_. Remaining
    // tasks then run while the road and its client, both local to this round, are still alive.
    client_receiver_.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// A client replaced while it owes a file opening is let go: the load that
// waits on it fails instead of hanging, and the next load opens its files
// through the new client.
TEST_F(UploadRoadTest, AReplacedClientFailsTheOpeningItOwes) {
  const std::string bytes = Pattern(700, 9);
  const base::FilePath path = WriteFile("replaced", bytes);
  ContextRoad road(request_context_.get());
  lumo::ScopedHandle first_ours, first_theirs, second_ours, second_theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(first_ours, first_theirs), LUMO_RESULT_OK);
  ASSERT_EQ(lumo::CreateMessagePipe(second_ours, second_theirs),
            LUMO_RESULT_OK);
  test::FakeNetworkContextClient first(std::move(first_ours));
  test::FakeNetworkContextClient second(std::move(second_ours));
  // Makes the first client keep opening requests in `held` without answering, so the load hangs at
  // that point until the test acts.
  first.hold_requests = true;
  road.context->SetClient(
      lumo::PendingRemoteHandle(std::move(first_theirs), 0));

  // Builds a new record for each load, because the helpers take the request by value and the test
  // needs it twice.
  auto request = [&] {
    lumom::URLRequestRecord request = Post("/hash");
    request.request_body->elements.push_back(FileElement(path, 0, 700));
    return request;
  };
  StartThrough(road, request());
  // The request crosses pipes before it reaches the client, and one idle run may end before it is
  // there. The limit of 200 rounds turns a request that never comes into a failed assertion below
  // instead of an endless loop.
  for (int i = 0; i < 200 && first.held.empty(); ++i) {
    base::RunLoop().RunUntilIdle();
  }
  ASSERT_EQ(first.held.size(), 1u);
  // Replaces the client while the first load waits on it. That load must now end by itself, as
  // nobody will answer its request.
  road.context->SetClient(
      lumo::PendingRemoteHandle(std::move(second_theirs), 0));
  ASSERT_NO_FATAL_FAILURE(WaitForClient());
  // A different error from the ERR_ACCESS_DENIED of a context without a client: here a client was
  // there and was lost during the opening.
  EXPECT_EQ(client_.status->error_code, net::ERR_FAILED);
  EXPECT_EQ(client_.calls, std::vector<std::string>{"complete"});

  client_ = TestClient();
  ASSERT_NO_FATAL_FAILURE(LoadThrough(road, request()));
  EXPECT_EQ(client_.status->error_code, net::OK);
  EXPECT_EQ(client_.body, Received(bytes, false));
  // One request each. The opening that the first client still owed was not sent again to the
  // second, which saw only the second load's file.
  EXPECT_EQ(first.batch_sizes, std::vector<size_t>{1});
  EXPECT_EQ(second.batch_sizes, std::vector<size_t>{1});
  client_receiver_.reset();
  base::RunLoop().RunUntilIdle();
}

// The told size, not the closing of the pipe, decides whether a chunked body is complete. If the
// pipe closes first, the verdict waits for the size: 5,000 bytes and a size of 5,000 succeed,
// while a size of 6,000 leaves 1,000 bytes missing and fails.
TEST_F(UploadRoadTest, ChunkedBodiesEndAtTheToldSize) {
  struct Case {
    const char* name;
    std::string body;
    // The size goes out at once, or once the pipe was closed.
    bool size_first;
    // What the getter claims; `result` follows from comparing it with the length of `body`.
    uint64_t size;
    int result;
  } cases[] = {
      {"an empty body", "", true, 0, net::OK},
      {"a body of its told size", Pattern(200000, 4), true, 200000, net::OK},
      {"an early close, then its size", Pattern(5000, 5), false, 5000, net::OK},
      {"an early close, then a larger size", Pattern(5000, 5), false, 6000,
       net::ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = TestClient();
    loader_done_ = false;
    // Declared inside the loop but before Load, so it outlives the load that calls into it and
    // brings fresh counters for each case.
    ChunkedGetter getter(c.body, c.size_first, net::OK, c.size);
    lumom::URLRequestRecord request = Post("/hash");
    request.request_body->elements.push_back(
        lumom::ChunkedDataPipeElement{getter.Bind(), false});
    EXPECT_EQ(Load(std::move(request)), c.result);
    if (c.result == net::OK) {
      EXPECT_EQ(client_.response_code, 200);
      // Expects chunked=1 for the empty body too: "length=0 ... chunked=1". The size is not used
      // to switch to a Content-Length, even when it is told at once.
      EXPECT_EQ(client_.body, Received(c.body, true));
    }
  }
}

TEST_F(UploadRoadTest, APositiveSizeStatusFailsTheUploadAsInvalid) {
  // Collects reports of bad messages in `bad_messages` for the check at the end. It is declared
  // before the getter, so it is still there when the getter's pipe is closed.
  lumo::test::FakeSystemThunks fake;
  // Told after 100 bytes went out.
  ChunkedGetter getter(Pattern(100, 6), /*size_first=*/false, 5, 100);
  lumom::URLRequestRecord request = Post("/hash");
  request.request_body->elements.push_back(
      lumom::ChunkedDataPipeElement{getter.Bind(), false});
  // The size of 100 matches the body, so the status 5 alone causes the failure. Net errors are
  // never positive; the value is not passed on as the load's result but replaced by
  // ERR_INVALID_ARGUMENT.
  EXPECT_EQ(Load(std::move(request)), net::ERR_INVALID_ARGUMENT);
  EXPECT_EQ(fake.bad_messages,
            std::vector<std::string>{"Only net::Errors allowed."});
}

// A 307 asks for the same method and body again, but this body can be read from its pipe only
// once. What was kept from the first pass has to serve the second request: 65,535 bytes fit and
// are sent again, 200,000 do not and the load fails.
TEST_F(UploadRoadTest, AReadOnceBodyReplaysAfterARedirectUpToItsCache) {
  struct Case {
    size_t size;
    int result;
  } cases[] = {
      {65535, net::OK},
      // Well past the cache: reads go on after it is full.
      {200000, net::ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    client_ = TestClient();
    loader_done_ = false;
    const std::string body = Pattern(c.size, 7);
    ChunkedGetter getter(body, /*size_first=*/true, net::OK, c.size);
    // Set after client_ was replaced, which would have cleared it. The second request is sent only
    // because this hook calls FollowRedirect through loader_remote_.
    client_.on_redirect = [&] {
      (*loader_remote_)->FollowRedirect({}, {}, {}, std::nullopt);
    };
    lumom::URLRequestRecord request = Post("/redirect307");
    request.request_body->elements.push_back(
        lumom::ChunkedDataPipeElement{getter.Bind(), /*chunked_flag=*/true});
    EXPECT_EQ(Load(std::move(request)), c.result);
    ASSERT_FALSE(client_.calls.empty());
    // Holds for the body that is too large as well: the first request gets through in full, and
    // only the replay fails.
    EXPECT_EQ(client_.calls.front(), "redirect");
    // One transfer only: the second request is served from the cache.
    EXPECT_EQ(getter.transfers, 1);
    if (c.result == net::OK) {
      // The answer comes from "/hash", so it describes the second request: the same bytes, again
      // sent chunked.
      EXPECT_EQ(client_.body, Received(body, true));
    }
  }
}

TEST_F(UploadRoadTest, UploadProgressReachesTheClientBeforeTheResponse) {
  lumom::URLRequestRecord request = Post("/hash");
  // Progress is told only on request; without this flag the lists checked below would hold no
  // "progress" entry.
  request.enable_upload_progress = true;
  const std::string body = Pattern(1000, 8);
  request.request_body->elements.push_back(
      lumom::BytesElement{std::vector<uint8_t>(body.begin(), body.end())});
  ASSERT_EQ(Load(std::move(request)), net::OK);
  // The body goes out with the headers, so its progress is all or nothing:
  // one report of the whole body, at a tick or when the response starts.
  EXPECT_EQ(client_.progress,
            (std::vector<std::pair<int64_t, int64_t>>{{1000, 1000}}));
  // Fixes the order as well as the number of calls: the last progress must be out before the
  // response, even if the load is over before the first 100 ms tick.
  EXPECT_EQ(client_.calls,
            (std::vector<std::string>{"progress", "response", "complete"}));
  EXPECT_EQ(client_.body, Received(body, false));
}

// With data-use updates on, a finished load tells its network observer the
// bytes it moved, under its traffic annotation; with them off, nothing.
TEST_F(UploadRoadTest, DataUseUpdatesGoToTheObserverWhenEnabled) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // loader_context_ is shared by both rounds, so the flag is set explicitly each time.
    loader_context_->data_use_updates = enabled;
    client_ = TestClient();
    loader_done_ = false;
    // Declared before the receiver that points to it, so the receiver is destroyed first.
    DataUseObserver observer;
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::URLLoaderNetworkServiceObserverReceiver receiver(
        &observer, std::move(ours), base::GetCurrentSequencedTaskRunner());
    lumom::URLRequestRecord request = Post("/hash");
    const std::string body = Pattern(500, 3);
    request.request_body->elements.push_back(
        lumom::BytesElement{std::vector<uint8_t>(body.begin(), body.end())});
    // The observer travels in the request's trusted parameters. TestLoaderContext marks its
    // factory as trusted, which goes with a request that carries them.
    request.trusted_params.emplace();
    request.trusted_params->url_loader_network_observer =
        lumo::PendingRemoteHandle(std::move(theirs), 0);
    Start(std::move(request), lumom::TrafficAnnotation{0x1234});
    Wait();
    // The update comes over the observer's own pipe and may still be under way when Wait returns.
    // The run also gives the disabled case a fair chance to show an update that should not be
    // there.
    base::RunLoop().RunUntilIdle();
    ASSERT_EQ(client_.status->error_code, net::OK);
    if (!enabled) {
      EXPECT_TRUE(observer.updates.empty());
      continue;
    }
    ASSERT_EQ(observer.updates.size(), 1u);
    EXPECT_EQ(observer.updates[0].traffic_id, 0x1234);
    // The observer and the client's completion have to agree on the received count, so no fixed
    // number is needed here.
    EXPECT_EQ(observer.updates[0].received, client_.status->total_received_bytes);
    // More than the 500 body bytes, because the request line and headers count as sent too. Their
    // exact length is left open.
    EXPECT_GT(observer.updates[0].sent, 500);
  }
}

}  // namespace
}  // namespace network

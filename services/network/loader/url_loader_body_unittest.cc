// The body side of a URL loader that falls back to the synthetic page: an
// upload whose progress is still owed to the client when the fallback
// comes reports nothing more after the page's head.

#include "services/network/loader/test/url_loader_fixture.h"

#include "services/network/public/bindings/data_pipe_getter.lumom.h"

namespace network {
namespace {

// Reads each POST body whole, then answers "/echo" with a plain-text 200
// and "/redirect" with a 302 to "/echo". Ends itself after two minutes.
constexpr char kPostServerScript[] = R"PY(
import os, socket, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

threading.Timer(120, os._exit, [0]).start()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/echo")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        answer = b"got %d" % len(body)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass

server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
server.socket.close()
server.socket = socket.socket(fileno=3)
server.serve_forever()
)PY";

// A data-pipe body whose bytes the test writes when it chooses.
class HeldBodyGetter : public lumom::DataPipeGetter {
 public:
  explicit HeldBodyGetter(uint64_t size) : size_(size) {}
  lumo::PendingRemoteHandle Bind() {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    receivers_.push_back(std::make_unique<lumom::DataPipeGetterReceiver>(
        this, std::move(ours), base::GetCurrentSequencedTaskRunner()));
    return lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void Read(lumo::ScopedHandle pipe, ReadCallback callback) override {
    producer_ = std::move(pipe);
    std::move(callback).Run(0, size_);
    if (on_read) on_read();
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    receivers_.push_back(std::make_unique<lumom::DataPipeGetterReceiver>(
        this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner()));
  }
  bool reading() const { return producer_.is_valid(); }
  std::function<void()> on_read;
  // Writes `bytes` whole, waiting for room as the upload reads.
  void Write(const std::string& bytes) {
    size_t done = 0;
    for (int round = 0; done < bytes.size() && round < 2000; ++round) {
      uint32_t size = static_cast<uint32_t>(bytes.size() - done);
      const LumoResult result = lumo::SystemThunks::WriteData(
          producer_.get(), bytes.data() + done, &size, nullptr);
      if (result == LUMO_RESULT_OK) {
        done += size;
      } else {
        ASSERT_EQ(result, LUMO_RESULT_SHOULD_WAIT);
        base::RunLoop().RunUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ASSERT_EQ(done, bytes.size());
  }

 private:
  const uint64_t size_;
  lumo::ScopedHandle producer_;
  std::vector<std::unique_ptr<lumom::DataPipeGetterReceiver>> receivers_;
};

// Records upload progress as a call and never acknowledges it, so the
// loader's next report stays owed.
class UnacknowledgingClient : public TestClient {
 public:
  void OnUploadProgress(int64_t position, int64_t size,
                        OnUploadProgressCallback callback) override {
    calls.push_back("progress");
    progress.emplace_back(position, size);
    held_acks.push_back(std::move(callback));
    if (on_progress) on_progress();
  }
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<OnUploadProgressCallback> held_acks;
  std::function<void()> on_progress;
};

class URLLoaderFallbackUploadTest : public URLLoaderTest {
 protected:
  void SetUp() override {
    URLLoaderTest::SetUp();
    ASSERT_TRUE(server_.ok());
    net::RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            net::CreateDirectProxyConfig()));
    request_context_ = builder.BuildRequestContext();
    MakeFactory(request_context_.get());
  }
  void TearDown() override {
    URLLoaderTest::TearDown();
    request_context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  PythonServer server_{kPostServerScript};
  std::unique_ptr<net::URLRequestContextImpl> request_context_;
};

// The first half of the body (more than the upload's 16 KiB read buffer,
// so that a read completes) is reported and left unacknowledged; the
// second half then goes out with its report owed. The server's answer
// (another head than the one the browser served, or a redirect) turns
// into the synthetic page, after which no progress may come.
TEST_F(URLLoaderFallbackUploadTest, OwedProgressIsDroppedByTheFallback) {
  constexpr size_t kHalf = 20000;
  for (const char* path : {"/echo", "/redirect"}) {
    SCOPED_TRACE(path);
    HeldBodyGetter getter(2 * kHalf);
    lumom::URLRequestRecord request;
    request.url.url = server_.Url(path);
    request.method = "POST";
    request.enable_upload_progress = true;
    request.request_body.emplace();
    request.request_body->elements.push_back(
        lumom::DataPipeElement{getter.Bind()});
    request.trusted_params.emplace();
    const std::string raw =
        net::HttpResponseHeaders::TryCreate(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")
            ->raw_headers();
    request.trusted_params->provided_response_headers.emplace().raw_headers =
        std::vector<uint8_t>(raw.begin(), raw.end());
    UnacknowledgingClient client;
    StartRequest(&client, std::move(request));

    {
      base::RunLoop upload_read;
      getter.on_read = [&upload_read] { upload_read.Quit(); };
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, upload_read.QuitClosure(),
          base::TimeDelta::FromSeconds(20));
      upload_read.Run();
      getter.on_read = nullptr;
    }
    ASSERT_TRUE(getter.reading());
    getter.Write(std::string(kHalf, 'a'));
    {
      base::RunLoop first_report;
      client.on_progress = [&first_report] { first_report.Quit(); };
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, first_report.QuitClosure(),
          base::TimeDelta::FromSeconds(20));
      first_report.Run();
      client.on_progress = nullptr;
    }
    ASSERT_EQ(client.progress.size(), 1u);
    EXPECT_GT(client.progress[0].first, 0);
    EXPECT_LE(client.progress[0].first, static_cast<int64_t>(kHalf));
    EXPECT_EQ(client.progress[0].second, static_cast<int64_t>(2 * kHalf));

    getter.Write(std::string(kHalf, 'b'));
    Wait(&client);
    EXPECT_EQ(client.calls,
              (std::vector<std::string>{"progress", "response", "complete"}));
    ASSERT_TRUE(client.status);
    EXPECT_EQ(client.status->error_code, net::OK);
    EXPECT_EQ(client.body, "<meta http-equiv=\"refresh\" content=\"0;\" />");
    client.held_acks.clear();
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(owner_->live(), 0u);
  }
}

}  // namespace
}  // namespace network

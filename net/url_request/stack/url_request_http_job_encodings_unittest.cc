// Content codings end to end: nginx with its Brotli filter module and
// lighttpd's mod_deflate compress a page on loopback, the request stack
// decodes it, and the result must equal both the file and what curl
// decodes from the same server. Then gzip bodies made by the gzip tool,
// sent with a Content-Length that may name the decoded size rather than
// the sent one, by a server that closes after them.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/filter/tool_vectors_for_testing.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr char kBrotliModule[] =
    "/usr/lib/nginx/modules/ngx_http_brotli_filter_module.so";

fs::path ScratchDir(const std::string& name) {
  fs::path dir = fs::path(ZV_URL_REQUEST_TEST_SCRATCH_DIR) /
                 (name + "-" + std::to_string(getpid()));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
  return dir;
}

// A server program handed a loopback listener as fd 3, serving
// html/page.txt of its own scratch directory.
class CompressingServer {
 public:
  enum class Kind { kNginxBrotli, kLighttpd };

  CompressingServer(Kind kind, const std::string& body)
      : dir_(ScratchDir(kind == Kind::kNginxBrotli ? "nginx-br"
                                                          : "lighttpd-deflate")) {
    fs::create_directories(dir_ / "html");
    std::ofstream(dir_ / "html" / "page.txt") << body;
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.die_with_parent = true;
    const std::string conf = (dir_ / "server.conf").string();
    if (kind == Kind::kNginxBrotli) {
      WriteNginxConf(conf);
      options.environment_changes["NGINX"] = "3;";
      process_ = base::LaunchProcess(
          {"nginx", "-p", dir_.string(), "-c", conf}, options);
    } else {
      WriteLighttpdConf(conf);
      options.environment_changes["LISTEN_FDS"] = "1";
      // LISTEN_PID must name lighttpd itself: the shell's pid, kept by exec.
      process_ = base::LaunchProcess(
          {"/bin/sh", "-c", "LISTEN_PID=$$ exec lighttpd -D -f \"$0\"", conf},
          options);
    }
  }
  ~CompressingServer() {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (process_.IsValid()) (void)process_.Terminate(0, /*wait=*/true);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) +
           "/page.txt";
  }

 private:
  void WriteNginxConf(const std::string& path) const {
    const std::string d = dir_.string();
    std::ofstream conf(path);
    conf << "load_module " << kBrotliModule << ";\n"
         << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type text/plain;\n"
         << "  brotli on;\n  brotli_types text/plain;\n"
         << "  brotli_min_length 1;\n"
         << "  server {\n    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n  }\n}\n";
  }

  void WriteLighttpdConf(const std::string& path) const {
    const std::string d = dir_.string();
    std::ofstream conf(path);
    conf << "server.document-root = \"" << d << "/html\"\n"
         << "server.bind = \"127.0.0.1\"\nserver.port = " << listener_.port()
         << "\nserver.systemd-socket-activation = \"enable\"\n"
         << "server.errorlog = \"" << d << "/error.log\"\n"
         << "server.modules = (\"mod_deflate\")\n"
         << "mimetype.assign = (\".txt\" => \"text/plain\")\n"
         << "deflate.mimetypes = (\"text/plain\")\n"
         << "deflate.allowed-encodings = (\"zstd\", \"br\", \"gzip\", "
            "\"deflate\")\n";
  }

  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

class ContentCodingEndToEndTest : public testing::Test {
 protected:
  ContentCodingEndToEndTest() {
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("ziveziverovu");
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()));
    builder.set_enable_brotli(true);
    builder.set_enable_zstd(true);
    context_ = builder.BuildRequestContext();
  }
  ~ContentCodingEndToEndTest() override {
    // The session's caches leave their registrations to the main thread.
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  struct Fetched {
    std::string content_encoding;
    std::string body;
    int result = 1;
  };

  // One GET under `accept_encoding`, run to its end (or 10 s).
  Fetched Fetch(const std::string& url, const std::string& accept_encoding) {
    test::TestDelegate delegate;
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, &delegate, {});
    HttpRequestHeaders headers;
    headers.Put("Accept-Encoding", accept_encoding);
    request->SetExtraRequestHeaders(headers);
    base::RunLoop loop;
    delegate.set_on_done(loop.QuitClosure());
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(10));
    request->Start();
    loop.Run();
    EXPECT_TRUE(delegate.done()) << "no answer within 10 s from " << url;
    Fetched fetched;
    fetched.result = delegate.final_result.value_or(1);
    fetched.body = delegate.body;
    if (request->response_headers()) {
      fetched.content_encoding =
          request->response_headers()->JoinedValue("Content-Encoding")
              .value_or("");
    }
    return fetched;
  }

  // What curl decodes from `url` under the same Accept-Encoding.
  static std::string CurlDecoded(const std::string& url,
                                 const std::string& accept_encoding) {
    std::string out;
    EXPECT_TRUE(RunToolPipeline("curl -s --max-time 10 --compressed -H "
                                "'Accept-Encoding: " +
                                    accept_encoding + "' '" + url + "'",
                                "", &out));
    return out;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  std::unique_ptr<URLRequestContextImpl> context_;
  const std::string body_ = SampleBody(96 * 1024);
};

TEST_F(ContentCodingEndToEndTest, NginxBrotliFilter) {
  CompressingServer server(CompressingServer::Kind::kNginxBrotli, body_);
  ASSERT_TRUE(server.ok());
  const Fetched fetched = Fetch(server.Url(), "br");
  EXPECT_EQ(0, fetched.result);
  EXPECT_EQ("br", fetched.content_encoding);
  EXPECT_TRUE(fetched.body == body_) << fetched.body.size();
  EXPECT_TRUE(fetched.body == CurlDecoded(server.Url(), "br"));
}

TEST_F(ContentCodingEndToEndTest, LighttpdModDeflateEveryCoding) {
  CompressingServer server(CompressingServer::Kind::kLighttpd, body_);
  ASSERT_TRUE(server.ok());
  for (const std::string coding : {"zstd", "br", "gzip", "deflate"}) {
    const Fetched fetched = Fetch(server.Url(), coding);
    EXPECT_EQ(0, fetched.result) << coding;
    EXPECT_EQ(coding, fetched.content_encoding);
    EXPECT_TRUE(fetched.body == body_) << coding << " " << fetched.body.size();
    EXPECT_TRUE(fetched.body == CurlDecoded(server.Url(), coding)) << coding;
  }
}

// Answers every request with <path>.head and then <path>.body of its
// directory, and closes: the length it declares is whatever the head says.
constexpr char kCannedServer[] = R"PY(
import os, socket, sys
listener = socket.socket(fileno=3)
directory = sys.argv[1]
while True:
    conn, _ = listener.accept()
    conn.settimeout(10)
    request = b''
    while b'\r\n\r\n' not in request:
        data = conn.recv(4096)
        if not data:
            break
        request += data
    path = request.split(b' ')[1].decode().strip('/') if request else ''
    with open(os.path.join(directory, path + '.head'), 'rb') as f:
        head = f.read()
    with open(os.path.join(directory, path + '.body'), 'rb') as f:
        body = f.read()
    conn.sendall(head + body)
    conn.close()
)PY";

// Servers that declare the decoded length of a gzip body and close after
// the (shorter) compressed one are read as whole when the decoded bytes
// match that length exactly; a compressed stream cut short fails however
// the length was declared.
TEST_F(ContentCodingEndToEndTest, GzipBodiesAgainstTheirDeclaredLength) {
  const fs::path dir = ScratchDir("canned-gzip");
  std::string gzipped;
  ASSERT_TRUE(RunToolPipeline("gzip -c -9", body_, &gzipped));
  ASSERT_LT(gzipped.size(), body_.size());
  const std::string cut = gzipped.substr(0, gzipped.size() / 2);
  struct Case {
    const char* path;
    size_t declared;
    std::string sent;
    int result;
    bool whole;
  };
  const Case cases[] = {
      {"decoded-length", body_.size(), gzipped, OK, true},
      {"decoded-length-plus-one", body_.size() + 1, gzipped,
       ERR_CONTENT_LENGTH_MISMATCH, true},
      {"decoded-length-cut", body_.size(), cut, ERR_CONTENT_LENGTH_MISMATCH,
       false},
      {"sent-length", gzipped.size(), gzipped, OK, true},
      {"sent-length-cut", cut.size(), cut, ERR_CONTENT_DECODING_FAILED, false},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / (std::string(c.path) + ".head"))
        << "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
           "Content-Encoding: gzip\r\nConnection: close\r\nContent-Length: "
        << c.declared << "\r\n\r\n";
    std::ofstream(dir / (std::string(c.path) + ".body"), std::ios::binary)
        << c.sent;
  }
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  base::LaunchOptions options;
  options.descriptor_remaps = {{listener.fd(), 3}};
  options.die_with_parent = true;
  base::Process server = base::LaunchProcess(
      {ZV_PYTHON3, "-c", kCannedServer, dir.string()}, options);
  ASSERT_TRUE(server.IsValid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Fetched fetched =
        Fetch("http://127.0.0.1:" + std::to_string(listener.port()) + "/" +
                  c.path,
              "gzip");
    EXPECT_EQ(c.result, fetched.result);
    if (c.whole) {
      EXPECT_TRUE(fetched.body == body_) << fetched.body.size();
    } else {
      EXPECT_LT(fetched.body.size(), body_.size());
      EXPECT_TRUE(body_.starts_with(fetched.body)) << fetched.body.size();
    }
  }
  // Cleanup: a peer that will not end is left to the test's exit.
  (void)server.Terminate(0, /*wait=*/true);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace net

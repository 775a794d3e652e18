#include "services/network/net_log/net_log_exporter.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/platform_handle_wrappers.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_headers.h"
#include "net/log/net_log.h"
#include "net/log/net_log_source.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/url_request.h"

namespace network {
namespace {

using net::test::RunFor;

template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

// A destination whose far end tells whether the exporter closed it: the
// write end of a pipe, read for end of file.
struct PipeDestination {
  PipeDestination() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end = base::ScopedFile(fds[0]);
    write_end = base::ScopedFile(fds[1]);
    fcntl(read_end.Get(), F_SETFL, O_NONBLOCK);
  }
  lumom::FileRecord Record() {
    lumom::FileRecord record;
    record.file = lumo::WrapPlatformFile(std::move(write_end));
    return record;
  }
  bool Closed() {
    char byte;
    return read(read_end.Get(), &byte, 1) == 0;
  }
  base::ScopedFile read_end;
  base::ScopedFile write_end;
};

class NetLogExporterTest : public testing::Test {
 protected:
  NetLogExporterTest() {
    lumo::test::UseCoreThunks();
    base::ThreadPool::CreateAndStartInstance("NetLogExporterTest");
    context_.set_net_log(&net_log_);
    EXPECT_TRUE(dir_.CreateUniqueTempDir("exporter"));
  }
  ~NetLogExporterTest() override {
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  lumom::FileRecord OpenFile(const std::string& name) {
    const int fd = open(dir_.GetPath().Append(name).value().c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    lumom::FileRecord record;
    record.file = lumo::WrapPlatformFile(base::ScopedFile(fd));
    return record;
  }

  // Starts and returns the reply, or nothing when none came before return.
  std::optional<int32_t> StartNow(NetLogExporter& exporter,
                                  lumom::FileRecord file,
                                  const base::DictValue& constants,
                                  uint64_t max_size, int32_t* later = nullptr,
                                  int32_t capture_mode = 1) {
    std::optional<int32_t> reply;
    exporter.Start(std::move(file), constants, capture_mode, max_size,
                   base::BindSingleUse(
                       [](std::optional<int32_t>* out, int32_t* later_out,
                          int32_t rv) {
                         *out = rv;
                         if (later_out) *later_out = rv;
                       },
                       &reply, later));
    return reply;
  }

  int32_t StopAndWait(NetLogExporter& exporter, const base::DictValue& polled) {
    std::optional<int32_t> reply;
    exporter.Stop(polled,
                  base::BindSingleUse(
                      [](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                      &reply));
    RunUntil([&] { return reply.has_value(); });
    return reply.value_or(1);
  }

  void AddEvent() {
    net_log_.AddEntryNow(net::NetLogEventType::FAILED,
                         net::NetLogSource(net::NetLogSourceType::NONE, 7),
                         net::NetLogEventPhase::NONE,
                         base::DictValue().SetInt("marker", 4242));
  }

  // Runs python3 on the file: json.tool must accept it, then `check` (a
  // python expression over the parsed document `d`) must hold.
  void ExpectJson(const std::string& name, const std::string& check) {
    const std::string path = dir_.GetPath().Append(name).value();
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/bin/timeout", "30", "python3", "-m",
                                   "json.tool", path, "/dev/null"},
          std::vector<std::string>{
              "/usr/bin/timeout", "30", "python3", "-c",
              "import json, sys\n"
              "d = json.load(open(sys.argv[1]))\n"
              "sys.exit(0 if eval(sys.argv[2]) else 3)\n",
              path, check}}) {
      base::PeerProcessForTesting tool;
      ASSERT_TRUE(tool.Start(argv));
      int exit_code = -1;
      ASSERT_TRUE(tool.WaitForExit(base::TimeDelta::FromSeconds(40), &exit_code));
      if (exit_code == 0) continue;
      std::string contents;
      // Context for the failure reported below; empty when unreadable.
      (void)base::ReadFileToString(dir_.GetPath().Append(name), &contents);
      ADD_FAILURE() << argv[3] << " exit " << exit_code << ": " << check
                    << "\n" << contents.substr(0, 2000);
    }
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  net::URLRequestContextImpl context_;
  base::ScopedTempDir dir_;
};

// Without a limit Start replies before it returns; extra constants replace
// what the constants hold under their key and merge nested dictionaries;
// Stop replies once the file is a complete document with the polled values
// beside the context's own state (its cache and reporting sections too).
// A second run on a new file keeps nothing of the first.
TEST_F(NetLogExporterTest, UnlimitedLogIsWrittenDirectlyAndCompletedOnStop) {
  NetLogExporter exporter(&context_);
  base::DictValue extra;
  extra.SetInt("logFormatVersion", 77);
  extra.SetDict("loadState", base::DictValue().SetInt("EXTRA_STATE", 99));
  extra.SetString("mine", "first");
  EXPECT_EQ(StartNow(exporter, OpenFile("one.json"), extra,
                     NetLogExporter::kUnlimitedFileSize),
            net::OK);
  EXPECT_EQ(exporter.state(), NetLogExporterState::kRunning);
  AddEvent();
  base::DictValue polled;
  polled.SetString("polledKey", "polledValue");
  EXPECT_EQ(StopAndWait(exporter, polled), net::OK);
  EXPECT_EQ(exporter.state(), NetLogExporterState::kIdle);
  ExpectJson("one.json",
             "d['constants']['logFormatVersion'] == 77 and "
             "d['constants']['loadState']['EXTRA_STATE'] == 99 and "
             "d['constants']['loadState']['IDLE'] == 0 and "
             "d['constants']['mine'] == 'first' and "
             "d['polledData']['polledKey'] == 'polledValue' and "
             "d['polledData']['reportingInfo'] == {'reportingEnabled': False} and "
             "'stats' in d['polledData']['httpCacheInfo'] and "
             "isinstance(d['polledData']['dohProvidersDisabledDueToFeature'], list) and "
             "any(e.get('params', {}).get('marker') == 4242 for e in d['events'])");

  base::DictValue second;
  second.SetString("other", "second");
  EXPECT_EQ(StartNow(exporter, OpenFile("two.json"), second,
                     NetLogExporter::kUnlimitedFileSize),
            net::OK);
  EXPECT_EQ(StopAndWait(exporter, base::DictValue()), net::OK);
  ExpectJson("two.json",
             "d['constants']['other'] == 'second' and "
             "'mine' not in d['constants'] and "
             "d['constants']['logFormatVersion'] == 1");
}

// A limit, even 0, goes through a scratch directory made on the pool: no
// reply before Start returns. Meanwhile another Start is refused and its
// file closed, and Stop is refused; the first start then completes, and
// the file is whole after Stop with the scratch directory gone.
TEST_F(NetLogExporterTest, LimitedLogWaitsForItsScratchDirectory) {
  NetLogExporter exporter(&context_);
  base::FilePath scratch = dir_.GetPath().Append("scratch");
  exporter.SetScratchDirHookForTesting(base::BindReusable(
      [](base::FilePath path) {
        EXPECT_TRUE(base::CreateDirectory(path));
        return path;
      },
      scratch));
  int32_t first_reply = 1;
  EXPECT_EQ(StartNow(exporter, OpenFile("limited.json"), base::DictValue(), 0,
                     &first_reply),
            std::nullopt);
  EXPECT_EQ(exporter.state(), NetLogExporterState::kWaitingForScratchDir);

  PipeDestination second;
  EXPECT_EQ(StartNow(exporter, second.Record(), base::DictValue(),
                     NetLogExporter::kUnlimitedFileSize),
            net::ERR_UNEXPECTED);
  std::optional<int32_t> early_stop;
  exporter.Stop(base::DictValue(),
                base::BindSingleUse(
                    [](std::optional<int32_t>* out, int32_t rv) { *out = rv; },
                    &early_stop));
  EXPECT_EQ(early_stop, net::ERR_UNEXPECTED);
  RunUntil([&] { return second.Closed(); });
  EXPECT_TRUE(second.Closed());

  RunUntil([&] { return first_reply != 1; });
  EXPECT_EQ(first_reply, net::OK);
  EXPECT_EQ(exporter.state(), NetLogExporterState::kRunning);
  AddEvent();
  EXPECT_EQ(StopAndWait(exporter, base::DictValue()), net::OK);
  ExpectJson("limited.json", "'constants' in d and 'events' in d");
  EXPECT_FALSE(base::PathExists(scratch));
}

// Without a hook a directory made in the temporary directory serves the
// limited log; no directory at all fails the start with
// ERR_INSUFFICIENT_RESOURCES and closes the file.
TEST_F(NetLogExporterTest, AMadeScratchDirectoryServesAndItsFailureIsReported) {
  {
    NetLogExporter exporter(&context_);
    int32_t reply = 1;
    EXPECT_EQ(StartNow(exporter, OpenFile("real.json"), base::DictValue(),
                       1 << 20, &reply),
              std::nullopt);
    RunUntil([&] { return reply != 1; });
    EXPECT_EQ(reply, net::OK);
    EXPECT_EQ(StopAndWait(exporter, base::DictValue()), net::OK);
    ExpectJson("real.json", "'constants' in d");
  }

  NetLogExporter exporter(&context_);
  exporter.SetScratchDirHookForTesting(
      base::BindReusable([] { return base::FilePath(); }));
  PipeDestination file;
  int32_t reply = 1;
  EXPECT_EQ(StartNow(exporter, file.Record(), base::DictValue(), 1000, &reply),
            std::nullopt);
  RunUntil([&] { return reply != 1 && file.Closed(); });
  EXPECT_EQ(reply, net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(file.Closed());
  EXPECT_EQ(exporter.state(), NetLogExporterState::kIdle);
}

// An exporter destroyed while its directory is being made never replies;
// the directory made for it is deleted and its file closed.
TEST_F(NetLogExporterTest, DestroyedWhileWaitingDeletesTheDirectory) {
  base::FilePath scratch = dir_.GetPath().Append("abandoned");
  PipeDestination file;
  bool replied = false;
  {
    NetLogExporter exporter(&context_);
    exporter.SetScratchDirHookForTesting(base::BindReusable(
        [](base::FilePath path) {
          EXPECT_TRUE(base::CreateDirectory(path));
          return path;
        },
        scratch));
    exporter.Start(file.Record(), base::DictValue(), 1, 4096,
                   base::BindSingleUse([](bool* out, int32_t) { *out = true; },
                                       &replied));
  }
  RunUntil([&] { return file.Closed() && !base::PathExists(scratch); });
  EXPECT_TRUE(file.Closed());
  EXPECT_FALSE(base::PathExists(scratch));
  EXPECT_FALSE(replied);
}

// A python3 server that accepts one connection, says so, and then keeps
// the request waiting for its answer until the client closes it (a minute
// at most).
constexpr char kHoldingServer[] = R"PY(
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
s.settimeout(60)
c, _ = s.accept()
c.settimeout(60)
data = b''
while b'\r\n\r\n' not in data:
    chunk = c.recv(4096)
    if not chunk:
        break
    data += chunk
print('got request', flush=True)
try:
    while c.recv(4096):
        pass
except OSError:
    pass
)PY";

class HoldingDelegate : public net::URLRequestDelegate {
 public:
  void OnResponseStarted(net::URLRequest*, int) override { answered = true; }
  void OnReadCompleted(net::URLRequest*, int) override {}
  bool answered = false;
};

// Requests alive when a log starts appear in it as REQUEST_ALIVE begin
// entries with their state, oldest first: one waiting for the server's
// answer and one not yet started.
TEST_F(NetLogExporterTest, RequestsInFlightAreListedWhenTheLogStarts) {
  base::PeerProcessForTesting server;
  ASSERT_TRUE(server.Start({"python3", "-c", kHoldingServer}));
  std::optional<std::string> port =
      server.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(port);

  net::NetLog log;
  net::RequestContextBuilder builder;
  builder.set_net_log(&log);
  builder.BuilderDisableHttpCache();
  builder.set_proxy_config_source(
      std::make_unique<net::FixedProxyConfigService>(
          net::CreateDirectProxyConfig()));
  std::unique_ptr<net::URLRequestContextImpl> context =
      builder.BuildRequestContext();
  HoldingDelegate delegate;
  std::unique_ptr<net::URLRequest> waiting = context->CreateRequest(
      url::CanonicalURL("http://127.0.0.1:" + *port + "/in-flight"),
      net::NetRequestPriority::MEDIUM, &delegate, net::TrafficAnnotation{7},
      false, net::NetLogSource());
  waiting->Start();
  std::optional<std::string> got;
  RunUntil([&] {
    got = server.ReadLine(base::TimeDelta::FromMilliseconds(1));
    return got.has_value();
  });
  ASSERT_EQ(got, "got request");
  std::unique_ptr<net::URLRequest> idle = context->CreateRequest(
      url::CanonicalURL("http://127.0.0.1:" + *port + "/not-started"),
      net::NetRequestPriority::LOW, &delegate, net::TrafficAnnotation{8},
      false, net::NetLogSource());
  ASSERT_LT(waiting->net_log_source().id, idle->net_log_source().id);

  NetLogExporter exporter(context.get());
  EXPECT_EQ(StartNow(exporter, OpenFile("live.json"), base::DictValue(),
                     NetLogExporter::kUnlimitedFileSize),
            net::OK);
  EXPECT_EQ(StopAndWait(exporter, base::DictValue()), net::OK);
  EXPECT_FALSE(delegate.answered);
  const std::string first = std::to_string(waiting->net_log_source().id);
  const std::string second = std::to_string(idle->net_log_source().id);
  ExpectJson(
      "live.json",
      "[(e['source']['id'], e['params']['url'], e['params']['method'], "
      "e['params']['is_pending'], e['params']['traffic_annotation']) "
      "for e in d['events'] if e['type'] == 2 and e['phase'] == 1] == "
      "[(" + first + ", 'http://127.0.0.1:" + *port + "/in-flight', 'GET', "
      "True, 7), (" + second + ", 'http://127.0.0.1:" + *port +
      "/not-started', 'GET', False, 8)]");
  waiting.reset();
  idle.reset();
  context.reset();
}

// A live request's listed state never carries its URL's user name and
// password or its cookie and authorization headers, not even in a log
// that captures sensitive data: the listing uses the default capture mode.
TEST_F(NetLogExporterTest, LiveRequestStateLeavesCredentialsOut) {
  HoldingDelegate delegate;
  std::unique_ptr<net::URLRequest> request = context_.CreateRequest(
      url::CanonicalURL("http://user:secret-pw@127.0.0.1:9/private"),
      net::NetRequestPriority::LOW, &delegate, net::TrafficAnnotation{3},
      false, net::NetLogSource());
  net::HttpRequestHeaders headers;
  headers.Put("Cookie", "session=cookie-secret");
  headers.Put("Authorization", "Basic auth-secret");
  request->SetExtraRequestHeaders(headers);
  for (int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const std::string name = "live" + std::to_string(mode) + ".json";
    NetLogExporter exporter(&context_);
    EXPECT_EQ(StartNow(exporter, OpenFile(name), base::DictValue(),
                       NetLogExporter::kUnlimitedFileSize, nullptr, mode),
              net::OK);
    EXPECT_EQ(StopAndWait(exporter, base::DictValue()), net::OK);
    ExpectJson(name,
               "[e['params']['url'] for e in d['events'] if e['type'] == 2] "
               "== ['http://127.0.0.1:9/private (credentials redacted)']");
    std::string contents;
    ASSERT_TRUE(base::ReadFileToString(dir_.GetPath().Append(name), &contents));
    for (const char* secret : {"secret-pw", "cookie-secret", "auth-secret"})
      EXPECT_EQ(std::string::npos, contents.find(secret)) << secret;
  }
}

// A context without live requests lists nothing.
TEST_F(NetLogExporterTest, NoLiveRequestsNoEntries) {
  NetLogExporter exporter(&context_);
  EXPECT_EQ(StartNow(exporter, OpenFile("none.json"), base::DictValue(),
                     NetLogExporter::kUnlimitedFileSize),
            net::OK);
  EXPECT_EQ(StopAndWait(exporter, base::DictValue()), net::OK);
  ExpectJson("none.json", "not any(e['type'] == 2 for e in d['events'])");
}

}  // namespace
}  // namespace network

// The cache over a real store and the real network layer, against nginx on
// loopback: what nginx's access log shows is what went to the network.

#include "net/http/cache/http_cache.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/http/cache/http_cache_transaction.h"
#include "net/http/network/http_network_layer.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_util.h"
#include "net/http/cache/no_vary_search_file_operations.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using test::TestCompletionCallback;

// nginx serving static files whose caching headers the test chooses; each
// answer carries its own status in "X-Served-Status", so a stored response
// shows which answer it was last updated from. The log lines are "status
// method uri if-none-match if-modified-since".
class NginxCacheServer {
 public:
  NginxCacheServer() : dir_(test::ScratchDir("nginx-cache")) {
    fs::create_directories(dir_ / "html");
    for (const char* name : {"fresh.txt", "stale.txt", "aging.txt", "nostore.txt",
                             "plain.txt", "nvs.txt"}) {
      std::ofstream(dir_ / "html" / name) << "body of " << name << "\n";
    }
    std::ofstream(dir_ / "html" / "big.txt") << std::string(200000, 'b');
    std::ofstream(dir_ / "html" / "letters.txt") << Letters();
    std::ofstream(dir_ / "html" / "pieces.txt") << Pieces();
    const std::string d = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log stderr warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format cache '$status $request_method $uri "
            "\"$http_if_none_match\" \"$http_if_modified_since\"';\n"
         << "  access_log " << d << "/access.log cache;\n"
         << "  log_format range '$status \"$http_range\" \"$http_if_range\"';\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  keepalive_timeout 30s;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << listener_.port() << ";\n"
         << "    root " << d << "/html;\n"
         << "    add_header X-Served-Status $status always;\n"
         << "    location = /fresh.txt { add_header Cache-Control \"max-age=3600\";"
            " add_header X-Served-Status $status always; }\n"
         << "    location = /big.txt { add_header Cache-Control \"max-age=3600\";"
            " add_header X-Served-Status $status always;"
            " access_log " << d << "/access.log cache;"
            " access_log " << d << "/range.log range; }\n"
         << "    location = /letters.txt { add_header Cache-Control \"max-age=3600\";"
            " add_header X-Served-Status $status always; }\n"
         << "    location = /pieces.txt { add_header Cache-Control \"max-age=3600\";"
            " add_header X-Served-Status $status always;"
            " access_log " << d << "/pieces.log range; }\n"
         << "    location = /stale.txt { add_header Cache-Control \"max-age=0\";"
            " add_header X-Served-Status $status always; }\n"
         << "    location = /aging.txt { add_header Cache-Control \"max-age=60\";"
            " add_header X-Served-Status $status always; }\n"
         << "    location = /nvs.txt { add_header Cache-Control \"max-age=3600\";"
            " add_header No-Vary-Search 'params=(\"utm\")';"
            " add_header X-Served-Status $status always; }\n"
         << "    location = /nostore.txt { add_header Cache-Control \"no-store\";"
            " add_header X-Served-Status $status always; }\n"
         << "  }\n}\n";
    conf.close();
    base::LaunchOptions options;
    options.descriptor_remaps = {{listener_.fd(), 3}};
    options.environment_changes["NGINX"] = "3;";
    options.die_with_parent = true;
    options.own_process_group = true;
    process_ = base::LaunchProcess(
        {"timeout", "120", "nginx", "-p", d, "-c", (dir_ / "nginx.conf").string()},
        options);
  }
  ~NginxCacheServer() {
    if (process_.IsValid()) {
      // The whole group goes, the watchdog and nginx under it: an nginx
      // outliving its watchdog would hold the test's output open, and the
      // test runner waits on that. A test that ends at once may come here
      // before the child has made its group, so that is waited for first
      // (the leader is not reaped yet, so its id names the group).
      const pid_t pid = process_.Pid();
      for (int i = 0; i < 1000 && getpgid(pid) != pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
      // Cleanup: a peer that will not end is left to the test's exit.
      (void)process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                            nullptr);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  bool ok() const { return listener_.fd() >= 0 && process_.IsValid(); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }
  // nginx writes a request's line after sending its response, so a client
  // may be done first: wait (up to 10 s) for at least `at_least` lines.
  std::vector<std::string> AccessLog(size_t at_least = 0) const {
    return LogLines("access.log", at_least);
  }
  // "status "range" "if-range"" of each request for /big.txt.
  std::vector<std::string> RangeLog(size_t at_least = 0) const {
    return LogLines("range.log", at_least);
  }
  // "status "range" "if-range"" of each request for /pieces.txt.
  std::vector<std::string> PiecesLog(size_t at_least = 0) const {
    return LogLines("pieces.log", at_least);
  }
  fs::path HtmlFile(const std::string& name) const { return dir_ / "html" / name; }
  // The body of /letters.txt: 1040 bytes, each stretch telling its offset.
  static std::string Letters() {
    std::string letters;
    for (int i = 0; i < 40; ++i) letters += "abcdefghijklmnopqrstuvwxyz";
    return letters;
  }
  // The body of /pieces.txt: 20000 bytes in which no short stretch repeats
  // at another offset.
  static std::string Pieces() {
    std::string pieces;
    for (int i = 0; i < 20000; ++i)
      pieces.push_back(static_cast<char>('0' + (i * 37 + i / 13) % 75));
    return pieces;
  }

 private:
  std::vector<std::string> LogLines(const char* name, size_t at_least) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::ifstream log(dir_ / name);
      std::vector<std::string> lines;
      for (std::string line; std::getline(log, line);) lines.push_back(line);
      if (lines.size() >= at_least || std::chrono::steady_clock::now() > deadline)
        return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  test::LoopbackListener listener_;
  fs::path dir_;
  base::Process process_;
};

// The wall clock moved by a chosen amount, so stored responses age without
// waiting.
class ShiftedWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return base::WallClockNow() + shift_; }
  void set_shift(base::TimeDelta shift) { shift_ = shift; }

 private:
  base::TimeDelta shift_;
};

enum class Store { kMemory, kBlockFile, kSimple, kSql };

// A directory removed when the test is over, after the store's last work.
struct RemovedDirectory {
  ~RemovedDirectory() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  fs::path path;
};

// Waits until the destroyed cache's store has let go of its directory.
// Its closing work goes back and forth between the pool and this thread
// as many times as it needs, and under load that was more than a fixed
// number of flushes allowed: a store still holding the directory when the
// pool goes away never lets go, and every later store for the directory
// (the next test's) waits forever.
bool WaitForStoreToLetGo(const fs::path& dir) {
  const base::FilePath path(dir.string());
  for (;;) {
    base::RunLoop loop;
    bool released = false;
    disk_cache::BackendCleanupTrackerRef free_now =
        disk_cache::BackendCleanupTracker::TryAcquire(
            path, base::BindSingleUse(
                      [](bool* released, base::SingleUseClosure quit) {
                        *released = true;
                        std::move(quit).Run();
                      },
                      &released, loop.QuitClosure()));
    if (free_now) return true;
    // A guard against a store that never lets go, not a wait for it.
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
    if (!released) {
      ADD_FAILURE() << "the store kept " << path.value();
      return false;
    }
  }
}

// The thread pool the block-file store works on, for as long as the
// session and the cache live: it is flushed, with this thread's queue,
// after they have gone.
class ThreadPoolScope {
 public:
  ThreadPoolScope() { base::ThreadPool::CreateAndStartInstance("HttpCacheTest"); }
  ~ThreadPoolScope() {
    for (int i = 0; i < 3; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    base::ThreadPool::SetInstance(nullptr);
  }
};

// The creator's choice for a store kept in a directory.
disk_cache::BackendChoice StoreChoice(Store store) {
  switch (store) {
    case Store::kSimple:
      return disk_cache::BackendChoice::kSimple;
    case Store::kSql:
      return disk_cache::BackendChoice::kSql;
    default:
      return disk_cache::BackendChoice::kBlockFile;
  }
}

class HttpCacheNginxTest : public testing::TestWithParam<Store> {
 protected:
  struct Result {
    int rv = ERR_UNEXPECTED;
    int status = 0;
    CacheEntryStatus cache_status = CacheEntryStatus::kUndefined;
    bool was_cached = false;
    std::string served_status;  // X-Served-Status of the headers given.
    std::string content_range;
    std::string body;
    HttpResponseInfo info;
  };

  HttpCacheNginxTest() {
    if (GetParam() != Store::kMemory)
      store_dir_.path = test::ScratchDir("http-cache-store");
    cache_ = MakeCache();
  }

  // A cache over the test's store; with `index_dir` its "No-Vary-Search"
  // index is kept there.
  std::unique_ptr<HttpCache> MakeCache(const fs::path& index_dir = {}) {
    std::unique_ptr<HttpCacheBackendFactory> factory;
    if (GetParam() == Store::kMemory) {
      factory = HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(8 << 20);
    } else {
      factory = std::make_unique<HttpCacheBackendFactory>(
          disk_cache::kDiskCacheKind, StoreChoice(GetParam()),
          nullptr, base::FilePath(store_dir_.path.string()), 8 << 20, false);
    }
    std::unique_ptr<NoVarySearchFileOperations> files;
    if (!index_dir.empty()) {
      files = NoVarySearchFileOperations::Create(
          base::FilePath(store_dir_.path.string()),
          base::FilePath(index_dir.string()));
    }
    return std::make_unique<HttpCache>(
        std::make_unique<HttpNetworkLayer>(env_.session()), std::move(factory),
        &clock_, std::move(files));
  }

  // Lets the store and the index load, and what they write settle.
  void SettleCache() {
    TestCompletionCallback created;
    created.GetResult(cache_->CreateBackend(created.callback()));
    for (int i = 0; i < 4; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
  }
  ~HttpCacheNginxTest() override {
    cache_.reset();
    EXPECT_TRUE(WaitForStoreToLetGo());
  }
  bool WaitForStoreToLetGo() {
    return store_dir_.path.empty() || net::WaitForStoreToLetGo(store_dir_.path);
  }

  HttpRequestInfo Get(const std::string& path, int32_t load_flags = 0) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(server_.Url(path));
    request.method = "GET";
    request.load_flags = load_flags;
    return request;
  }

  // Starts a GET, reads once and drops the transaction mid-body; answers
  // the bytes read.
  int DropAfterFirstRead(const std::string& path) {
    HttpRequestInfo request = Get(path);
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    if (callback.GetResult(trans->Start(
            &request, callback.callback(),
            SourcedNetLog::Make(env_.net_log(), NetLogSourceType::URL_REQUEST))) !=
        OK) {
      return -1;
    }
    auto buf = SizedNetBuffer::Create(1000);
    return callback.GetResult(
        trans->Read(buf.get(), buf->size(), callback.callback()));
  }

  static void Describe(const HttpTransaction& trans, Result* result) {
    const HttpResponseInfo* response = trans.ResponseInfo();
    result->cache_status = static_cast<CacheEntryStatus>(response->cache_status);
    result->was_cached = response->was_cached;
    result->info = *response;
    if (!response->headers) return;
    result->status = response->headers->response_code();
    result->served_status =
        response->headers->JoinedValue("X-Served-Status").value_or("");
    result->content_range =
        response->headers->JoinedValue("Content-Range").value_or("");
  }

  // Runs one transaction to the end of its body (or to its error).
  Result Run(const HttpRequestInfo& request) {
    Result result;
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    result.rv = callback.GetResult(trans->Start(
        &request, callback.callback(),
        SourcedNetLog::Make(env_.net_log(), NetLogSourceType::URL_REQUEST)));
    Describe(*trans, &result);
    if (result.rv != OK) return result;
    auto buf = SizedNetBuffer::Create(4096);
    for (;;) {
      const int rv = callback.GetResult(
          trans->Read(buf.get(), buf->size(), callback.callback()));
      if (rv < 0) {
        result.rv = rv;
        break;
      }
      if (rv == 0) break;
      result.body.append(buf->data(), rv);
    }
    return result;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  RemovedDirectory store_dir_;
  ThreadPoolScope pool_;
  test::SessionEnvironment env_;
  NginxCacheServer server_;
  ShiftedWallClock clock_;
  std::unique_ptr<HttpCache> cache_;
};

TEST_P(HttpCacheNginxTest, SecondGetIsServedFromTheEntry) {
  ASSERT_TRUE(server_.ok());
  Result first = Run(Get("/fresh.txt"));
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ(200, first.status);
  EXPECT_EQ(CacheEntryStatus::kNotCached, first.cache_status);
  EXPECT_FALSE(first.was_cached);
  EXPECT_EQ("body of fresh.txt\n", first.body);

  Result second = Run(Get("/fresh.txt"));
  ASSERT_EQ(OK, second.rv);
  EXPECT_EQ(200, second.status);
  EXPECT_EQ(CacheEntryStatus::kUsed, second.cache_status);
  EXPECT_TRUE(second.was_cached);
  EXPECT_EQ("body of fresh.txt\n", second.body);
  EXPECT_EQ(1u, server_.AccessLog(1).size());

  // A large body comes back whole from the entry too.
  Result big = Run(Get("/big.txt"));
  Result big_again = Run(Get("/big.txt"));
  ASSERT_EQ(OK, big_again.rv);
  EXPECT_EQ(CacheEntryStatus::kUsed, big_again.cache_status);
  EXPECT_EQ(std::string(200000, 'b'), big_again.body);
  EXPECT_EQ(2u, server_.AccessLog(2).size());
}

TEST_P(HttpCacheNginxTest, StaleEntryIsRevalidatedAndUpdatedByA304) {
  ASSERT_TRUE(server_.ok());
  Result first = Run(Get("/stale.txt"));
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ("200", first.served_status);

  Result second = Run(Get("/stale.txt"));
  ASSERT_EQ(OK, second.rv);
  EXPECT_EQ(200, second.status);
  EXPECT_EQ(CacheEntryStatus::kValidated, second.cache_status);
  EXPECT_TRUE(second.was_cached);
  // The 304's headers were merged over the stored ones.
  EXPECT_EQ("304", second.served_status);
  EXPECT_EQ("body of stale.txt\n", second.body);

  std::vector<std::string> log = server_.AccessLog(2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("200 GET /stale.txt \"-\" \"-\"", log[0]);
  // Both validators of the stored response were sent.
  EXPECT_TRUE(log[1].starts_with("304 GET /stale.txt \"\\x22")) << log[1];
  EXPECT_NE(std::string::npos, log[1].find(" GMT\"")) << log[1];
}

TEST_P(HttpCacheNginxTest, AgedEntryIsValidatedAndTheUpdateIsStored) {
  ASSERT_TRUE(server_.ok());
  ASSERT_EQ(OK, Run(Get("/aging.txt")).rv);
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Get("/aging.txt")).cache_status);
  EXPECT_EQ(1u, server_.AccessLog(1).size());

  clock_.set_shift(base::TimeDelta::FromSeconds(120));
  Result validated = Run(Get("/aging.txt"));
  EXPECT_EQ(CacheEntryStatus::kValidated, validated.cache_status);
  std::vector<std::string> log = server_.AccessLog(2);
  ASSERT_EQ(2u, log.size());
  EXPECT_TRUE(log[1].starts_with("304 ")) << log[1];

  // Fresh again from the merged response: its stored headers are the
  // updated ones.
  clock_.set_shift(base::TimeDelta());
  Result used = Run(Get("/aging.txt"));
  EXPECT_EQ(CacheEntryStatus::kUsed, used.cache_status);
  EXPECT_EQ("304", used.served_status);
  EXPECT_EQ("body of aging.txt\n", used.body);
  EXPECT_EQ(2u, server_.AccessLog(2).size());
}

TEST_P(HttpCacheNginxTest, RequestHeadersAndLoadFlagsChooseTheMode) {
  ASSERT_TRUE(server_.ok());
  ASSERT_EQ(OK, Run(Get("/fresh.txt")).rv);
  ASSERT_EQ(1u, server_.AccessLog(1).size());
  struct Case {
    const char* name;
    const char* header;  // "Name: value", or null.
    int32_t load_flags;
    int rv;
    CacheEntryStatus status;
    const char* logged;  // The line the network saw, or null for none.
  } cases[] = {
      {"plain", nullptr, 0, OK, CacheEntryStatus::kUsed, nullptr},
      {"no-cache writes", "Cache-Control: no-cache", 0, OK,
       CacheEntryStatus::kNotCached, "200 GET /fresh.txt \"-\" \"-\""},
      {"max-age=0 validates", "Cache-Control: max-age=0", 0, OK,
       CacheEntryStatus::kValidated, "304 GET /fresh.txt"},
      {"if-match bypasses", "If-Match: \"x\"", 0, OK,
       CacheEntryStatus::kUndefined, "412 GET /fresh.txt"},
      {"validate flag", nullptr, kLoadValidateCache, OK,
       CacheEntryStatus::kValidated, "304 GET /fresh.txt"},
      {"only from cache, stored", nullptr, kLoadOnlyFromCache, OK,
       CacheEntryStatus::kUsed, nullptr},
      {"only from cache with bypass", nullptr,
       kLoadOnlyFromCache | kLoadBypassCache, ERR_CACHE_MISS,
       CacheEntryStatus::kUndefined, nullptr},
  };
  for (const Case& c : cases) {
    HttpRequestInfo request = Get("/fresh.txt", c.load_flags);
    if (c.header) {
      std::string header = c.header;
      const size_t colon = header.find(": ");
      request.extra_headers.Put(header.substr(0, colon), header.substr(colon + 2));
    }
    const size_t lines_before = server_.AccessLog().size();
    Result result = Run(request);
    EXPECT_EQ(c.rv, result.rv) << c.name;
    EXPECT_EQ(c.status, result.cache_status) << c.name;
    std::vector<std::string> log =
        server_.AccessLog(c.logged ? lines_before + 1 : 0);
    if (!c.logged) {
      EXPECT_EQ(lines_before, log.size()) << c.name;
    } else {
      ASSERT_EQ(lines_before + 1, log.size()) << c.name;
      EXPECT_TRUE(log.back().starts_with(c.logged)) << c.name << ": " << log.back();
    }
  }
  // A miss that may not go to the network.
  Result miss = Run(Get("/plain.txt", kLoadOnlyFromCache));
  EXPECT_EQ(ERR_CACHE_MISS, miss.rv);
  for (const std::string& line : server_.AccessLog())
    EXPECT_EQ(std::string::npos, line.find("/plain.txt")) << line;
}

TEST_P(HttpCacheNginxTest, NoStoreResponsesAreNotServedLater) {
  ASSERT_TRUE(server_.ok());
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Get("/nostore.txt")).cache_status);
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Get("/nostore.txt")).cache_status);
  EXPECT_EQ(2u, server_.AccessLog(2).size());
}

TEST_P(HttpCacheNginxTest, CutBodyIsKeptAndResumedWithARangeRequest) {
  ASSERT_TRUE(server_.ok());
  const int stored = DropAfterFirstRead("/big.txt");
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 200000);

  // The first missing byte is asked for under the validator; the server
  // still has that body, so the stored part is served and the rest asked
  // for, under the validator again.
  Result again = Run(Get("/big.txt"));
  ASSERT_EQ(OK, again.rv);
  EXPECT_EQ(200, again.status);
  EXPECT_EQ(CacheEntryStatus::kOther, again.cache_status);
  EXPECT_EQ(std::string(200000, 'b'), again.body);
  std::vector<std::string> log = server_.RangeLog(3);
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ("200 \"-\" \"-\"", log[0]);
  const std::string from = std::to_string(stored);
  const std::string validate = "206 \"bytes=" + from + "-" + from + "\" \"";
  EXPECT_EQ(validate, log[1].substr(0, validate.size())) << log[1];
  EXPECT_GT(log[1].size(), validate.size() + 1);  // The validator was sent.
  const std::string resume = "206 \"bytes=" + from + "-199999\" \"";
  EXPECT_EQ(resume, log[2].substr(0, resume.size())) << log[2];
  EXPECT_EQ(log[1].substr(validate.size()), log[2].substr(resume.size()));

  // The completed entry serves alone.
  Result used = Run(Get("/big.txt"));
  EXPECT_EQ(CacheEntryStatus::kUsed, used.cache_status);
  EXPECT_EQ(std::string(200000, 'b'), used.body);
  EXPECT_EQ(3u, server_.RangeLog().size());
}

TEST_P(HttpCacheNginxTest, CutBodyOfAChangedResourceIsReplaced) {
  ASSERT_TRUE(server_.ok());
  const int stored = DropAfterFirstRead("/big.txt");
  ASSERT_GT(stored, 0);
  // Another body and another date: the stored validator no longer holds.
  const fs::path file = server_.HtmlFile("big.txt");
  const auto mtime = fs::last_write_time(file);
  std::ofstream(file) << std::string(200000, 'c');
  fs::last_write_time(file, mtime + std::chrono::seconds(10));

  Result again = Run(Get("/big.txt"));
  ASSERT_EQ(OK, again.rv);
  EXPECT_EQ(CacheEntryStatus::kOther, again.cache_status);
  EXPECT_EQ(std::string(200000, 'c'), again.body);
  std::vector<std::string> log = server_.RangeLog(2);
  ASSERT_EQ(2u, log.size());
  // The first missing byte was asked for and the new body sent whole.
  const std::string from = std::to_string(stored);
  const std::string whole = "200 \"bytes=" + from + "-" + from + "\"";
  EXPECT_EQ(whole, log[1].substr(0, whole.size())) << log[1];
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Get("/big.txt")).cache_status);
}

TEST_P(HttpCacheNginxTest, ConcurrentTransactionsShareOneFetch) {
  ASSERT_TRUE(server_.ok());
  HttpRequestInfo request = Get("/big.txt");
  const SourcedNetLog log =
      SourcedNetLog::Make(env_.net_log(), NetLogSourceType::URL_REQUEST);
  struct Reader {
    std::unique_ptr<HttpTransaction> trans;
    TestCompletionCallback done;
    std::string body;
    bool ended = false;
  } readers[2];
  int started[2];
  for (int i = 0; i < 2; ++i) {
    readers[i].trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    started[i] = readers[i].trans->Start(&request, readers[i].done.callback(), log);
  }
  for (int i = 0; i < 2; ++i) ASSERT_EQ(OK, readers[i].done.GetResult(started[i]));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kNotCached),
            readers[0].trans->ResponseInfo()->cache_status);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            readers[1].trans->ResponseInfo()->cache_status);
  // Both read at once: one waits for the other's network read and gets a
  // copy of its bytes.
  auto bufs = std::array{SizedNetBuffer::Create(4096), SizedNetBuffer::Create(4096)};
  while (!readers[0].ended || !readers[1].ended) {
    int rv[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      if (!readers[i].ended)
        rv[i] = readers[i].trans->Read(bufs[i].get(), 4096, readers[i].done.callback());
    }
    for (int i = 0; i < 2; ++i) {
      if (readers[i].ended) continue;
      const int n = readers[i].done.GetResult(rv[i]);
      ASSERT_GE(n, 0) << i;
      readers[i].ended = n == 0;
      readers[i].body.append(bufs[i]->data(), n);
    }
  }
  EXPECT_EQ(std::string(200000, 'b'), readers[0].body);
  EXPECT_EQ(std::string(200000, 'b'), readers[1].body);
  readers[0].trans.reset();
  readers[1].trans.reset();
  // The shared fetch was stored whole.
  Result used = Run(Get("/big.txt"));
  EXPECT_EQ(CacheEntryStatus::kUsed, used.cache_status);
  EXPECT_EQ(std::string(200000, 'b'), used.body);
  EXPECT_EQ(1u, server_.AccessLog(1).size());
}

TEST_P(HttpCacheNginxTest, ByteRangesAreServedFromTheStoredBody) {
  ASSERT_TRUE(server_.ok());
  const std::string letters = NginxCacheServer::Letters();
  ASSERT_EQ(letters, Run(Get("/letters.txt")).body);
  // nginx logs after answering: counted lines are waited for.
  size_t lines = 1;
  ASSERT_EQ(lines, server_.AccessLog(lines).size());
  struct Case {
    const char* range;
    const char* cache_control;  // Null for none.
    const char* content_range;
    std::string body;
    const char* logged;  // What nginx saw, or null for nothing.
  } cases[] = {
      {"bytes=100-149", nullptr, "bytes 100-149/1040", letters.substr(100, 50),
       nullptr},
      {"bytes=-10", "max-age=0", "bytes 1030-1039/1040", letters.substr(1030),
       "304 GET /letters.txt \"\\x22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    HttpRequestInfo request = Get("/letters.txt");
    request.extra_headers.Put("Range", c.range);
    if (c.cache_control) request.extra_headers.Put("Cache-Control", c.cache_control);
    Result result = Run(request);
    ASSERT_EQ(OK, result.rv);
    EXPECT_EQ(206, result.status);
    EXPECT_TRUE(result.was_cached);
    EXPECT_EQ(c.content_range, result.content_range);
    EXPECT_EQ(c.body, result.body);
    if (c.logged) ++lines;
    std::vector<std::string> log = server_.AccessLog(lines);
    ASSERT_EQ(lines, log.size());
    if (c.logged) {
      EXPECT_TRUE(log.back().starts_with(c.logged)) << log.back();
    }
  }
  // The stored body stays whole.
  Result whole = Run(Get("/letters.txt"));
  EXPECT_EQ(CacheEntryStatus::kUsed, whole.cache_status);
  EXPECT_EQ(letters, whole.body);
}

// Ranges are stored as pieces: nginx is asked only for what the store
// lacks, under the stored validator, and a whole GET over the pieces
// validates the stored ones and fetches the rest.
TEST_P(HttpCacheNginxTest, RangePiecesAreStoredAndCompleted) {
  ASSERT_TRUE(server_.ok());
  const std::string pieces = NginxCacheServer::Pieces();
  struct Step {
    const char* range;  // Null: the whole resource.
    int status;
    const char* content_range;  // Empty for none.
    size_t first, last;
    // The lines nginx logs for this step, each cut after the range, and
    // whether "If-Range" was sent with it.
    std::vector<std::pair<std::string, bool>> logged;
  } steps[] = {
      {"bytes=0-4095", 206, "bytes 0-4095/20000", 0, 4095,
       {{"206 \"bytes=0-4095\"", false}}},
      {"bytes=1024-2047", 206, "bytes 1024-2047/20000", 1024, 2047, {}},
      {"bytes=0-8191", 206, "bytes 0-8191/20000", 0, 8191,
       {{"206 \"bytes=4096-8191\"", true}}},
      // The stored pieces are validated with "If-None-Match", which nginx
      // answers with a 304; the rest is fetched under "If-Range".
      {nullptr, 200, "", 0, 19999,
       {{"304 \"bytes=0-8191\"", false}, {"206 \"bytes=8192-19999\"", true}}},
      {nullptr, 200, "", 0, 19999, {}},
      {"bytes=15000-15099", 206, "bytes 15000-15099/20000", 15000, 15099, {}},
  };
  size_t lines = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.range ? step.range : "whole");
    HttpRequestInfo request = Get("/pieces.txt");
    if (step.range) request.extra_headers.Put("Range", step.range);
    Result result = Run(request);
    ASSERT_EQ(OK, result.rv);
    EXPECT_EQ(step.status, result.status);
    EXPECT_EQ(step.content_range, result.content_range);
    EXPECT_EQ(CacheEntryStatus::kOther, result.cache_status);
    EXPECT_TRUE(result.body == pieces.substr(step.first, step.last - step.first + 1))
        << result.body.size();
    lines += step.logged.size();
    std::vector<std::string> log = server_.PiecesLog(lines);
    ASSERT_EQ(lines, log.size());
    for (size_t i = 0; i < step.logged.size(); ++i) {
      const std::string& line = log[lines - step.logged.size() + i];
      EXPECT_TRUE(line.starts_with(step.logged[i].first)) << line;
      EXPECT_EQ(step.logged[i].second, !line.ends_with("\"-\"")) << line;
    }
  }
}

TEST_P(HttpCacheNginxTest, NoVarySearchServesAnotherQueryFromTheEntry) {
  ASSERT_TRUE(server_.ok());
  Result first = Run(Get("/nvs.txt?utm=1"));
  ASSERT_EQ(OK, first.rv);
  EXPECT_EQ(CacheEntryStatus::kNotCached, first.cache_status);
  Result second = Run(Get("/nvs.txt?utm=2"));
  ASSERT_EQ(OK, second.rv);
  EXPECT_EQ(CacheEntryStatus::kUsed, second.cache_status);
  EXPECT_EQ("body of nvs.txt\n", second.body);
  // Another parameter does count.
  Result other = Run(Get("/nvs.txt?utm=2&page=2"));
  EXPECT_EQ(CacheEntryStatus::kNotCached, other.cache_status);
  std::vector<std::string> log = server_.AccessLog(2);
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("200 GET /nvs.txt \"-\" \"-\"", log[0]);
}

// The index that finds the entry for another query is kept on disk with
// the store: after a restart ?utm=2 is still served from the entry stored
// for ?utm=1.
TEST_P(HttpCacheNginxTest, NoVarySearchIndexSurvivesARestart) {
  ASSERT_TRUE(server_.ok());
  if (GetParam() == Store::kMemory) GTEST_SKIP() << "a memory store forgets";
  RemovedDirectory index_dir{test::ScratchDir("nvs-index")};
  auto loads = [] {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(
             "HttpCache.NoVarySearch.EntriesAddedDuringLoading"))
      total += n;
    return total;
  };
  const int64_t loads_before = loads();
  cache_ = MakeCache(index_dir.path);
  SettleCache();
  ASSERT_EQ(CacheEntryStatus::kNotCached, Run(Get("/nvs.txt?utm=1")).cache_status);
  SettleCache();
  cache_.reset();
  for (int i = 0; i < 4; ++i) {
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
  }
  cache_ = MakeCache(index_dir.path);
  SettleCache();
  Result again = Run(Get("/nvs.txt?utm=2"));
  ASSERT_EQ(OK, again.rv);
  EXPECT_EQ(CacheEntryStatus::kUsed, again.cache_status);
  EXPECT_EQ("body of nvs.txt\n", again.body);
  EXPECT_EQ(1u, server_.AccessLog(1).size());
  EXPECT_TRUE(fs::exists(index_dir.path / "snapshot.baf"));
  // Each start loaded the stored index once.
  EXPECT_EQ(loads_before + 2, loads());
  cache_.reset();
}

// What the record says about how a response was fetched comes back from
// the store, also after a restart has dropped everything held in memory.
TEST_P(HttpCacheNginxTest, StoredRecordKeepsHowTheResponseWasFetched) {
  ASSERT_TRUE(server_.ok());
  const bool restart = GetParam() != Store::kMemory;
  SettleCache();
  Result first = Run(Get("/fresh.txt"));
  ASSERT_EQ(OK, first.rv);
  ASSERT_FALSE(first.was_cached);
  ASSERT_TRUE(first.info.remote_endpoint.address().IsValid());
  SettleCache();
  if (restart) {
    cache_.reset();
    ASSERT_TRUE(WaitForStoreToLetGo());
    cache_ = MakeCache();
    SettleCache();
  }
  Result again = Run(Get("/fresh.txt"));
  ASSERT_EQ(OK, again.rv);
  EXPECT_EQ(CacheEntryStatus::kUsed, again.cache_status);
  EXPECT_TRUE(again.was_cached);
  const HttpResponseInfo& stored = again.info;
  EXPECT_EQ(first.info.remote_endpoint, stored.remote_endpoint);
  EXPECT_EQ(kConnectionProtocolHttp11, stored.connection_info);
  EXPECT_EQ(first.info.connection_info, stored.connection_info);
  EXPECT_EQ(first.info.was_alpn_negotiated, stored.was_alpn_negotiated);
  // The stored form keeps the protocol's text only when one was negotiated.
  EXPECT_EQ(first.info.was_alpn_negotiated ? first.info.alpn_negotiated_protocol
                                           : std::string(),
            stored.alpn_negotiated_protocol);
  EXPECT_EQ(first.info.proxy_chain, stored.proxy_chain);
  EXPECT_EQ(first.info.request_time, stored.request_time);
  EXPECT_EQ(first.info.response_time, stored.response_time);
  EXPECT_EQ(first.info.original_response_time, stored.original_response_time);
  EXPECT_EQ(first.info.headers->StatusLine(), stored.headers->StatusLine());
  EXPECT_EQ(first.info.headers->JoinedValue("etag"),
            stored.headers->JoinedValue("etag"));
  EXPECT_EQ(1u, server_.AccessLog(1).size());
  cache_.reset();
}

// A cache made over the directory at once after the last one went waits
// for the old store's closing work and then serves what it stored.
TEST_P(HttpCacheNginxTest, ANewCacheWaitsForTheOldStoreToLetGoOfTheDirectory) {
  ASSERT_TRUE(server_.ok());
  if (GetParam() == Store::kMemory) GTEST_SKIP() << "a memory store forgets";
  ASSERT_EQ(OK, Run(Get("/fresh.txt")).rv);
  for (int i = 0; i < 3; ++i) {
    cache_.reset();
    cache_ = MakeCache();
    Result again = Run(Get("/fresh.txt"));
    ASSERT_EQ(OK, again.rv) << i;
    EXPECT_EQ(CacheEntryStatus::kUsed, again.cache_status) << i;
    EXPECT_EQ("body of fresh.txt\n", again.body) << i;
  }
  EXPECT_EQ(1u, server_.AccessLog(1).size());
  // Gone for good, the store hands the directory back.
  cache_.reset();
  EXPECT_TRUE(WaitForStoreToLetGo());
}

INSTANTIATE_TEST_SUITE_P(Stores, HttpCacheNginxTest,
                         testing::Values(Store::kMemory, Store::kBlockFile,
                                         Store::kSimple, Store::kSql),
                         [](const testing::TestParamInfo<Store>& info) {
                           switch (info.param) {
                             case Store::kMemory:
                               return "Memory";
                             case Store::kBlockFile:
                               return "BlockFile";
                             case Store::kSimple:
                               return "Simple";
                             case Store::kSql:
                               return "Sql";
                           }
                           return "Unknown";
                         });

TEST(HttpCacheBackendFactoryTest, HasExistingFileToLoadLooksForAFile) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  ThreadPoolScope pool;
  RemovedDirectory root;
  root.path = test::ScratchDir("http-cache-existing");
  const fs::path with_file = root.path / "with-file";
  const fs::path only_directories = root.path / "only-directories";
  fs::create_directories(with_file);
  fs::create_directories(only_directories / "inner");
  std::ofstream(with_file / "index") << "x";
  struct Case {
    const char* name;
    std::string directory;
    bool found;
  } cases[] = {
      {"no directory given", "", false},
      {"a missing directory", (root.path / "missing").string(), false},
      {"an empty directory", root.path.string() + "/only-directories/inner", false},
      {"directories but no file", only_directories.string(), false},
      {"a file", with_file.string(), true},
  };
  for (const Case& c : cases) {
    HttpCacheBackendFactory factory(disk_cache::kDiskCacheKind,
                                    disk_cache::BackendChoice::kBlockFile,
                                    nullptr, base::FilePath(c.directory), 0,
                                    false);
    std::optional<bool> answer;
    factory.HasExistingFileToLoad(base::BindSingleUse(
        [](std::optional<bool>* out, bool found) { *out = found; }, &answer));
    for (int i = 0; i < 20 && !answer; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    EXPECT_EQ(std::optional<bool>(c.found), answer) << c.name;
  }
}

// Early creation makes the disk store's backend before any request; told
// to look first, only over a directory that holds a file to load.
TEST(HttpCacheBackendFactoryTest, EarlyBackendCreation) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  ThreadPoolScope pool;
  RemovedDirectory root;
  root.path = test::ScratchDir("http-cache-early");
  const fs::path with_file = root.path / "with-file";
  fs::create_directories(root.path / "empty");
  test::SessionEnvironment env;
  {
    // A store written there before.
    HttpCache earlier(std::make_unique<HttpNetworkLayer>(env.session()),
                      std::make_unique<HttpCacheBackendFactory>(
                          disk_cache::kDiskCacheKind,
                          disk_cache::BackendChoice::kBlockFile, nullptr,
                          base::FilePath(with_file.string()), 1 << 20, false),
                      nullptr);
    TestCompletionCallback created;
    ASSERT_EQ(OK, created.GetResult(earlier.CreateBackend(created.callback())));
  }
  ASSERT_TRUE(WaitForStoreToLetGo(with_file));
  ASSERT_TRUE(fs::exists(with_file / "index"));
  struct Case {
    const char* name;
    bool memory;
    std::string directory;
    bool check_disk;
    bool created;
    int recorded;  // -1: nothing recorded, else the boolean recorded.
  } cases[] = {
      {"made at once", false, (root.path / "fresh").string(), false, true, 1},
      {"a file to load", false, with_file.string(), true, true, 1},
      {"an empty directory", false, (root.path / "empty").string(), true,
       false, 0},
      {"a missing directory", false, (root.path / "missing").string(), true,
       false, 0},
      {"a memory store", true, "", false, false, -1},
  };
  const char kName[] = "HttpCache.CreateBackendEarly";
  for (const Case& c : cases) {
    std::unique_ptr<HttpCacheBackendFactory> factory =
        c.memory ? HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(1 << 20)
                 : std::make_unique<HttpCacheBackendFactory>(
                       disk_cache::kDiskCacheKind,
                       disk_cache::BackendChoice::kBlockFile, nullptr,
                       base::FilePath(c.directory), 1 << 20, false);
    const std::map<int64_t, int64_t> before =
        base::GetHistogramSamplesForTesting(kName);
    auto cache = std::make_unique<HttpCache>(
        std::make_unique<HttpNetworkLayer>(env.session()), std::move(factory),
        nullptr);
    cache->CreateBackendEarly(c.check_disk);
    std::map<int64_t, int64_t> expected = before;
    if (c.recorded >= 0) ++expected[c.recorded];
    // The look at the directory is one task on the pool and its answer.
    for (int i = 0; i < 20 && base::GetHistogramSamplesForTesting(kName) != expected;
         ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    EXPECT_EQ(expected, base::GetHistogramSamplesForTesting(kName)) << c.name;
    EXPECT_EQ(c.created, cache->HttpCacheCurrentBackend() != nullptr ||
                             cache->building_backend_for_testing())
        << c.name;
    if (c.created) {
      // A creation under way: a request for the backend waits for its end.
      TestCompletionCallback created;
      EXPECT_EQ(OK, created.GetResult(cache->CreateBackend(created.callback())))
          << c.name;
      EXPECT_TRUE(cache->HttpCacheCurrentBackend()) << c.name;
      // Once made, the store is the answer to every later request for it.
      EXPECT_EQ(OK, cache->CreateBackend(NetCompletionCallback())) << c.name;
    }
    cache.reset();
    if (!c.memory) {
      EXPECT_TRUE(WaitForStoreToLetGo(c.directory)) << c.name;
    }
  }
}

// A request whose host does not resolve: the response the caller reads
// carries the resolution's error, as the network layer reported it.
TEST(HttpCacheResolveErrorTest, AFailedResolutionReachesTheResponse) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  for (int error : {ERR_NAME_NOT_RESOLVED, ERR_DNS_TIMED_OUT}) {
    SCOPED_TRACE(error);
    test::ScriptedHostResolver resolver;
    resolver.answer.mode = test::Mode::kAsync;
    resolver.answer.error = error;
    test::SessionEnvironment env(
        HttpNetworkSessionParams(), nullptr, /*with_resolver=*/false, nullptr,
        nullptr, nullptr, nullptr,
        [&resolver](HttpNetworkSessionContext& context) {
          context.host_resolver = &resolver;
        });
    ShiftedWallClock clock;
    HttpCache cache(std::make_unique<HttpNetworkLayer>(env.session()),
                    HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(1 << 20),
                    &clock);
    HttpRequestInfo request;
    request.url = url::CanonicalURL("http://nowhere.test/");
    request.method = "GET";
    std::unique_ptr<HttpTransaction> trans =
        cache.CreateTransaction(NetRequestPriority::MEDIUM);
    TestCompletionCallback callback;
    EXPECT_EQ(error, callback.GetResult(trans->Start(&request, callback.callback(),
                                                     SourcedNetLog())));
    ASSERT_EQ(1u, resolver.asked.size());
    EXPECT_EQ("nowhere.test", resolver.asked[0].host);
    EXPECT_EQ(error, trans->ResponseInfo()->resolve_error_info.error);
    EXPECT_FALSE(trans->ResponseInfo()->resolve_error_info.is_secure_network_error);
    trans.reset();
    base::RunLoop().RunUntilIdle();
  }
}

// The No-Vary-Search index loaded from disk takes the configured size
// before the entries recorded while it loaded join it: a snapshot written
// under a smaller size costs neither its own entries nor the new ones.
TEST(HttpCacheNoVarySearchIndexTest, LoadedIndexTakesTheConfiguredSizeFirst) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO,
                                    /*is_main_thread=*/true};
  ThreadPoolScope pool;
  test::SessionEnvironment env;
  RemovedDirectory index_dir{test::ScratchDir("nvs-index-limit")};
  ShiftedWallClock clock;
  auto make_cache = [&](const char* max_entries) {
    base::ScopedFeatureParamsForTesting params(kHttpCacheNoVarySearch,
                                               {{"max_entries", max_entries}});
    return std::make_unique<HttpCache>(
        std::make_unique<HttpNetworkLayer>(env.session()),
        HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(1 << 20),
        &clock,
        NoVarySearchFileOperations::Create(base::FilePath(),
                                           base::FilePath(index_dir.path.string())));
  };
  auto settle = [] {
    for (int i = 0; i < 4; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
  };
  auto request = [](const std::string& url) {
    HttpRequestInfo info;
    info.url = url::CanonicalURL(url);
    info.method = "GET";
    return info;
  };
  const HttpResponseHeaders ignores_utm(HttpText::JoinRawHeaderBlock(
      "HTTP/1.1 200 OK\nNo-Vary-Search: params=(\"utm\")\n"));
  // A first run, sized for one entry, stores one.
  std::unique_ptr<HttpCache> cache = make_cache("1");
  EXPECT_EQ(OK, cache->CreateBackend(NetCompletionCallback()));
  settle();
  cache->no_vary_search_cache()->InsertFromResponse(request("http://a.test/a?utm=1"),
                                                    ignores_utm);
  settle();
  cache.reset();
  settle();
  // The next, sized for five, records another while the first one's loads.
  cache = make_cache("5");
  EXPECT_EQ(OK, cache->CreateBackend(NetCompletionCallback()));
  NoVarySearchCache* while_loading = cache->no_vary_search_cache();
  while_loading->InsertFromResponse(request("http://a.test/b?utm=1"), ignores_utm);
  settle();
  NoVarySearchCache* index = cache->no_vary_search_cache();
  ASSERT_NE(while_loading, index) << "the stored index was not loaded";
  EXPECT_EQ(5u, index->max_entries());
  EXPECT_EQ(2u, index->size());
  for (const char* path : {"/a", "/b"}) {
    auto found = index->Lookup(request(std::string("http://a.test") + path + "?utm=2"));
    ASSERT_TRUE(found) << path;
    EXPECT_EQ(std::string("http://a.test") + path + "?utm=1", found->original_url.spec());
  }
  cache.reset();
  settle();
}

}  // namespace
}  // namespace net

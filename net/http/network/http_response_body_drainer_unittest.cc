// The body drainer over a scripted stream: its 16,384-byte limit and its
// 5 s limit on an injected clock.

#include "net/http/network/http_response_body_drainer.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/http_stream.h"

namespace net {
namespace {

// Reads answer from a script; a read past it stays pending.
class ScriptedStream : public HttpStream {
 public:
  // Lives in the fixture rather than in the stream, so a test can still read it after the stream
  // has been destroyed.
  struct Outcome {
    bool closed = false;
    bool not_reusable = false;
    bool destroyed = false;
  };

  ScriptedStream(int64_t body_size, std::deque<int> reads, Outcome* outcome)
      : body_size_(body_size), reads_(std::move(reads)), outcome_(outcome) {}
  ~ScriptedStream() override { outcome_->destroyed = true; }

  void RegisterRequest(const HttpRequestInfo*) override {}
  [[nodiscard]] int InitializeStream(bool, NetRequestPriority,
                                     const SourcedNetLog&,
                                     NetCompletionCallback) override {
    return OK;
  }
  [[nodiscard]] int SendRequest(const HttpRequestHeaders&, HttpResponseInfo*,
                                NetCompletionCallback) override {
    return OK;
  }
  [[nodiscard]] int ReadResponseHeaders(NetCompletionCallback) override {
    return OK;
  }
  [[nodiscard]] int ReadResponseBody(NetBuffer*, int buf_len,
                                     NetCompletionCallback callback) override {
    // The callback is kept but never run, so a drain that gets here can only end through the time
    // limit.
    if (reads_.empty()) {
      pending_ = std::move(callback);
      return ERR_IO_PENDING;
    }
    int rv = reads_.front();
    reads_.pop_front();
    // A scripted count is cut to the room the drainer offers, as a real read can't return more
    // than the buffer holds.
    if (rv > buf_len) rv = buf_len;
    if (rv > 0) read_ += rv;
    return rv;
  }
  void Close(bool not_reusable) override {
    outcome_->closed = true;
    outcome_->not_reusable = not_reusable;
  }
  bool IsResponseBodyComplete() const override { return read_ >= body_size_; }
  bool IsConnectionReused() const override { return false; }
  void SetConnectionReused() override {}
  // Follows body completion, so a drain that ends in Finish is reusable only if the whole body was
  // read.
  bool CanReuseConnection() const override { return IsResponseBodyComplete(); }
  int64_t GetTotalReceivedBytes() const override { return read_; }
  int64_t GetTotalSentBytes() const override { return 0; }
  bool GetLoadTimingInfo(LoadTimingRecord*) const override { return false; }
  void PopulateInternalTimingInfo(HttpStreamInternalTiming*) const override {}
  void GetSSLInfo(SSLInfo*) override {}
  [[nodiscard]] int GetRemoteEndpoint(IPEndPoint*) override {
    return ERR_SOCKET_NOT_CONNECTED;
  }
  void Drain(HttpNetworkSession*) override {}
  void PopulateNetErrorDetails(NetErrorDetails*) override {}
  void SetPriority(NetRequestPriority) override {}
  std::unique_ptr<HttpStream> RenewStreamForAuth() override { return nullptr; }
  void SetRequestHeadersCallback(RequestHeadersCallback) override {}
  void SetRequestIdempotency(Idempotency) override {}
  const std::set<std::string>& GetDnsAliases() const override {
    return aliases_;
  }
  std::string_view GetAcceptChViaAlps() const override { return {}; }
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override {
    return std::nullopt;
  }

 private:
  const int64_t body_size_;
  std::deque<int> reads_;
  Outcome* const outcome_;
  int64_t read_ = 0;
  NetCompletionCallback pending_;
  std::set<std::string> aliases_;
};

class HttpResponseBodyDrainerTest : public testing::Test {
 protected:
  // Scripted reads answer synchronously, so unless the script runs out, the drainer is created,
  // run and destroyed before this returns.
  void Drain(int64_t body_size, std::deque<int> reads) {
    env_.session()->StartResponseDrainer(
        std::make_unique<HttpResponseBodyDrainer>(
            std::make_unique<ScriptedStream>(body_size, std::move(reads),
                                             &outcome_)));
  }

  // Declared before env_, which takes this clock in its initializer; members are built in
  // declaration order.
  base::MockTimeEnvironment time_;
  test::SessionEnvironment env_{HttpNetworkSessionParams(),
                                time_.GetMockTickClock(),
                                /*with_resolver=*/false};
  ScriptedStream::Outcome outcome_;
};

// The 0 read is no early end here: DoDrainComplete asks for completeness first, and 0 of 0 bytes
// is complete.
TEST_F(HttpResponseBodyDrainerTest, CompleteBodyIsKeptAtOnce) {
  Drain(0, {0});
  EXPECT_TRUE(outcome_.destroyed);
  EXPECT_FALSE(outcome_.not_reusable);
  EXPECT_EQ(0u, env_.session()->response_drainer_count());
}

// 8,192 + 8,192 = 16,384 reaches the limit and the body's end in the same read, and the end is
// checked first.
TEST_F(HttpResponseBodyDrainerTest, ExactlyTheLimitIsDrainedAndKept) {
  Drain(16384, {8192, 8192});
  EXPECT_TRUE(outcome_.destroyed);
  EXPECT_TRUE(outcome_.closed);
  EXPECT_FALSE(outcome_.not_reusable);
}

// After two reads 16,384 bytes are in and one is missing, so the drain stops with
// ERR_RESPONSE_BODY_TOO_BIG_TO_DRAIN; the scripted third read is never asked for.
TEST_F(HttpResponseBodyDrainerTest, OneByteMoreIsTooBigAndClosed) {
  Drain(16385, {8192, 8192, 1});
  EXPECT_TRUE(outcome_.destroyed);
  EXPECT_TRUE(outcome_.not_reusable);
}

// 10 of 100 bytes arrive, then 0: ERR_CONNECTION_CLOSED, a negative result, makes Finish close the
// stream as not reusable.
TEST_F(HttpResponseBodyDrainerTest, EndOfDataBeforeBodyEndCloses) {
  Drain(100, {10, 0});
  EXPECT_TRUE(outcome_.destroyed);
  EXPECT_TRUE(outcome_.not_reusable);
}

// The second read finds the script empty and stays pending, which starts the timer. 4,999 ms leave
// it waiting; the next 1 ms reaches 5,000 and OnTimeout closes the stream and removes the drainer.
TEST_F(HttpResponseBodyDrainerTest, PendingReadClosesAfterFiveSeconds) {
  Drain(100, {10});
  EXPECT_FALSE(outcome_.destroyed);
  EXPECT_EQ(1u, env_.session()->response_drainer_count());
  time_.FastForwardBy(base::TimeDelta::FromMilliseconds(4999));
  EXPECT_FALSE(outcome_.destroyed);
  time_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_TRUE(outcome_.destroyed);
  EXPECT_TRUE(outcome_.not_reusable);
  EXPECT_EQ(0u, env_.session()->response_drainer_count());
}

// The time limit's task is posted under its fixed location.
TEST_F(HttpResponseBodyDrainerTest, TimeLimitCarriesItsLocation) {
  // Wraps the mock clock's runner, so a post is both recorded here and run when time_ moves on.
  const auto recording = base::MakeTaskRunnerRef<test::LocationRecordingRunner>(
      time_.runner());
  base::CurrentSequencedRunnerScope scope(
      recording, base::CurrentSequencedRunnerScope::Override());
  Drain(100, {10});
  // Comparing the whole vector also shows that the timer is the one thing that posted a task
  // during the drain.
  EXPECT_EQ(std::vector<std::string>{
                "Start@net/http/http_response_body_drainer:34"},
            recording->posted_from());
  time_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_TRUE(outcome_.destroyed);
}

}  // namespace
}  // namespace net

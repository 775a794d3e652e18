/*
 * Runs the persister and a real TransportSecurityState together on a mock clock and a temporary
 * file, and checks the exact text written, when it is written and what a load accepts. Tests learn
 * entries through the state, move time or drain tasks, then read the file or look hosts up again.
 * The persister is held in a local variable, so it is destroyed before the fixture's state, as its
 * constructor requires.
 */
#include "net/http/transport_security/transport_security_persister.h"

#include <string>

#include "base/base64.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"

namespace net {
namespace {

using State = TransportSecurityState;

// Gives the "host" value that the file holds for a name, by the same digest function the state
// uses for its keys.
std::string HostKey(std::string_view host) {
  State::HostDigest digest;
  EXPECT_TRUE(State::HostDigestOf(host, &digest));
  return base::EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(digest.data()), 32));
}

class TransportSecurityPersisterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    path_ = temp_.GetPath().Append("TransportSecurity");
    // The load also takes its time from the state, so expiry checks and write timers follow one
    // clock.
    state_.SetClockForTesting(env_.GetMockClock());
  }

  std::unique_ptr<TransportSecurityPersister> MakePersister() {
    auto persister = std::make_unique<TransportSecurityPersister>(
        &state_, env_.runner(), path_);
    env_.RunUntilIdle();  // the load
    return persister;
  }
  // The marker tells a missing file apart from an empty one.
  std::string FileText() {
    std::string text;
    return base::ReadFileToString(path_, &text) ? text : std::string("<none>");
  }
  base::WallTime Now() { return env_.GetMockClock()->Now(); }

  base::MockTimeEnvironment env_;
  base::ScopedTempDir temp_;
  base::FilePath path_;
  State state_;
};

TEST_F(TransportSecurityPersisterTest, WritesTheExactFileOnceAfterTheInterval) {
  auto persister = MakePersister();
  const base::TimeDelta interval = TransportSecurityPersister::CommitInterval();
  EXPECT_EQ(interval, base::TimeDelta::FromSeconds(600));
  state_.LearnHsts("a.test", Now() + base::TimeDelta::FromSeconds(1000), true);
  state_.LearnHsts("b.test", Now() + base::TimeDelta::FromSeconds(1000), false);
  // At 599 of 600 seconds nothing may be on disk yet; the next single second has to bring the
  // write.
  env_.FastForwardBy(interval - base::TimeDelta::FromSeconds(1));
  EXPECT_EQ(FileText(), "<none>");
  env_.FastForwardBy(base::TimeDelta::FromSeconds(1));
  const std::string text = FileText();
  // Both changes in one write; removing the file shows no second one.
  ASSERT_TRUE(base::DeleteFile(path_));
  env_.FastForwardBy(interval * 2);
  EXPECT_EQ(FileText(), "<none>");

  // The observed time is when the entry was learned, not when it was written 600 seconds later, so
  // it equals the clock's start.
  const double start = 1767225600;
  // Keys come out in alphabetical order and whole doubles end in ".0", so the expiry reads
  // 1767226600.0.
  auto item = [&](const char* host, bool subdomains) {
    return "{\"expiry\":" + std::to_string(static_cast<int64_t>(start) + 1000) +
           ".0,\"host\":\"" + HostKey(host) +
           "\",\"mode\":\"force-https\",\"sts_include_subdomains\":" +
           (subdomains ? "true" : "false") + ",\"sts_observed\":" +
           std::to_string(static_cast<int64_t>(start)) + ".0}";
  };
  // Entries in key order.
  State::HostDigest a, b;
  ASSERT_TRUE(State::HostDigestOf("a.test", &a));
  ASSERT_TRUE(State::HostDigestOf("b.test", &b));
  // The state orders entries by digest rather than by name, so the expected order has to be worked
  // out.
  const std::string items = a < b ? item("a.test", true) + "," + item("b.test", false)
                                  : item("b.test", false) + "," + item("a.test", true);
  EXPECT_EQ(text, "{\"sts\":[" + items + "],\"version\":2}");
}

TEST_F(TransportSecurityPersisterTest, FlushesAPendingWriteWhenDestroyed) {
  auto persister = MakePersister();
  state_.LearnHsts("a.test", Now() + base::TimeDelta::FromSeconds(1000), true);
  // The clock is not advanced, so the commit timer cannot fire and the write must come from the
  // destructor.
  persister.reset();
  env_.RunUntilIdle();
  EXPECT_NE(FileText().find(HostKey("a.test")), std::string::npos);
}

TEST_F(TransportSecurityPersisterTest, ForgettingWritesAtOnce) {
  auto persister = MakePersister();
  state_.LearnHsts("a.test", Now() + base::TimeDelta::FromSeconds(1000), true);
  bool done = false;
  // The start of the range is inclusive, so an entry observed at exactly Now() is removed.
  state_.DeleteLearnedDataBetween(
      Now(), Now() + base::TimeDelta::FromSeconds(1),
      base::BindSingleUse([](bool* d) { *d = true; }, &done));
  EXPECT_FALSE(done);  // runs on the foreground sequence after the write
  env_.RunUntilIdle();
  EXPECT_TRUE(done);
  // An empty list is still written as a valid file, which replaces whatever an earlier write left.
  EXPECT_EQ(FileText(), "{\"sts\":[],\"version\":2}");
}

TEST_F(TransportSecurityPersisterTest, LoadKeepsValidEntriesOnly) {
  const std::string good = HostKey("good.test");
  // One byte under and one over the 32 a digest needs; both are valid base64, so the length check
  // is what refuses them.
  const std::string short_key = base::EncodeBase64(std::string(31, 'x'));
  const std::string long_key = base::EncodeBase64(std::string(33, 'x'));
  // The observed time is the integer 0, while the expiry gets a fraction from std::to_string, so
  // both number forms are read.
  auto element = [&](const std::string& host, const char* mode,
                     double expiry) {
    return "{\"host\":\"" + host + "\",\"mode\":\"" + mode +
           "\",\"sts_include_subdomains\":true,\"sts_observed\":0,"
           "\"expiry\":" + std::to_string(expiry) + "}";
  };
  const double now = 1767225600;
  const std::string file =
      "{\"version\":2,\"sts\":[" + element(short_key, "force-https", now + 10) +
      "," + element(long_key, "force-https", now + 10) + "," +
      element(HostKey("default.test"), "default", now + 10) + "," +
      element(HostKey("expired.test"), "force-https", now - 1) + "," +
      element(HostKey("at-now.test"), "force-https", now) + "," +
      "{\"host\":\"" + HostKey("partial.test") + "\"}," +
      element(good, "force-https", now + 10) + "]}";
  ASSERT_TRUE(base::WriteFile(path_, file));
  auto persister = MakePersister();
  State::HstsEntry entry;
  EXPECT_TRUE(state_.LookupLearnedHsts("good.test", &entry));
  // An observed time of 0 in the file stands for the null time.
  EXPECT_TRUE(entry.last_observed.IsNull());
  EXPECT_TRUE(state_.LookupLearnedHsts("at-now.test", &entry));
  for (const char* host : {"default.test", "expired.test", "partial.test"})
    EXPECT_FALSE(state_.LookupLearnedHsts(host, &entry)) << host;
  // Counts good.test and at-now.test. The two keys of wrong length belong to no host name that
  // could be looked up, so the size is what shows they were refused.
  EXPECT_EQ(state_.learned_hsts().size(), 2u);
}

TEST_F(TransportSecurityPersisterTest, DamagedFileLosesNothing) {
  for (const char* file : {"not json", "{\"version\":1,\"sts\":[]}",
                           "{\"version\":\"2\",\"sts\":[]}", ""}) {
    // No persister is attached at this point, so learning schedules no write that could replace
    // the file made below. Had the load accepted the file, it would have cleared this entry.
    state_.LearnHsts("learned.test", Now() + base::TimeDelta::FromSeconds(100),
                     false);
    ASSERT_TRUE(base::WriteFile(path_, std::string_view(file)));
    auto persister = MakePersister();
    State::HstsEntry entry;
    EXPECT_TRUE(state_.LookupLearnedHsts("learned.test", &entry)) << file;
  }
}

}  // namespace
}  // namespace net

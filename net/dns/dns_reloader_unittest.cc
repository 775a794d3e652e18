/*
 * Drives a DnsReloader whose resolver operations only count calls. The counters are per thread,
 * because a reload acts on the calling thread's state alone; a shared atomic adds up closes that
 * happen while a thread exits, when its own counters can no longer be read.
 */
#include "net/dns/dns_reloader.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"

namespace net {
namespace {

// Calls made by reloaders under test, counted per thread and overall.
thread_local int t_inits = 0;
thread_local int t_closes = 0;
std::atomic<int> g_closes{0};

void CountInit() { ++t_inits; }
void CountClose() {
  ++t_closes;
  ++g_closes;
}

class DnsReloaderTest : public testing::Test {
 protected:
  void SetUp() override { t_inits = t_closes = 0; }
  DnsReloader reloader_{{&CountInit, &CountClose}};
};

TEST_F(DnsReloaderTest, FirstCallOnAThreadOnlyInitialises) {
  reloader_.MaybeReload();
  reloader_.MaybeReload();
  EXPECT_EQ(t_inits, 1);
  EXPECT_EQ(t_closes, 0);
}

TEST_F(DnsReloaderTest, DnsChangesCauseOneReloadOnTheNextCall) {
  reloader_.MaybeReload();
  // Two changes before the next call are expected to cost a single reload.
  reloader_.OnDnsChanged();
  reloader_.OnDnsChanged();
  reloader_.MaybeReload();
  EXPECT_EQ(t_inits, 2);
  EXPECT_EQ(t_closes, 1);
  reloader_.MaybeReload();
  EXPECT_EQ(t_inits, 2);
  EXPECT_EQ(t_closes, 1);
}

TEST_F(DnsReloaderTest, EachThreadKeepsItsOwnStateAndClosesItAtExit) {
  reloader_.MaybeReload();
  reloader_.OnDnsChanged();
  // SetUp does not reset g_closes, so the test compares against a starting value.
  const int closes_before = g_closes;
  int other_inits = -1;
  int other_closes = -1;
  std::thread other([&] {
    reloader_.MaybeReload();
    other_inits = t_inits;
    other_closes = t_closes;
  });
  // The join must come first: it makes the other thread's writes and its exit-time close visible
  // here.
  other.join();
  // The new thread starts at the current generation: no close.
  EXPECT_EQ(other_inits, 1);
  EXPECT_EQ(other_closes, 0);
  EXPECT_EQ(g_closes - closes_before, 1) << "thread exit closes its state";
  // The change still reaches this thread.
  reloader_.MaybeReload();
  EXPECT_EQ(t_inits, 2);
  EXPECT_EQ(t_closes, 1);
}

}  // namespace
}  // namespace net

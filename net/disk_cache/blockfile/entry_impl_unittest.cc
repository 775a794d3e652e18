// Stream transfers of block-file entries that go to a file run on a file
// thread the test holds shut: while they are out the store counts them as
// pending I/O, a store shut down meanwhile waits for them, and what they
// read and wrote is what a synchronous store would have. Reads and writes
// made without a callback run on the cache thread too, behind its work.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "base/threading/thread_restrictions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/block_file_test_util.h"
#include "net/disk_cache/blockfile/disk_cache_file.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"

namespace disk_cache {
namespace {

using test::BufferOf;
using test::ResultWaiter;

using test::IsPending;
using test::IsPendingOpen;

// `size` bytes that differ from one offset to the next.
std::string Pattern(int size) {
  std::string out;
  for (int i = 0; i < size; ++i) {
    out.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  }
  return out;
}

constexpr int kSmallStream = 500;     // written out into blocks
constexpr int kLargeStream = 20000;   // written out into an external file

class EntryFileIoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    path_ = dir_.GetPath().Append("cache");
    ASSERT_TRUE(file_thread_.Start());
    DiskCacheFile::SetTransferRunnerForTesting(file_thread_.GetTaskRunner());
    Open();
    // One entry with a stream in blocks and one in an external file; once
    // closed, reads of either go to its file.
    EntryOpenResult entry = OpenOrCreate(true);
    ASSERT_EQ(net::OK, entry.net_error());
    ASSERT_EQ(kSmallStream, Write(entry.entry(), 0, 0, Pattern(kSmallStream)));
    ASSERT_EQ(kLargeStream, Write(entry.entry(), 1, 0, Pattern(kLargeStream)));
  }
  void TearDown() override {
    gate_.Signal();
    backend_.reset();
    env_.RunUntilIdle();
    DiskCacheFile::SetDrainObserverForTesting({});
    DiskCacheFile::SetTransferRunnerForTesting(nullptr);
  }

  void Open() {
    backend_ = BackendImpl::CreateWithOwnThread(path_, kDiskCacheKind, &net_log_);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> waiter;
    ASSERT_EQ(net::OK, waiter.Get(backend_->Init(waiter.callback()), IsPending));
  }
  EntryOpenResult OpenOrCreate(bool create) {
    ResultWaiter<EntryOpenResult> waiter;
    return waiter.Get(create ? backend_->CreateEntry("k", {}, waiter.callback())
                             : backend_->OpenEntry("k", {}, waiter.callback()),
                      IsPendingOpen);
  }
  EntryOpenResult OpenEntry() { return OpenOrCreate(false); }
  int Write(DiskCacheEntry* entry, int index, int offset,
            const std::string& data) {
    auto buffer = BufferOf(data);
    ResultWaiter<int> waiter;
    return waiter.Get(entry->WriteData(index, offset, buffer.get(),
                                       buffer->size(), waiter.callback(), false),
                      IsPending);
  }
  std::string Read(DiskCacheEntry* entry, int index, int offset, int length) {
    auto buffer = net::SizedNetBuffer::Create(length);
    ResultWaiter<int> waiter;
    const int rv = waiter.Get(entry->ReadData(index, offset, buffer.get(),
                                              length, waiter.callback()),
                              IsPending);
    if (rv < 0) return "error " + std::to_string(rv);
    return std::string(buffer->data(), static_cast<size_t>(rv));
  }

  // Transfers posted from now on wait until the gate opens.
  void CloseGate() {
    gate_.Reset();
    file_thread_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([gate = &gate_] {
          base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
              FROM_HERE);
          gate->Wait(FROM_HERE);
        }));
  }

  // The store's pending I/O and load verdict, read on its cache thread
  // after everything posted so far has run there.
  std::pair<int, bool> PendingAndLoaded() {
    std::pair<int, bool> out;
    backend_->RunOnCacheThreadForTesting(base::BindSingleUse([&] {
      out = {backend_->pending_io(), backend_->IsLoaded()};
    }));
    return out;
  }
  std::string ReportedPendingIo() {
    std::vector<std::pair<std::string, std::string>> stats;
    backend_->ReportStats(&stats);
    for (const auto& [name, value] : stats) {
      if (name == "Pending IO") return value;
    }
    return "missing";
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  base::FilePath path_;
  base::Thread file_thread_{"DiskCacheFileThread"};
  base::WaitableEvent gate_{base::WaitableEvent::ResetMode::MANUAL,
                            base::WaitableEvent::StartState::SIGNALED};
  net::NetLog net_log_;
  std::unique_ptr<BackendImpl> backend_;
};

// Reads of both kinds of storage and a write straight to the external file
// stay pending while the file thread is held; the store counts each one,
// calls itself loaded above five, and every caller gets what a synchronous
// transfer would have given once the thread runs.
TEST_F(EntryFileIoTest, TransfersInFlightAreCountedAsPendingIo) {
  EntryOpenResult entry = OpenEntry();
  ASSERT_EQ(net::OK, entry.net_error());
  EXPECT_EQ((std::pair<int, bool>{0, false}), PendingAndLoaded());
  CloseGate();

  struct Transfer {
    bool write;
    int index, offset, length;
  };
  const Transfer kTransfers[] = {
      {false, 0, 0, kSmallStream},
      {false, 0, 100, 50},
      {false, 1, 0, 4096},
      {false, 1, 19000, 2000},  // cut at the stream's end
      // Beyond the stored end of an external stream: straight to the file.
      {true, 1, 25000, 1000},
      {false, 1, 5000, 100},
  };
  const std::string small = Pattern(kSmallStream);
  const std::string large = Pattern(kLargeStream);
  const std::string written(1000, 'W');
  std::vector<net::NetBufferRef<net::NetBuffer>> buffers;
  std::vector<int> results(std::size(kTransfers), 1);
  constexpr int count =
      static_cast<int>(sizeof(kTransfers) / sizeof(kTransfers[0]));
  int done = 0;
  base::RunLoop all_done;
  for (size_t i = 0; i < std::size(kTransfers); ++i) {
    const Transfer& t = kTransfers[i];
    auto callback = base::BindSingleUse(
        [&results, &done, &all_done, i](int rv) {
          results[i] = rv;
          if (++done == count) all_done.Quit();
        });
    if (t.write) {
      buffers.push_back(BufferOf(written));
      EXPECT_EQ(net::ERR_IO_PENDING,
                entry.entry()->WriteData(t.index, t.offset, buffers.back().get(),
                                         t.length, std::move(callback), false));
    } else {
      buffers.emplace_back(net::SizedNetBuffer::Create(t.length).get());
      EXPECT_EQ(net::ERR_IO_PENDING,
                entry.entry()->ReadData(t.index, t.offset, buffers.back().get(),
                                        t.length, std::move(callback)));
    }
    const int out = static_cast<int>(i) + 1;
    EXPECT_EQ((std::pair<int, bool>{out, out > 5}), PendingAndLoaded()) << i;
  }
  EXPECT_EQ("6", ReportedPendingIo());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(0, done) << "no transfer reported while the file thread is held";

  gate_.Signal();
  all_done.Run();
  EXPECT_EQ((std::vector<int>{kSmallStream, 50, 4096, 1000, 1000, 100}),
            results);
  auto bytes = [&](size_t i) {
    return std::string(buffers[i]->data(), static_cast<size_t>(results[i]));
  };
  EXPECT_EQ(small, bytes(0));
  EXPECT_EQ(small.substr(100, 50), bytes(1));
  EXPECT_EQ(large.substr(0, 4096), bytes(2));
  EXPECT_EQ(large.substr(19000), bytes(3));
  EXPECT_EQ(large.substr(5000, 100), bytes(5));
  EXPECT_EQ((std::pair<int, bool>{0, false}), PendingAndLoaded());
  EXPECT_EQ("0", ReportedPendingIo());

  EXPECT_EQ(26000, entry.entry()->StreamSize(1));
  EXPECT_EQ(written, Read(entry.entry(), 1, 25000, 1000));
  EXPECT_EQ(std::string(5000, '\0'), Read(entry.entry(), 1, 20000, 5000));
}

// A store shut down while its entry's transfers are out waits for them:
// their completions run first, the entry, released by its user before,
// goes only then, and the next run finds the write and a clean store.
TEST_F(EntryFileIoTest, ShutdownWaitsForTransfersInFlight) {
  std::atomic<int> waited_for{-1};
  {
    EntryOpenResult entry = OpenEntry();
    ASSERT_EQ(net::OK, entry.net_error());
    CloseGate();
    auto write = BufferOf(std::string(1000, 'W'));
    auto read = net::SizedNetBuffer::Create(kSmallStream);
    EXPECT_EQ(net::ERR_IO_PENDING,
              entry.entry()->WriteData(1, 25000, write.get(), 1000,
                                       base::BindSingleUse([](int) {}), false));
    EXPECT_EQ(net::ERR_IO_PENDING,
              entry.entry()->ReadData(0, 0, read.get(), kSmallStream,
                                      base::BindSingleUse([](int) {})));
    ASSERT_EQ(2, PendingAndLoaded().first);
    // The gate opens only once the shutdown is waiting.
    DiskCacheFile::SetDrainObserverForTesting(base::BindReusable([&] {
      waited_for = DiskCacheFile::PendingTransfersOnThisThread();
      gate_.Signal();
    }));
  }
  backend_.reset();
  EXPECT_EQ(2, waited_for.load());
  test::ExpectBlockFileReaderAccepts(path_, {"--clean"});

  DiskCacheFile::SetDrainObserverForTesting({});
  Open();
  EntryOpenResult entry = OpenEntry();
  ASSERT_EQ(net::OK, entry.net_error());
  ASSERT_EQ(26000, entry.entry()->StreamSize(1));
  EXPECT_EQ(Pattern(kLargeStream), Read(entry.entry(), 1, 0, kLargeStream));
  EXPECT_EQ(std::string(1000, 'W'), Read(entry.entry(), 1, 25000, 1000));
}

// A sparse read given a callback waits between children while a child's
// transfer is out. Cancelled then, it stops before the next child and
// reports what it read; a caller waiting to start the next operation hears
// after it. Uncancelled, the same read goes through every child.
TEST_F(EntryFileIoTest, ACancelledSparseReadStopsBeforeItsNextChild) {
  constexpr int kChild = 1 << 20;
  const std::string data = Pattern(2 * kChild);
  ResultWaiter<EntryOpenResult> create;
  EntryOpenResult parent = create.Get(
      backend_->CreateEntry("sparse", {}, create.callback()), IsPendingOpen);
  ASSERT_EQ(net::OK, parent.net_error());
  auto written = BufferOf(data);
  ResultWaiter<int> write;
  ASSERT_EQ(2 * kChild, write.Get(parent.entry()->WriteSparseData(
                                      0, written.get(), 2 * kChild, write.callback()),
                                  IsPending));
  parent = EntryOpenResult();
  ResultWaiter<EntryOpenResult> open;
  parent = open.Get(backend_->OpenEntry("sparse", {}, open.callback()), IsPendingOpen);
  ASSERT_EQ(net::OK, parent.net_error());

  CloseGate();
  std::vector<std::string> order;
  int read_rv = 1, ready_rv = 1;
  base::RunLoop both;
  auto buffer = net::SizedNetBuffer::Create(2 * kChild);
  EXPECT_EQ(net::ERR_IO_PENDING,
            parent.entry()->ReadSparseData(
                0, buffer.get(), 2 * kChild, base::BindSingleUse([&](int rv) {
                  order.push_back("read");
                  read_rv = rv;
                })));
  EXPECT_EQ(1, PendingAndLoaded().first) << "the first child's read is out";
  parent.entry()->CancelSparseIO();
  EXPECT_EQ(net::ERR_IO_PENDING,
            parent.entry()->ReadyForSparseIO(base::BindSingleUse([&](int rv) {
              order.push_back("ready");
              ready_rv = rv;
              both.Quit();
            })));
  gate_.Signal();
  both.Run();
  EXPECT_EQ((std::vector<std::string>{"read", "ready"}), order);
  EXPECT_EQ(kChild, read_rv);
  EXPECT_EQ(net::OK, ready_rv);
  EXPECT_TRUE(std::string(buffer->data(), kChild) == data.substr(0, kChild));

  ResultWaiter<int> again;
  ResultWaiter<int> ready;
  EXPECT_EQ(net::OK, ready.Get(parent.entry()->ReadyForSparseIO(ready.callback()),
                               IsPending));
  EXPECT_EQ(2 * kChild, again.Get(parent.entry()->ReadSparseData(
                                      0, buffer.get(), 2 * kChild, again.callback()),
                                  IsPending));
  EXPECT_TRUE(std::string(buffer->data(), 2 * kChild) == data);
}


// Records the parent entry's sparse events, by type and phase.
class SparseEventRecorder : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    using T = net::NetLogEventType;
    if (entry.type != T::SPARSE_WRITE && entry.type != T::CANCELLED) return;
    events.push_back({entry.type, entry.phase});
  }
  std::vector<std::pair<net::NetLogEventType, net::NetLogEventPhase>> events;
};

// A sparse write cancelled while a child's transfer is out reports the
// bytes written so far, logs the cancellation on the parent, and answers
// every caller waiting to start the next operation, after the write.
TEST_F(EntryFileIoTest, ACancelledSparseWriteReportsWhatItWrote) {
  constexpr int kChild = 1 << 20;
  constexpr int kStored = 20000;  // kept in an external file per child
  const std::string old_bytes = Pattern(kStored);
  {
    ResultWaiter<EntryOpenResult> create;
    EntryOpenResult parent = create.Get(
        backend_->CreateEntry("sparse", {}, create.callback()), IsPendingOpen);
    ASSERT_EQ(net::OK, parent.net_error());
    for (int64_t at : {int64_t{0}, int64_t{kChild}}) {
      auto written = BufferOf(old_bytes);
      ResultWaiter<int> write;
      ASSERT_EQ(kStored, write.Get(parent.entry()->WriteSparseData(
                                       at, written.get(), kStored,
                                       write.callback()),
                                   IsPending));
    }
  }
  ResultWaiter<EntryOpenResult> open;
  EntryOpenResult parent =
      open.Get(backend_->OpenEntry("sparse", {}, open.callback()), IsPendingOpen);
  ASSERT_EQ(net::OK, parent.net_error());

  SparseEventRecorder recorder;
  net_log_.AddObserver(&recorder, net::NetLogCaptureMode::kDefault);
  CloseGate();
  std::vector<std::string> order;
  int write_rv = 1;
  base::RunLoop all;
  // Past the first child's stored end, its piece goes straight to its file.
  constexpr int kAt = 25 * 1024;
  constexpr int kFirstPiece = kChild - kAt;
  const std::string new_bytes = Pattern(kFirstPiece + 5000).substr(7);
  auto buffer = BufferOf(new_bytes);
  EXPECT_EQ(net::ERR_IO_PENDING,
            parent.entry()->WriteSparseData(
                kAt, buffer.get(), buffer->size(), base::BindSingleUse([&](int rv) {
                  order.push_back("write");
                  write_rv = rv;
                })));
  ASSERT_EQ(1, PendingAndLoaded().first) << "the first child's write is out";
  parent.entry()->CancelSparseIO();
  for (const char* name : {"ready 1", "ready 2"}) {
    EXPECT_EQ(net::ERR_IO_PENDING,
              parent.entry()->ReadyForSparseIO(base::BindSingleUse([&, name](int rv) {
                order.push_back(std::string(name) + " " + std::to_string(rv));
                if (order.size() == 3) all.Quit();
              })));
  }
  gate_.Signal();
  all.Run();
  net_log_.RemoveObserver(&recorder);
  EXPECT_EQ((std::vector<std::string>{"write", "ready 1 0", "ready 2 0"}), order);
  EXPECT_EQ(kFirstPiece, write_rv);
  using T = net::NetLogEventType;
  using P = net::NetLogEventPhase;
  EXPECT_EQ((std::vector<std::pair<T, P>>{{T::SPARSE_WRITE, P::BEGIN},
                                          {T::CANCELLED, P::NONE},
                                          {T::SPARSE_WRITE, P::END}}),
            recorder.events);

  // The first child holds the new bytes; the second was not touched.
  auto read = net::SizedNetBuffer::Create(kChild);
  ResultWaiter<int> first;
  ASSERT_EQ(kFirstPiece, first.Get(parent.entry()->ReadSparseData(
                                       kAt, read.get(), kFirstPiece, first.callback()),
                                   IsPending));
  EXPECT_TRUE(std::string(read->data(), kFirstPiece) ==
              new_bytes.substr(0, kFirstPiece));
  ResultWaiter<int> second;
  ASSERT_EQ(kStored, second.Get(parent.entry()->ReadSparseData(
                                    kChild, read.get(), kChild, second.callback()),
                                IsPending));
  EXPECT_TRUE(std::string(read->data(), kStored) == old_bytes);
}

// Passes tasks on to the cache thread. While armed, every task posted
// through it also signals the armed event, so a test learns that a call
// handed work to the cache thread without waiting for that work to run.
class PostWatchingRunner final : public base::SingleThreadTaskRunner {
 public:
  explicit PostWatchingRunner(
      base::TaskRunnerRef<base::SingleThreadTaskRunner> target)
      : target_(std::move(target)) {}

  void Arm(base::WaitableEvent* on_post) {
    std::lock_guard<std::mutex> hold(lock_);
    on_post_ = on_post;
  }

  bool PostDelayedTask(const base::SourceLocation& from_here,
                       base::SingleUseClosure task,
                       base::TimeDelta delay) override {
    return Seen(target_->PostDelayedTask(from_here, std::move(task), delay));
  }
  bool PostNonNestableDelayedTask(const base::SourceLocation& from_here,
                                  base::SingleUseClosure task,
                                  base::TimeDelta delay) override {
    return Seen(target_->PostNonNestableDelayedTask(from_here, std::move(task),
                                                    delay));
  }
  bool PostDelayedTaskAt(const base::SourceLocation& from_here,
                         base::SingleUseClosure task,
                         base::MonotonicTime run_time,
                         base::DelayPolicy policy) override {
    return Seen(target_->PostDelayedTaskAt(from_here, std::move(task), run_time,
                                           policy));
  }
  bool IsOnCurrentSequence() const override {
    return target_->IsOnCurrentSequence();
  }

 private:
  ~PostWatchingRunner() override = default;

  bool Seen(bool posted) {
    std::lock_guard<std::mutex> hold(lock_);
    if (on_post_) on_post_->Signal();
    return posted;
  }

  const base::TaskRunnerRef<base::SingleThreadTaskRunner> target_;
  std::mutex lock_;
  base::WaitableEvent* on_post_ = nullptr;
};

// A store on a cache thread of the test's own, reached through a runner
// that tells when work is posted to it.
class CallWithoutCallbackTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir());
    ASSERT_TRUE(
        cache_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    runner_ = base::MakeTaskRunnerRef<PostWatchingRunner>(
        cache_thread_.GetTaskRunner());
    backend_ = std::make_unique<BackendImpl>(dir_.GetPath().Append("cache"),
                                             nullptr, runner_, kDiskCacheKind,
                                             nullptr);
    ASSERT_TRUE(backend_->SetMaxSize(8 * 1024 * 1024));
    ResultWaiter<int> init;
    ASSERT_EQ(net::OK, init.Get(backend_->Init(init.callback()), IsPending));
  }
  void TearDown() override {
    backend_.reset();
    env_.RunUntilIdle();
    cache_thread_.Stop();
  }

  struct Seen {
    int answer;    // what `call` answered on this thread
    int observed;  // what `look` found on the cache thread
  };
  // Holds the cache thread in a task of the test's, then runs `queue` and
  // `call` on this thread. The task lets go once `call` has posted work to
  // the cache thread, or once `call` has returned when it posted nothing,
  // and then runs `look` there: work that `call` queued behind the task
  // has not run yet, work that `call` did itself has. What `queue` posts
  // runs after the task and before what `call` posts.
  template <typename Queue, typename Call, typename Look>
  Seen CallWhileTheCacheThreadIsBusy(Queue queue, Call call, Look look) {
    base::WaitableEvent release;
    base::WaitableEvent looked;
    int observed = 0;
    runner_->PostTask(FROM_HERE, base::BindSingleUse([&]() {
                        base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope
                            allow(FROM_HERE);
                        release.Wait(FROM_HERE);
                        observed = look();
                        looked.Signal();
                      }));
    queue();
    runner_->Arm(&release);
    const int answer = call();
    runner_->Arm(nullptr);
    release.Signal();
    base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
    looked.Wait(FROM_HERE);
    return {answer, observed};
  }

  EntryOpenResult CreateEntry(const std::string& key) {
    ResultWaiter<EntryOpenResult> create;
    return create.Get(backend_->CreateEntry(key, {}, create.callback()),
                      IsPendingOpen);
  }

  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  base::Thread cache_thread_{"TestCacheThread"};
  base::TaskRunnerRef<PostWatchingRunner> runner_;
  std::unique_ptr<BackendImpl> backend_;
};

// A write without a callback (the HTTP cache rewrites a response record
// so) changes the entry on the cache thread, behind the work already
// there, and still answers at once with what it wrote.
TEST_F(CallWithoutCallbackTest, WritesRunOnTheCacheThreadBehindItsWork) {
  const std::string record = "record";
  auto bytes = BufferOf(record);
  const int length = static_cast<int>(record.size());
  EntryOpenResult stream = CreateEntry("stream");
  EntryOpenResult sparse = CreateEntry("sparse");
  ASSERT_EQ(net::OK, stream.net_error());
  ASSERT_EQ(net::OK, sparse.net_error());

  const Seen write = CallWhileTheCacheThreadIsBusy(
      [] {},
      [&] {
        return stream.entry()->WriteData(0, 0, bytes.get(), length, {}, true);
      },
      [&] { return stream.entry()->StreamSize(0); });
  EXPECT_EQ(length, write.answer);
  EXPECT_EQ(0, write.observed) << "the write ran on the caller's thread";
  EXPECT_EQ(length, stream.entry()->StreamSize(0));

  const Seen sparse_write = CallWhileTheCacheThreadIsBusy(
      [] {},
      [&] {
        return sparse.entry()->WriteSparseData(4096, bytes.get(), length, {});
      },
      [&] { return sparse.entry()->SupportsSparse() ? 1 : 0; });
  EXPECT_EQ(length, sparse_write.answer);
  EXPECT_EQ(0, sparse_write.observed)
      << "the sparse write ran on the caller's thread";
  EXPECT_TRUE(sparse.entry()->SupportsSparse());
}

// A read without a callback comes after the writes posted before it and
// answers with their bytes.
TEST_F(CallWithoutCallbackTest, ReadsComeAfterTheWritesPostedBeforeThem) {
  const std::string body = "body bytes";
  auto bytes = BufferOf(body);
  const int length = static_cast<int>(body.size());
  EntryOpenResult stream = CreateEntry("stream");
  EntryOpenResult sparse = CreateEntry("sparse");
  ASSERT_EQ(net::OK, stream.net_error());
  ASSERT_EQ(net::OK, sparse.net_error());

  ResultWaiter<int> stream_write;
  int stream_write_rv = 0;
  auto stream_read = net::SizedNetBuffer::Create(length);
  const Seen read = CallWhileTheCacheThreadIsBusy(
      [&] {
        stream_write_rv = stream.entry()->WriteData(
            1, 0, bytes.get(), length, stream_write.callback(), false);
      },
      [&] {
        return stream.entry()->ReadData(1, 0, stream_read.get(), length, {});
      },
      [] { return 0; });
  EXPECT_EQ(length, stream_write.Get(stream_write_rv, IsPending));
  EXPECT_EQ(length, read.answer);
  EXPECT_EQ(body, std::string(stream_read->data(), static_cast<size_t>(length)));

  ResultWaiter<int> sparse_write;
  int sparse_write_rv = 0;
  auto sparse_read = net::SizedNetBuffer::Create(length);
  const Seen sparse_seen = CallWhileTheCacheThreadIsBusy(
      [&] {
        sparse_write_rv = sparse.entry()->WriteSparseData(
            8192, bytes.get(), length, sparse_write.callback());
      },
      [&] {
        return sparse.entry()->ReadSparseData(8192, sparse_read.get(), length,
                                              {});
      },
      [] { return 0; });
  EXPECT_EQ(length, sparse_write.Get(sparse_write_rv, IsPending));
  EXPECT_EQ(length, sparse_seen.answer);
  EXPECT_EQ(body, std::string(sparse_read->data(), static_cast<size_t>(length)));
}

}  // namespace
}  // namespace disk_cache

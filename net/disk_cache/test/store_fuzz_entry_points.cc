#include "net/disk_cache/test/store_fuzz_entry_points.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/files/file_path.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/disk_cache/simple/simple_backend_impl.h"
#include "net/disk_cache/sql/sql_backend_impl.h"
#include "net/disk_cache/test/store_fuzz_calls.h"
#include "net/disk_cache/test/store_fuzz_model.h"

namespace disk_cache::test {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Each input stays short: at most this many operations, and at most this
// many bytes written or grown (gaps count) over all streams and sparse data.
constexpr int kMaxOperations = 200;
constexpr int64_t kByteBudget = 512 * 1024;
constexpr size_t kMaxHandles = 6;
// Below this limit a store may evict what the fuzzer wrote, so lookups of
// entries nobody holds may come back empty.
constexpr int64_t kEvictionFreeLimit = 16 * 1024 * 1024;
constexpr auto kPriority = net::NetRequestPriority{};

enum class Store { kMemory, kBlockFile, kSimple, kSql };
constexpr Store kStores[] = {Store::kMemory, Store::kBlockFile, Store::kSimple,
                             Store::kSql};
constexpr int64_t kLimits[] = {0,        1, 1000, 64 * 1024, 4 * 1024 * 1024,
                               kInt32Max};

class StoreFuzzer {
 public:
  StoreFuzzer(const uint8_t* data, size_t size) : in_(data, size) {
    store_ = kStores[in_.Pick(std::size(kStores))];
    limit_ = kLimits[in_.Pick(std::size(kLimits))];
    eviction_possible_ = limit_ != 0 && limit_ < kEvictionFreeLimit;
  }

  void Run() {
    if (store_ != Store::kMemory) {
      CHECK(dir_.CreateUniqueTempDir());
    }
    OpenStore();
    for (int op = 0; op < kMaxOperations && !in_.empty(); ++op) {
      Step();
      if (eviction_possible_) {
        for (auto& [key, listed] : listed_) listed.certain = false;
      }
    }
    handles_.clear();
    iterator_.reset();
    backend_.reset();
    Idle();
  }

 private:
  bool persistent() const { return store_ != Store::kMemory; }
  int stream_count() const { return store_ == Store::kSql ? 2 : 3; }

  void OpenStore() {
    const base::FilePath dir = dir_.GetPath().Append("cache");
    switch (store_) {
      case Store::kMemory: {
        std::unique_ptr<MemBackendImpl> backend =
            MemBackendImpl::CreateBackend(limit_, nullptr);
        CHECK(backend);
        backend->SetClockForTesting(&clock_);
        backend_ = std::move(backend);
        break;
      }
      case Store::kBlockFile: {
        std::unique_ptr<BackendImpl> backend =
            BackendImpl::CreateWithOwnThread(dir, kDiskCacheKind);
        backend->SetClockForTesting(&clock_);
        CHECK(backend->SetMaxSize(limit_));
        auto answer = std::make_shared<Answer<int>>();
        const int rv = backend->Init(CallbackFor(answer));
        CHECK_EQ(net::OK, Finish(answer, rv, rv == net::ERR_IO_PENDING));
        // Past the start-up grace period, so that closing entries trims.
        backend->SetUpTicksForTesting(11);
        backend_ = std::move(backend);
        break;
      }
      case Store::kSimple: {
        auto backend = std::make_unique<SimpleBackendImpl>(
            nullptr, dir, nullptr, nullptr, limit_, kDiskCacheKind);
        backend->SetClockForTesting(&clock_);
        auto answer = std::make_shared<Answer<int>>();
        backend->Init(CallbackFor(answer));
        CHECK_EQ(net::OK, Finish(answer, int{net::ERR_IO_PENDING}, true));
        backend_ = std::move(backend);
        break;
      }
      case Store::kSql: {
        auto backend =
            std::make_unique<SqlBackendImpl>(dir, limit_, kDiskCacheKind);
        backend->SetClockForTesting(&clock_);
        auto answer = std::make_shared<Answer<int>>();
        backend->Init(CallbackFor(answer));
        CHECK_EQ(net::OK, Finish(answer, int{net::ERR_IO_PENDING}, true));
        backend_ = std::move(backend);
        break;
      }
    }
    max_entry_ = backend_->MaxEntryFileSize();
    CHECK_GE(max_entry_, 0);
  }

  // Lets every operation that was given no callback finish: the block-file
  // store works on a thread of its own, so one more operation is queued
  // behind them and waited for.
  void Settle() {
    Idle();
    if (store_ == Store::kBlockFile && backend_) {
      auto answer = std::make_shared<Answer<int64_t>>();
      const int64_t rv =
          backend_->CalculateSizeOfAllEntries(CallbackFor(answer));
      Finish(answer, rv, rv == net::ERR_IO_PENDING);
    }
  }

  // The block-file store makes no entry for the empty key.
  bool RefusesKey(const std::string& key) const {
    return store_ == Store::kBlockFile && key.empty();
  }

  Handle* PickHandle() {
    if (handles_.empty()) return nullptr;
    const size_t at = in_.Pick(handles_.size());
    if (trace_) {
      fprintf(stderr, "  handle %zu%s%s\n", at,
              handles_[at].orphan ? " orphan" : "",
              handles_[at].may_fail ? " may fail" : "");
    }
    // Whatever the call does may be done to a twin's entry as well; a twin
    // is known again only through calls on its own handles, which come
    // later.
    for (const auto& weak : handles_[at].model->twins) {
      if (auto twin = weak.lock()) twin->ForgetEverything();
    }
    return &handles_[at];
  }

  // Gives the key's listing a model of its own, its content unknown, that
  // may stand for the same entry as the one it replaces.
  void SplitListing(Listed& listed) {
    auto model = NewModel(listed.entry->key);
    model->ForgetEverything();
    model->twins = listed.entry->twins;
    model->twins.push_back(listed.entry);
    for (const auto& weak : model->twins) {
      if (auto twin = weak.lock()) twin->twins.push_back(model);
    }
    listed.entry = model;
  }

  static bool AreTwins(const ModelEntry& a,
                       const std::shared_ptr<ModelEntry>& b) {
    for (const auto& weak : a.twins) {
      if (weak.lock() == b) return true;
    }
    return false;
  }

  void Touch(ModelEntry& model) { model.last_touch = clock_.Now(); }

  std::shared_ptr<ModelEntry> NewModel(const std::string& key) {
    auto model = std::make_shared<ModelEntry>();
    model->key = key;
    model->created = model->last_touch = clock_.Now();
    // An SQL entry stamps every data call with the wall clock itself, not
    // with the store's clock, whatever the call's outcome.
    model->time_unknown = store_ == Store::kSql;
    return model;
  }

  // The entry is no longer, or perhaps no longer, the one its key finds.
  bool MaybeDoomed(const ModelEntry& model) const {
    auto it = listed_.find(model.key);
    return it == listed_.end() || it->second.entry.get() != &model ||
           !it->second.certain;
  }

  // An entry the model let go that the store may still list: known from
  // now on, its content unknown.
  std::map<std::string, Listed>::iterator AdoptStray(const std::string& key) {
    if (!strays_possible_) return listed_.end();
    auto model = NewModel(key);
    model->ForgetEverything();
    return listed_.emplace(key, Listed{model, false}).first;
  }

  bool HeldByAny(const std::shared_ptr<ModelEntry>& model) const {
    for (const Handle& handle : handles_) {
      if (handle.model == model || AreTwins(*model, handle.model)) return true;
    }
    return false;
  }

  bool HeldOpen(const std::shared_ptr<ModelEntry>& model) const {
    for (const Handle& handle : handles_) {
      if (handle.model == model && !handle.loose()) return true;
    }
    return false;
  }

  void Hold(EntryOpenResult result, std::shared_ptr<ModelEntry> model) {
    if (handles_.size() >= kMaxHandles) LetGo(0);
    handles_.push_back(Handle{std::move(result), std::move(model)});
  }

  // Closes the handle at `at`. A close may count as a use: the block-file
  // store saves an entry's sparse map on its close, which moves the entry to
  // the head of its list with the time of the close.
  void LetGo(size_t at) {
    Touch(*handles_[at].model);
    handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(at));
    Settle();
  }

  // Runs an open, create or iteration step, with a callback or without.
  EntryOpenResult Await(
      bool empty_callback,
      const std::function<EntryOpenResult(EntryOpenResultCallback)>& op,
      bool* unseen) {
    *unseen = false;
    if (empty_callback) {
      EntryOpenResult result = op({});
      if (result.net_error() == net::ERR_IO_PENDING) {
        CHECK(!result.entry());
        Settle();
        *unseen = true;
      }
      return result;
    }
    auto answer = std::make_shared<Answer<EntryOpenResult>>();
    EntryOpenResult immediate = op(CallbackFor(answer));
    const bool pending = immediate.net_error() == net::ERR_IO_PENDING;
    if (pending) {
      CHECK(!immediate.entry());
    }
    return Finish(answer, std::move(immediate), pending);
  }

  // Runs `op` with an empty callback (its answer then unseen: `*unseen`
  // when it was pending) or with one that keeps the answer, and waits.
  template <typename T, typename Callback>
  T AwaitValue(bool empty_callback, const std::function<T(Callback)>& op,
               bool* unseen) {
    *unseen = false;
    if (empty_callback) {
      const T rv = op({});
      if (rv == net::ERR_IO_PENDING) {
        Settle();
        *unseen = true;
      }
      return rv;
    }
    auto answer = std::make_shared<Answer<T>>();
    const T rv = op(CallbackFor(answer));
    return Finish(answer, rv, rv == net::ERR_IO_PENDING);
  }

  int AwaitInt(bool empty_callback,
               const std::function<int(net::NetCompletionCallback)>& op,
               bool* unseen) {
    return AwaitValue(empty_callback, op, unseen);
  }

  void Step() {
    const size_t op = in_.Pick(20);
    if (trace_) {
      fprintf(stderr, "store %d limit %lld op %zu handles %zu\n",
              static_cast<int>(store_), static_cast<long long>(limit_), op,
              handles_.size());
    }
    switch (op) {
      case 0:
        return Create();
      case 1:
        return Open();
      case 2:
        return OpenOrCreate();
      case 3:
        return DoomKey();
      case 4:
        return DoomThis();
      case 5:
        return DoomByTime();
      case 6:
        return DoomAll();
      case 7:
      case 8:
        return Write();
      case 9:
        return Read();
      case 10:
        return WriteSparse();
      case 11:
        return ReadSparse();
      case 12:
        return Range();
      case 13:
        return Iterate();
      case 14:
        return Sizes();
      case 15:
        return Count();
      case 16:
        return Close();
      case 17:
        return Reopen();
      case 18:
        return DropStoreWhileHolding();
      case 19:
        return Misc();
    }
  }

  void TraceKey(const char* what, const std::string& key, int rv, bool unseen) {
    if (!trace_) return;
    fprintf(stderr, "  %s key of %zu bytes (%c): %d%s\n", what, key.size(),
            key.empty() ? '-' : key[0], rv, unseen ? " unseen" : "");
  }

  // What an open, create or open-or-create step reads and answers: its key
  // (from the input), the key's listing before the call, the result, and
  // whether nobody was handed the result (an empty callback).
  struct EntryCall {
    const std::string& key;
    std::map<std::string, Listed>::iterator it;
    EntryOpenResult result;
    bool unseen;
  };

  // Reads the key and whether the call goes without a callback, makes the
  // call through `open` and traces it under `what`.
  EntryCall CallForEntry(
      const char* what,
      const std::function<EntryOpenResult(const std::string&,
                                          EntryOpenResultCallback)>& open) {
    const std::string& key = KeyAt(in_.Byte());
    const bool empty_callback = in_.Flag();
    auto it = listed_.find(key);
    bool unseen;
    EntryOpenResult result = Await(
        empty_callback,
        [&](EntryOpenResultCallback cb) { return open(key, std::move(cb)); },
        &unseen);
    TraceKey(what, key, result.net_error(), unseen);
    return EntryCall{key, it, std::move(result), unseen};
  }

  void Create() {
    EntryCall call = CallForEntry(
        "create", [&](const std::string& key, EntryOpenResultCallback cb) {
          return backend_->CreateEntry(key, kPriority, std::move(cb));
        });
    const std::string& key = call.key;
    auto it = call.it;
    EntryOpenResult& result = call.result;
    const bool unseen = call.unseen;
    if (RefusesKey(key)) {
      if (!unseen) {
        CHECK_LT(result.net_error(), 0);
      }
      return;
    }
    if (unseen) {
      // Created or refused, and handed to nobody.
      if (it == listed_.end()) {
        listed_[key] = Listed{NewModel(key), false};
      } else if (!it->second.certain) {
        SplitListing(it->second);
      }
      return;
    }
    if (result.net_error() == net::OK) {
      CHECK(!result.opened());
      CHECK(result.entry());
      CHECK(result.entry()->EntryKey() == key);
      auto model = NewModel(key);
      if (it != listed_.end() && it->second.certain) {
        CHECK(store_ == Store::kSimple && !HeldOpen(it->second.entry))
            << "a create took a key that is in use";
      }
      if (it != listed_.end() && store_ == Store::kSimple) {
        // The simple store answers a create of a key nobody holds open at
        // once, before it looks at the disk.
        model->ForgetEverything();
        listed_[key] = Listed{model, false};
        Hold(std::move(result), model);
        handles_.back().model->may_fail = true;
        return;
      }
      listed_[key] = Listed{model, true};
      Hold(std::move(result), model);
      return;
    }
    CHECK_LT(result.net_error(), 0);
    CHECK(!result.entry());
    CHECK(it != listed_.end())
        << "a create of a free key failed: " << result.net_error() << " key of "
        << key.size() << " bytes";
    // The block-file store also refuses a key whose record an unclean close
    // left dirty, which its next lookup drops.
    if (store_ != Store::kBlockFile) it->second.certain = true;
  }

  void Open() {
    EntryCall call = CallForEntry(
        "open", [&](const std::string& key, EntryOpenResultCallback cb) {
          return backend_->OpenEntry(key, kPriority, std::move(cb));
        });
    const std::string& key = call.key;
    auto it = call.it;
    EntryOpenResult& result = call.result;
    const bool unseen = call.unseen;
    if (unseen) {
      if (it != listed_.end()) Touch(*it->second.entry);
      return;
    }
    if (result.net_error() == net::OK) {
      CHECK(result.opened());
      CHECK(result.entry());
      CHECK(result.entry()->EntryKey() == key);
      if (it == listed_.end()) it = AdoptStray(key);
      CHECK(it != listed_.end()) << "opened a key nobody created";
      it->second.certain = true;
      Touch(*it->second.entry);
      Hold(std::move(result), it->second.entry);
      return;
    }
    CHECK_LT(result.net_error(), 0);
    CHECK(it == listed_.end() || !it->second.certain)
        << "an entry was lost: " << result.net_error();
    if (it != listed_.end()) listed_.erase(it);
  }

  void OpenOrCreate() {
    EntryCall call = CallForEntry(
        "open or create", [&](const std::string& key, EntryOpenResultCallback cb) {
          return backend_->OpenOrCreateEntry(key, kPriority, std::move(cb));
        });
    const std::string& key = call.key;
    auto it = call.it;
    EntryOpenResult& result = call.result;
    const bool unseen = call.unseen;
    if (RefusesKey(key)) {
      if (!unseen) {
        CHECK_LT(result.net_error(), 0);
      }
      return;
    }
    if (unseen) {
      if (it == listed_.end()) {
        listed_[key] = Listed{NewModel(key), false};
      } else if (!it->second.certain) {
        // Opened the entry the model is unsure of, or made a new one.
        it->second.entry->ForgetEverything();
        SplitListing(it->second);
      } else {
        Touch(*it->second.entry);
      }
      return;
    }
    CHECK_EQ(result.net_error(), net::OK);
    CHECK(result.entry());
    CHECK(result.entry()->EntryKey() == key);
    if (result.opened()) {
      if (it == listed_.end()) it = AdoptStray(key);
      CHECK(it != listed_.end()) << "opened a key nobody created";
      it->second.certain = true;
      Touch(*it->second.entry);
      Hold(std::move(result), it->second.entry);
      return;
    }
    CHECK(it == listed_.end() || !it->second.certain)
        << "created over an entry that is in use";
    auto model = NewModel(key);
    listed_[key] = Listed{model, true};
    Hold(std::move(result), model);
  }

  void DoomKey() {
    const std::string& key = KeyAt(in_.Byte());
    const bool empty_callback = in_.Flag();
    auto it = listed_.find(key);
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          return backend_->DoomEntry(key, kPriority, std::move(cb));
        },
        &unseen);
    TraceKey("doom", key, rv, unseen);
    if (!unseen && it != listed_.end() && it->second.certain) {
      CHECK_EQ(rv, net::OK) << "dooming a listed entry failed";
    }
    if (!unseen && it == listed_.end() && store_ != Store::kSql &&
        !RefusesKey(key)) {
      CHECK_LT(rv, 0) << "dooming a free key succeeded";
    }
    if (it != listed_.end()) listed_.erase(it);
  }

  void DoomThis() {
    Handle* handle = PickHandle();
    if (!handle) return;
    handle->result.entry()->DoomThisEntry();
    Settle();
    auto it = listed_.find(handle->model->key);
    if (it == listed_.end()) return;
    if (it->second.entry == handle->model) {
      // A listing the model is not sure of may name an entry that this
      // handle no longer reaches: the doom of a handle that outlived its
      // store may or may not reach the files the next store lists.
      if (it->second.certain) listed_.erase(it);
      return;
    }
    // A doomed entry leaves every lookup of its key. After a create the
    // model did not see, the key's listing may have a model of its own
    // while the store still finds the entry this handle holds (the create
    // was refused), so the listing may be gone now.
    if (!handle->orphan) it->second.certain = false;
  }

  void DoomByTime() {
    const base::WallTime now = clock_.Now();
    const base::WallTime initial =
        now - base::TimeDelta::FromSeconds(static_cast<int64_t>(in_.Pick(200)));
    const size_t span = in_.Pick(8);
    const bool since = span == 0;
    const base::WallTime end =
        span == 1
            ? base::WallTime()
            : initial +
                  base::TimeDelta::FromSeconds(static_cast<int64_t>(span) * 20);
    const bool empty_callback = in_.Flag();
    if (trace_) {
      fprintf(stderr, "  doom %s %lld s ago%s%s\n",
              since ? "since" : "between",
              static_cast<long long>((now - initial).InSeconds()),
              span == 1 ? " unbounded" : "", empty_callback ? " unseen" : "");
    }
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          return since ? backend_->DoomEntriesSince(initial, std::move(cb))
                       : backend_->DoomEntriesBetween(initial, end,
                                                      std::move(cb));
        },
        &unseen);
    if (!unseen) {
      CHECK_EQ(rv, net::OK);
    }
    const bool bounded = !since && !end.IsNull();
    // The simple store's index keeps last uses in whole seconds and takes
    // every entry used from one second before the initial time.
    const base::WallTime from =
        store_ == Store::kSimple ? initial - base::TimeDelta::FromSeconds(1)
                                 : initial;
    for (auto it = listed_.begin(); it != listed_.end();) {
      const ModelEntry& model = *it->second.entry;
      // The last use lies in [created, last_touch].
      const bool all_in =
          model.created >= from && (!bounded || model.last_touch < end);
      const bool none_in =
          model.last_touch < from || (bounded && model.created >= end);
      if (model.time_unknown) {
        it->second.certain = false;
        ++it;
        continue;
      }
      if (all_in) {
        it = listed_.erase(it);
        continue;
      }
      if (!none_in) it->second.certain = false;
      ++it;
    }
  }

  void DoomAll() {
    const bool empty_callback = in_.Flag();
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          return backend_->DoomAllEntries(std::move(cb));
        },
        &unseen);
    if (!unseen) {
      CHECK_EQ(rv, net::OK);
    }
    listed_.clear();
  }

  int PickIndex() {
    static constexpr int kIndexes[] = {0, 1, 1, 2, 3, -1};
    return kIndexes[in_.Pick(std::size(kIndexes))];
  }

  int64_t PickStreamOffset(const std::string& stream, int length) {
    const int64_t size = static_cast<int64_t>(stream.size());
    switch (in_.Pick(12)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return size;
      case 3:
        return std::max<int64_t>(size - 1, 0);
      case 4:
        return size + in_.Byte();
      case 5:
        return std::max<int64_t>(max_entry_ - std::max(length, 0), 0);
      case 6:
        return max_entry_;
      case 7:
        return kInt32Max;
      case 8:
        return kInt32Max + 1;
      case 9:
        return -1;
      case 10:
        return kInt64Max;
      default:
        return in_.Byte() * 16;
    }
  }

  int PickLength() {
    switch (in_.Pick(8)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return in_.Byte();
      case 3:
        return 1000 + in_.Byte();
      case 4:
        return 4096;
      case 5:
        return 8192 + in_.Byte() * 32;
      case 6:
        return -1;
      default:
        return 4090 + in_.Pick(12);
    }
  }

  void Write() {
    Handle* handle = PickHandle();
    if (!handle) return;
    ModelEntry& model = *handle->model;
    const int index = PickIndex();
    const bool null_buffer = in_.Pick(8) == 0;
    const int length =
        null_buffer && in_.Flag() ? static_cast<int>(kInt32Max) : PickLength();
    const std::string empty;
    const std::string& stream =
        index >= 0 && index < 3 ? model.streams[index] : empty;
    const int64_t offset = PickStreamOffset(stream, length);
    const bool truncate = in_.Flag();
    const bool empty_callback = in_.Pick(4) == 0;

    if (trace_) {
      fprintf(stderr, "  write %d at %lld of %d%s%s%s\n", index,
              static_cast<long long>(offset), length,
              null_buffer ? " null" : "", truncate ? " truncate" : "",
              empty_callback ? " unseen" : "");
    }
    const bool bad = index < 0 || index >= stream_count() || offset < 0 ||
                     length < 0 || offset > kInt32Max ||
                     (null_buffer && length > 0);
    // The SQL store bounds its head (stream 0) only by 2^31 - 1.
    const int64_t stream_limit =
        store_ == Store::kSql && index == 0 ? kInt32Max : max_entry_;
    const bool too_big = !bad && offset + length > stream_limit;
    const bool must_fail = bad || too_big;
    const int64_t growth =
        must_fail
            ? 0
            : std::max<int64_t>(
                  offset + length - static_cast<int64_t>(stream.size()), 0);
    if (!must_fail && std::max<int64_t>(growth, length) > budget_) return;
    budget_ -= must_fail ? 0 : std::max<int64_t>(growth, length);

    const std::string data = Pattern(null_buffer ? 0 : length, ++seed_);
    net::NetBufferRef<net::NetBuffer> buffer;
    if (!null_buffer) buffer = net::MakeNetBuffer<net::StringNetBuffer>(data);
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          return handle->result.entry()->WriteData(
              index, offset, buffer.get(), length, std::move(cb), truncate);
        },
        &unseen);
    Touch(model);
    if (handle->loose()) {
      // Written or refused without a store: what the files hold after a
      // reopen is no longer known.
      if (!unseen) {
        CHECK(rv < 0 || rv == length) << rv;
      }
      model.ForgetEverything();
      return;
    }
    if (must_fail) {
      if (!unseen) {
        CHECK_LT(rv, 0) << "a write outside the stream's domain succeeded: "
                        << index << " " << offset << " " << length;
      }
      return;
    }
    // A simple-store entry that was doomed while held refuses a write to a
    // stream whose file it never made, and fails from then on; an SQL-store
    // entry doomed before its row was stored refuses every write.
    const bool doomed_refuses =
        (store_ == Store::kSimple || store_ == Store::kSql) &&
        MaybeDoomed(model);
    if (doomed_refuses) {
      // Answered at once or not, the disk write may still fail later.
      if (!unseen) CHECK(rv < 0 || rv == length) << rv;
      model.ForgetEverything();
      handle->model->may_fail = true;
      return;
    }
    // The SQL store holds a body write to the size limit with the body's
    // whole end, which sparse writes may have moved past the limit.
    const bool sql_body_past_limit =
        store_ == Store::kSql && index == 1 && !model.stream_known[1];
    if (!unseen && rv < 0) {
      CHECK(eviction_possible_ || doomed_refuses || sql_body_past_limit)
          << "a write failed: " << rv << " " << index << " " << offset << " "
          << length;
      // The memory store leaves the stream as it was; the disk stores may
      // fail the entry for good.
      if (store_ != Store::kMemory) {
        model.stream_known[index] = false;
        handle->model->may_fail = true;
      }
      return;
    }
    if (!unseen) {
      CHECK_EQ(rv, length);
    }
    if (unseen && eviction_possible_) {
      model.stream_known[index] = false;
      if (store_ != Store::kMemory) handle->model->may_fail = true;
      return;
    }
    // The simple store answers a write to an idle entry before the disk
    // write; when that fails later (the entry is evicted meanwhile), the
    // entry fails for good.
    if (store_ == Store::kSimple && eviction_possible_)
      handle->model->may_fail = true;
    ApplyWrite(model, index, offset, data, truncate);
  }

  void ApplyWrite(ModelEntry& model, int index, int64_t offset,
                  const std::string& data, bool truncate) {
    std::string& stream = model.streams[index];
    const size_t end = static_cast<size_t>(offset) + data.size();
    if (end > stream.size()) stream.resize(end, '\0');
    stream.replace(static_cast<size_t>(offset), data.size(), data);
    if (truncate && end < stream.size()) stream.resize(end);
    // Where streams and sparse data share storage, one write changes both.
    switch (store_) {
      case Store::kMemory:
        if (index == 1 && model.sparse_children) model.sparse.ForgetAll();
        break;
      case Store::kBlockFile:
        if (model.sparse_used) model.sparse.ForgetAll();
        break;
      case Store::kSql:
        if (index == 1) model.sparse.ForgetAll();
        break;
      case Store::kSimple:
        break;
    }
  }

  void Read() {
    Handle* handle = PickHandle();
    if (!handle) return;
    ModelEntry& model = *handle->model;
    const int index = PickIndex();
    const int length = PickLength();
    const std::string empty;
    const std::string& stream =
        index >= 0 && index < 3 ? model.streams[index] : empty;
    const int64_t offset = PickStreamOffset(stream, length);
    const bool empty_callback = in_.Pick(4) == 0;
    const bool bad = index < 0 || index >= stream_count() || offset < 0 ||
                     length < 0 || offset > kInt32Max;
    auto buffer = net::SizedNetBuffer::Create(std::max(length, 0));
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          // Without a callback the store alone keeps the buffer alive once
          // the call has returned.
          auto held = buffer;
          if (!cb) buffer = nullptr;
          const int rv = handle->result.entry()->ReadData(
              index, offset, held.get(), length, std::move(cb));
          if (rv != net::ERR_IO_PENDING) buffer = held;
          return rv;
        },
        &unseen);
    if (trace_) {
      fprintf(stderr, "  read %d at %lld of %d: %d%s\n", index,
              static_cast<long long>(offset), length, rv,
              unseen ? " unseen" : "");
    }
    if (unseen) return;
    if (bad) {
      // The block-file entry answers a read at or past the end of a stream,
      // or of no bytes, with 0 before it looks at the rest of the
      // arguments.
      const bool block_file_end =
          store_ == Store::kBlockFile && index >= 0 && index < 3 &&
          offset <= kInt32Max &&
          (offset >= static_cast<int64_t>(stream.size()) || length == 0);
      if (store_ == Store::kBlockFile &&
          !model.stream_known[0 <= index && index < 3 ? index : 0]) {
        CHECK(rv == 0 || rv == net::ERR_INVALID_ARGUMENT) << rv;
        return;
      }
      // The SQL entry answers a read of no bytes with 0 whatever its
      // offset.
      const bool sql_empty =
          store_ == Store::kSql && index >= 0 && index < 2 && length == 0;
      CHECK_EQ(rv,
               block_file_end || sql_empty ? 0 : int{net::ERR_INVALID_ARGUMENT})
          << "a read outside the stream's domain: " << index << " " << offset
          << " " << length;
      return;
    }
    if (rv < 0) {
      CHECK(handle->loose()) << "a read failed: " << rv;
      return;
    }
    CHECK_LE(rv, length);
    if (!model.stream_known[index]) return;
    const int64_t left =
        std::max<int64_t>(static_cast<int64_t>(stream.size()) - offset, 0);
    CHECK_EQ(rv, std::min<int64_t>(left, length))
        << "a read of " << length << " at " << offset << " of a stream of "
        << stream.size();
    if (rv > 0) {
      CHECK(buffer);
      CHECK_EQ(0, memcmp(buffer->data(), stream.data() + offset,
                         static_cast<size_t>(rv)))
          << "read back other bytes than written";
    }
    if (!handle->loose()) Touch(model);
    CHECK_EQ(handle->result.entry()->StreamSize(index),
             static_cast<int32_t>(stream.size()));
  }

  int64_t PickSparseOffset(int length) {
    const int64_t len = std::max(length, 0);
    switch (in_.Pick(11)) {
      case 0:
        return 0;
      case 1:
        return in_.Byte();
      case 2:
        return 4090 + in_.Pick(8);
      case 3:
        return (1 << 20) - 6;
      case 4:
        return (int64_t{1} << 32) - 3;
      case 5:
        return (int64_t{1} << 36) - len;
      case 6:
        return int64_t{1} << 36;
      case 7:
        return kInt64Max - len;
      case 8:
        return kInt64Max;
      case 9:
        return -1;
      default:
        return in_.Byte() * 1024 + in_.Byte();
    }
  }

  int PickSparseLength() {
    switch (in_.Pick(6)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return 1 + in_.Byte();
      case 3:
        return 1024;
      case 4:
        return 4096 + in_.Byte();
      default:
        return -1;
    }
  }

  // The memory store keeps stream data and sparse data apart: an entry with
  // stream 1 data refuses sparse operations.
  bool RefusesSparse(const ModelEntry& model) const {
    if (store_ == Store::kMemory) {
      return !model.sparse_children && !model.streams[1].empty();
    }
    // The block-file store checks stream 1 only when an entry object first
    // starts its sparse work, so its refusal depends on what the object did
    // before; its sparse failures are accepted where they happen.
    return false;
  }

  void NoteSparseUse(ModelEntry& model) {
    model.sparse_used = true;
    // The block-file store keeps its sparse header and children map in
    // stream 2 of the entry.
    if (store_ == Store::kBlockFile) model.stream_known[2] = false;
    if (store_ == Store::kMemory && model.streams[1].empty())
      model.sparse_children = true;
  }

  void WriteSparse() {
    Handle* handle = PickHandle();
    if (!handle) return;
    ModelEntry& model = *handle->model;
    const int length = PickSparseLength();
    const int64_t offset = PickSparseOffset(length);
    const bool empty_callback = in_.Pick(4) == 0;
    const bool bad = offset < 0 || length < 0 || offset > kInt64Max - length;
    if (!bad && length > budget_) return;
    if (!bad) budget_ -= length;
    const std::string data = Pattern(length, ++seed_);
    auto buffer = net::MakeNetBuffer<net::StringNetBuffer>(data);
    const bool refuses = RefusesSparse(model);
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          return handle->result.entry()->WriteSparseData(offset, buffer.get(),
                                                         length, std::move(cb));
        },
        &unseen);
    if (store_ == Store::kBlockFile && !refuses) model.stream_known[2] = false;
    Touch(model);
    if (bad) {
      if (!unseen) {
        CHECK_LT(rv, 0) << "a sparse write outside the domain";
      }
      return;
    }
    if (handle->loose()) {
      model.ForgetEverything();
      return;
    }
    if (refuses && !handle->loose()) {
      if (!unseen) {
        CHECK_EQ(rv, net::ERR_CACHE_OPERATION_NOT_SUPPORTED);
      }
      return;
    }
    if (unseen || rv < 0) {
      // Refused or not seen: part of it may have landed, and a disk store
      // may fail the entry for good.
      if (store_ != Store::kMemory && (rv < 0 || eviction_possible_))
        handle->model->may_fail = true;
      model.sparse.Forget(offset, length);
      AfterSparseWrite(model, offset, length);
      return;
    }
    CHECK_EQ(rv, length) << "a sparse write stopped short";
    model.sparse.Put(offset, data);
    AfterSparseWrite(model, offset, length);
  }

  void AfterSparseWrite(ModelEntry& model, int64_t offset, int length) {
    NoteSparseUse(model);
    switch (store_) {
      case Store::kMemory:
        if (offset < 4096 && length > 0) model.stream_known[1] = false;
        break;
      case Store::kSql:
        // Sparse bytes are stream 1 itself: even a write of no bytes past
        // its end moves the end there.
        model.stream_known[1] = false;
        break;
      case Store::kBlockFile:
      case Store::kSimple:
        break;
    }
  }

  void ReadSparse() {
    Handle* handle = PickHandle();
    if (!handle) return;
    ModelEntry& model = *handle->model;
    const int length = PickSparseLength();
    const int64_t offset = PickSparseOffset(length);
    const bool empty_callback = in_.Pick(4) == 0;
    if (trace_) {
      fprintf(stderr, "  sparse read at %lld of %d%s\n",
              static_cast<long long>(offset), length,
              empty_callback ? " unseen" : "");
    }
    const bool bad = offset < 0 || length < 0;
    auto buffer = net::SizedNetBuffer::Create(std::max(length, 0));
    const bool refuses = RefusesSparse(model);
    bool unseen;
    const int rv = AwaitInt(
        empty_callback,
        [&](net::NetCompletionCallback cb) {
          auto held = buffer;
          if (!cb) buffer = nullptr;
          const int rv = handle->result.entry()->ReadSparseData(
              offset, held.get(), length, std::move(cb));
          if (rv != net::ERR_IO_PENDING) buffer = held;
          return rv;
        },
        &unseen);
    if (store_ == Store::kBlockFile && !refuses) model.stream_known[2] = false;
    if (unseen) return;
    if (bad) {
      // The SQL entry answers a sparse read of no bytes with 0 whatever
      // its offset.
      if (store_ == Store::kSql && length == 0) {
        CHECK_EQ(rv, 0);
        return;
      }
      CHECK_LT(rv, 0) << "a sparse read outside the domain";
      return;
    }
    if (refuses && !handle->loose()) {
      CHECK_EQ(rv, net::ERR_CACHE_OPERATION_NOT_SUPPORTED);
      return;
    }
    if (!handle->loose()) {
      Touch(model);
      NoteSparseUse(model);
    }
    if (rv < 0) {
      CHECK(handle->loose() || store_ == Store::kBlockFile)
          << "a sparse read failed: " << rv;
      return;
    }
    CHECK_LE(rv, length);
    for (int i = 0; i < rv; ++i) {
      const SparseModel::Byte expected = model.sparse.Get(offset + i);
      CHECK(expected.state != SparseModel::State::kNever)
          << "a sparse read returned a byte never written at " << offset + i;
      if (expected.state == SparseModel::State::kKnown) {
        CHECK_EQ(expected.value, buffer->data()[i])
            << "sparse byte " << offset + i << " differs";
      }
    }
  }

  void Range() {
    Handle* handle = PickHandle();
    if (!handle) return;
    ModelEntry& model = *handle->model;
    static constexpr int kLengths[] = {
        0, 1, 100, 1 << 20, static_cast<int>(kInt32Max), -1};
    const int length = kLengths[in_.Pick(std::size(kLengths))];
    const int64_t offset = PickSparseOffset(length);
    const bool empty_callback = in_.Pick(4) == 0;
    const bool bad = offset < 0 || length < 0;
    const bool refuses = RefusesSparse(model);
    AvailableRange range;
    if (empty_callback) {
      range = handle->result.entry()->GetAvailableRange(offset, length, {});
      if (range.net_error == net::ERR_IO_PENDING) {
        Settle();
        if (store_ == Store::kBlockFile && !refuses)
          model.stream_known[2] = false;
        return;
      }
    } else {
      auto answer = std::make_shared<Answer<AvailableRange>>();
      const AvailableRange immediate =
          handle->result.entry()->GetAvailableRange(
              offset, length,
              CallbackFor<AvailableRange, const AvailableRange&>(answer));
      range =
          Finish(answer, immediate, immediate.net_error == net::ERR_IO_PENDING);
    }
    if (store_ == Store::kBlockFile && !refuses) model.stream_known[2] = false;
    if (bad) {
      CHECK_LT(range.net_error, 0) << "a range outside the domain";
      return;
    }
    if (refuses && !handle->loose()) {
      CHECK_EQ(range.net_error, net::ERR_CACHE_OPERATION_NOT_SUPPORTED);
      return;
    }
    if (!handle->loose()) NoteSparseUse(model);
    if (range.net_error != net::OK) {
      CHECK(handle->loose() || store_ == Store::kBlockFile)
          << "a range query failed: " << range.net_error;
      return;
    }
    const int64_t end = offset + std::min<int64_t>(length, kInt64Max - offset);
    CHECK_GE(range.available_len, 0);
    if (range.available_len == 0) return;
    CHECK_GE(range.start, offset) << "a range before the one asked for";
    CHECK_LE(range.start, end - range.available_len)
        << "a range past the one asked for";
    for (int64_t at = range.start; at < range.start + range.available_len;
         ++at) {
      CHECK(model.sparse.Get(at).state != SparseModel::State::kNever)
          << "a range holds a byte never written at " << at;
    }
  }

  void Iterate() {
    if (in_.Flag()) return IteratePass();
    if (!iterator_) {
      iterator_ = backend_->NewEntryIterator();
      iterator_stale_ = false;
    }
    bool unseen;
    EntryOpenResult next = Await(
        false,
        [&](EntryOpenResultCallback cb) {
          return iterator_->OpenNextEntry(std::move(cb));
        },
        &unseen);
    if (trace_) {
      fprintf(stderr, "  next entry: %d%s\n", next.net_error(),
              iterator_stale_ ? " stale" : "");
    }
    if (iterator_stale_) {
      CHECK_NE(next.net_error(), net::OK)
          << "an iterator of a closed store handed out an entry";
      return;
    }
    if (next.net_error() != net::OK) {
      return;
    }
    const std::string key = next.entry()->EntryKey();
    CHECK(next.opened());
    if (IsChildKey(key)) return;
    // Between steps a key may be doomed and made again, and then come
    // round a second time; only a pass without other calls is held to one
    // visit per key.
    auto it = listed_.find(key);
    if (it == listed_.end()) it = AdoptStray(key);
    CHECK(it != listed_.end())
        << "iteration handed out a key nobody holds: " << key.size()
        << " bytes";
    it->second.certain = true;
    Touch(*it->second.entry);
    Hold(std::move(next), it->second.entry);
  }

  // The block-file store keeps sparse data in child entries of its own,
  // which iteration also hands out.
  bool IsChildKey(const std::string& key) const {
    return store_ == Store::kBlockFile && key.starts_with("Range_");
  }

  void IteratePass() {
    std::unique_ptr<EntryIterator> iterator = backend_->NewEntryIterator();
    std::set<std::string> keys;
    for (int step = 0;; ++step) {
      CHECK_LT(step, 1000) << "an iteration does not end";
      bool unseen;
      EntryOpenResult next = Await(
          false,
          [&](EntryOpenResultCallback cb) {
            return iterator->OpenNextEntry(std::move(cb));
          },
          &unseen);
      if (next.net_error() != net::OK) break;
      const std::string key = next.entry()->EntryKey();
      if (IsChildKey(key)) continue;
      TraceKey("pass gave", key, 0, false);
      CHECK(keys.insert(key).second) << "a pass handed out a key twice";
      auto it = listed_.find(key);
      if (it == listed_.end()) it = AdoptStray(key);
      CHECK(it != listed_.end())
          << "iteration handed out a key nobody holds: " << key.size()
          << " bytes";
      it->second.certain = true;
      Touch(*it->second.entry);
    }
    iterator.reset();
    Settle();
    for (auto it = listed_.begin(); it != listed_.end();) {
      if (keys.count(it->first)) {
        ++it;
        continue;
      }
      TraceKey("pass missed", it->first, 0, false);
      CHECK(!it->second.certain) << "a whole pass missed an entry";
      it = listed_.erase(it);
    }
  }

  bool ModelIsExact() const {
    if (eviction_possible_) return false;
    for (const auto& [key, listed] : listed_) {
      if (!listed.certain) return false;
    }
    return true;
  }

  int64_t AwaitSize(bool empty_callback,
                    const std::function<int64_t(SizeCompletionCallback)>& op,
                    bool* unseen) {
    return AwaitValue(empty_callback, op, unseen);
  }

  void Sizes() {
    const bool empty_callback = in_.Flag();
    bool unseen;
    const int64_t total = AwaitSize(
        empty_callback,
        [&](SizeCompletionCallback cb) {
          return backend_->CalculateSizeOfAllEntries(std::move(cb));
        },
        &unseen);
    const base::WallTime initial =
        clock_.Now() -
        base::TimeDelta::FromSeconds(static_cast<int64_t>(in_.Pick(100)));
    const base::WallTime end =
        in_.Flag() ? base::WallTime()
                   : initial + base::TimeDelta::FromSeconds(
                                   static_cast<int64_t>(in_.Pick(100)));
    bool between_unseen;
    const int64_t between = AwaitSize(
        in_.Flag(),
        [&](SizeCompletionCallback cb) {
          return backend_->SizeOfEntriesBetween(initial, end, std::move(cb));
        },
        &between_unseen);
    if (store_ == Store::kBlockFile) {
      CHECK_EQ(between, net::ERR_NOT_IMPLEMENTED);
    } else if (!between_unseen) {
      CHECK_GE(between, 0);
    }
    if (unseen) return;
    CHECK_GE(total, 0);
    // The SQL store counts the byte ranges it stored: a gap that reads as
    // zeros costs nothing. The simple store's sizes follow the file work of
    // its entries, which may still land after the answer.
    if (!ModelIsExact() || store_ == Store::kSql || store_ == Store::kSimple) {
      return;
    }
    int64_t data = 0;
    // The SQL store keeps an open entry's head (stream 0) in the entry until
    // it closes, and counts it from then on.
    const int first_stream = store_ == Store::kSql ? 1 : 0;
    for (const auto& [key, listed] : listed_) {
      // The block-file store keeps an open entry's writes in buffers of the
      // entry and counts them once they are written out, at the latest when
      // the entry closes.
      // The simple store keeps an open entry's stream 0 in memory until it
      // closes.
      if ((store_ == Store::kBlockFile || store_ == Store::kSimple) &&
          HeldByAny(listed.entry)) {
        continue;
      }
      for (int i = first_stream; i < stream_count(); ++i) {
        if (listed.entry->stream_known[i])
          data += static_cast<int64_t>(listed.entry->streams[i].size());
      }
    }
    CHECK_GE(total, data) << "the stored size is less than the data held";
    // The simple store's sizes follow the file work of its entries, which
    // may still land between the two answers.
    if (!between_unseen && store_ != Store::kBlockFile &&
        store_ != Store::kSimple) {
      CHECK_LE(between, total);
    }
  }

  void Count() {
    bool unseen;
    const int rv = AwaitInt(
        in_.Flag(),
        [&](net::NetCompletionCallback cb) {
          return backend_->CountEntries(std::move(cb));
        },
        &unseen);
    if (unseen) return;
    CHECK_GE(rv, 0);
    int certain = 0;
    for (const auto& [key, listed] : listed_) {
      certain += listed.certain;
      if (listed.certain) TraceKey("count holds", key, 0, false);
    }
    if (trace_) fprintf(stderr, "  counted %d\n", rv);
    CHECK_GE(rv, certain) << "fewer entries counted than are listed";
    // The SQL store deletes the rows of doomed entries in work of its own
    // that may still run, and of an entry doomed while held only once it is
    // let go: its count may be higher for a while.
    const int most = static_cast<int>(listed_.size());
    if (store_ != Store::kBlockFile && store_ != Store::kSql &&
        !strays_possible_) {
      CHECK_LE(rv, most) << "more entries counted than were made";
    }
  }

  void Close() {
    if (handles_.empty()) return;
    LetGo(in_.Pick(handles_.size()));
  }

  void Reopen() {
    for (Handle& handle : handles_) Touch(*handle.model);
    handles_.clear();
    backend_.reset();
    Idle();
    iterator_stale_ = true;
    if (!persistent()) listed_.clear();
    ForgetTimesAfterReopen();
    OpenStore();
  }

  // A simple store whose index is older than its directory rebuilds the
  // index from the entry files and takes their file times as last uses:
  // the time of the file system, not the store's clock.
  void ForgetTimesAfterReopen() {
    if (store_ != Store::kSimple) return;
    for (auto& [key, listed] : listed_) listed.entry->time_unknown = true;
  }

  // The store goes while entries are held: they still answer (or refuse)
  // and must still be closed.
  void DropStoreWhileHolding() {
    // Simple-store entries that outlive their store keep writing their own
    // files: the next start may list entries the model let go (doomed, or
    // created over a stored key).
    if (store_ == Store::kSimple && !handles_.empty()) strays_possible_ = true;
    backend_.reset();
    Idle();
    iterator_stale_ = true;
    for (Handle& handle : handles_) {
      // An SQL-store entry keeps its head, and the appends it buffers, in
      // memory until it is closed: closed without its store, it loses them.
      if (store_ == Store::kSql && !handle.orphan)
        handle.model->ForgetEverything();
      handle.orphan = true;
      if (persistent()) {
        auto it = listed_.find(handle.model->key);
        if (it != listed_.end() && it->second.entry == handle.model)
          it->second.certain = false;
      }
    }
    const int steps = in_.Pick(4);
    for (int i = 0; i < steps; ++i) {
      switch (in_.Pick(4)) {
        case 0:
          Write();
          break;
        case 1:
          Read();
          break;
        case 2:
          WriteSparse();
          break;
        case 3:
          ReadSparse();
          break;
      }
    }
    if (iterator_ && in_.Flag()) {
      bool unseen;
      EntryOpenResult next = Await(
          false,
          [&](EntryOpenResultCallback cb) {
            return iterator_->OpenNextEntry(std::move(cb));
          },
          &unseen);
      CHECK_NE(next.net_error(), net::OK)
          << "an iterator of a closed store handed out an entry";
    }
    handles_.clear();
    Idle();
    if (!persistent()) listed_.clear();
    ForgetTimesAfterReopen();
    OpenStore();
  }

  void Misc() {
    const size_t what = in_.Pick(6);
    if (trace_) fprintf(stderr, "  misc %zu\n", what);
    switch (what) {
      case 0:
        clock_.Advance(1 + static_cast<int>(in_.Pick(100)));
        return;
      case 1: {
        const std::string& key = KeyAt(in_.Byte());
        backend_->OnExternalCacheHit(key);
        Settle();
        auto it = listed_.find(key);
        if (it != listed_.end()) Touch(*it->second.entry);
        return;
      }
      case 2: {
        const std::string& key = KeyAt(in_.Byte());
        (void)backend_->GetEntryHints(key);
        std::vector<std::pair<std::string, std::string>> stats;
        backend_->ReportStats(&stats);
        backend_->FlushPendingWork();
        Settle();
        return;
      }
      case 3: {
        Handle* handle = PickHandle();
        if (!handle) return;
        handle->result.entry()->CancelSparseIO();
        bool unseen;
        const int rv = AwaitInt(
            in_.Flag(),
            [&](net::NetCompletionCallback cb) {
              return handle->result.entry()->ReadyForSparseIO(std::move(cb));
            },
            &unseen);
        if (!unseen) {
          CHECK_EQ(rv, net::OK);
        }
        return;
      }
      case 4: {
        Handle* handle = PickHandle();
        if (!handle) return;
        for (int index : {-1, 0, 1, 2, 3}) {
          const int32_t size = handle->result.entry()->StreamSize(index);
          if (index < 0 || index >= stream_count()) {
            CHECK(size == 0 || size == net::ERR_INVALID_ARGUMENT) << size;
          } else if (handle->model->stream_known[index] && !handle->loose()) {
            CHECK_EQ(size, static_cast<int32_t>(
                               handle->model->streams[index].size()));
          }
        }
        return;
      }
      case 5:
        return SparseWithoutBuffer();
    }
  }

  // A sparse read or write of bytes with no buffer: refused, changing
  // nothing (the block-file store's children move no bytes and answer 0).
  // The block-file entry starts its sparse data (a header in stream 2)
  // before it looks at the call, whatever its answer.
  void SparseWithoutBuffer() {
    Handle* handle = PickHandle();
    if (!handle) return;
    const bool write = in_.Flag();
    const int length = std::max(PickSparseLength(), 1);
    const int64_t offset = std::max<int64_t>(PickSparseOffset(length), 0);
    bool unseen;
    const int rv = AwaitInt(
        in_.Pick(4) == 0,
        [&](net::NetCompletionCallback cb) {
          DiskCacheEntry* entry = handle->result.entry();
          return write ? entry->WriteSparseData(offset, nullptr, length,
                                                std::move(cb))
                       : entry->ReadSparseData(offset, nullptr, length,
                                               std::move(cb));
        },
        &unseen);
    if (trace_) {
      fprintf(stderr, "  sparse %s without a buffer at %lld of %d: %d\n",
              write ? "write" : "read", static_cast<long long>(offset), length,
              rv);
    }
    if (store_ == Store::kBlockFile) handle->model->stream_known[2] = false;
    if (unseen) return;
    if (store_ == Store::kBlockFile) {
      CHECK_LE(rv, 0) << "bytes moved without a buffer";
    } else {
      CHECK_LT(rv, 0) << "bytes moved without a buffer";
    }
  }

  Input in_;
  Store store_;
  int64_t limit_;
  bool eviction_possible_;
  base::ScopedTempDir dir_;
  FuzzClock clock_;
  std::unique_ptr<DiskCacheBackend> backend_;
  int64_t max_entry_ = 0;
  std::map<std::string, Listed> listed_;
  std::vector<Handle> handles_;
  std::unique_ptr<EntryIterator> iterator_;
  // The iterator belongs to a store that is gone.
  bool iterator_stale_ = false;
  bool strays_possible_ = false;
  int64_t budget_ = kByteBudget;
  int seed_ = 0;
  // STORE_FUZZ_TRACE in the environment prints every operation, to follow
  // an input that fails.
  const bool trace_ = getenv("STORE_FUZZ_TRACE") != nullptr;
};

}  // namespace

StoreFuzzEnvironment::StoreFuzzEnvironment()
    : executor_(base::MessagePumpType::DEFAULT, /*is_main_thread=*/true) {
  base::ThreadPool::CreateAndStartInstance("StoreFuzz");
}

StoreFuzzEnvironment::~StoreFuzzEnvironment() {
  Idle();
  base::ThreadPool::SetInstance(nullptr);
}

void FuzzCacheStores(const uint8_t* data, size_t size) {
  StoreFuzzer(data, size).Run();
}

}  // namespace disk_cache::test

/*
 * Runs the store's body reads and writes against a real SQLite file in a temporary directory, and
 * checks them through the store's own answers, its status counters and a shell that reads the
 * tables from outside. The fixture creates one entry up front and tracks its body end, which it
 * passes to the store with its writes and reads. Where the file is opened from outside, the store
 * is dropped first and reopened afterwards, so later checks see state loaded from disk. The
 * full-disk test stands apart from the fixture, since it needs a small mounted file system to
 * fill.
 */
#include <sys/mount.h>

#include <limits>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/disk_cache/sql/sql_store_database.h"
#include "sql/test/failing_vfs.h"
#include "sql/test/sqlite_shell.h"
#include "sql/test/test_helpers.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

net::NetBufferRef<net::NetBuffer> Buffer(const std::string& text) {
  return net::MakeNetBuffer<net::VectorNetBuffer>(
      std::vector<uint8_t>(text.begin(), text.end()));
}

// Empty text gives a write with no buffers and a length of 0, used for a pure truncation or for an
// update that leaves the body alone. The offset is passed on unchecked, so a test can choose one
// whose end overflows.
SqlStoreDatabase::BodyWrite Write(int64_t offset, const std::string& text) {
  SqlStoreDatabase::BodyWrite body;
  if (!text.empty()) body.buffers.push_back(Buffer(text));
  body.buf_len = static_cast<int32_t>(text.size());
  body.offset = offset;
  return body;
}

class SqlStoreBodyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("sqlbody"));
    Open();
    auto created = store_->CreateEntry(key_, base::WallTime::FromMicroseconds(1),
                                       false, Now());
    ASSERT_TRUE(created.result.has_value());
    res_id_ = created.result.value().res_id;
  }
  // Builds a new store over the same directory, so a call after store_.reset() reloads its state
  // from the file. The budget is shared by the successive stores.
  void Open() {
    store_ = std::make_unique<SqlStoreDatabase>(0, dir_.GetPath(),
                                                kDiskCacheKind, budget_);
    ASSERT_TRUE(store_->Initialize(1 << 20, Now()).has_value());
  }
  static base::MonotonicTime Now() { return base::MonotonicNow(); }

  // Writes `text` at `offset`, keeping the body end the test tracks.
  void WriteAt(int64_t offset, const std::string& text, bool truncate) {
    // The store is given the end as it stood before this write, and body_end_ moves only after
    // success. With an end of 20, ten bytes at 5 without truncation keep max(20, 15) = 20, while
    // two bytes at 3 with truncation make it 5.
    auto result = store_->WriteEntryData(key_, res_id_, body_end_,
                                         Write(offset, text), truncate, false,
                                         Now());
    ASSERT_TRUE(result.result.has_value())
        << static_cast<int>(result.result.error());
    int64_t end = offset + static_cast<int64_t>(text.size());
    body_end_ = truncate ? end : std::max(body_end_, end);
  }
  // The stored blobs as "start-end:bytes", in order, read by the shell.
  std::string Blobs() {
    store_.reset();  // The store locks its file.
    sql::test::ShellResult result = sql::test::RunSqliteShell(
        dir_.GetPath().Append("sqldb0").value(),
        "SELECT start || '-' || end || ':' || CAST(blob AS TEXT) FROM blobs "
        "ORDER BY start;");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    Open();
    return result.output;
  }
  // Returns the bytes read as text, or "error N" with the numeric error code, so one EXPECT_EQ
  // covers both outcomes. The text is cut to bytes_read, so a short read shows up as a shorter
  // string.
  std::string Read(int64_t offset, int32_t length, bool sparse,
                   ReadResult* out = nullptr) {
    auto buffer = net::SizedNetBuffer::Create(length);
    auto result = store_->ReadEntryData(key_, res_id_, offset, buffer, length,
                                        body_end_, sparse, Now());
    if (!result.has_value())
      return "error " + std::to_string(static_cast<int>(result.error()));
    std::string text(buffer->data(), result.value().bytes_read);
    // Zero bytes become dots so that filled holes are visible in the expected strings.
    for (char& c : text) {
      if (c == 0) c = '.';
    }
    if (out) *out = std::move(result.value());
    return text;
  }

  // Members are destroyed in reverse order, so the store closes its file before the directory is
  // removed.
  base::ScopedTempDir dir_;
  base::TaskRunnerRef<SharedBufferBudget> budget_{new SharedBufferBudget(64)};
  std::unique_ptr<SqlStoreDatabase> store_;
  SqlCacheKey key_{"body-key"};
  ResId res_id_ = 0;
  int64_t body_end_ = 0;
};

TEST_F(SqlStoreBodyTest, OverlapAndTruncationTable) {
  // The steps share one entry, each starting from what the one before left. The second splits the
  // 20-byte blob around 5-15, the third shows that an empty write without truncation changes
  // nothing, and the fifth leaves 5-8 as a gap with no row.
  struct Step {
    int64_t offset;
    std::string text;
    bool truncate;
    std::string blobs;  // What the shell sees afterwards.
  } steps[] = {
      {0, "abcdefghijklmnopqrst", false, "0-20:abcdefghijklmnopqrst\n"},
      {5, "XXXXXXXXXX", false, "0-5:abcde\n5-15:XXXXXXXXXX\n15-20:pqrst\n"},
      {12, "", false, "0-5:abcde\n5-15:XXXXXXXXXX\n15-20:pqrst\n"},
      {3, "yy", true, "0-3:abc\n3-5:yy\n"},
      {8, "zz", false, "0-3:abc\n3-5:yy\n8-10:zz\n"},
      {0, "", true, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    WriteAt(step.offset, step.text, step.truncate);
    EXPECT_EQ(Blobs(), step.blobs);
  }
  // The last step emptied the body, so only the key's bytes still count for the one entry.
  EXPECT_EQ(store_->store_status(),
            (StoreStatus{1, static_cast<int64_t>(key_.string().size())}));
}

TEST_F(SqlStoreBodyTest, UsageFollowsTheStoredBytes) {
  WriteAt(0, std::string(100, 'a'), false);
  const int64_t key_size = static_cast<int64_t>(key_.string().size());
  EXPECT_EQ(store_->store_status(), (StoreStatus{1, key_size + 100}));
  WriteAt(5, std::string(10, 'b'), false);  // Replaces bytes: no growth.
  EXPECT_EQ(store_->store_status(), (StoreStatus{1, key_size + 100}));
  WriteAt(100, std::string(20, 'c'), false);
  EXPECT_EQ(store_->store_status(), (StoreStatus{1, key_size + 120}));
}

TEST_F(SqlStoreBodyTest, HolesAreZeroFilledUnlessSparse) {
  WriteAt(0, "0123456789", false);
  WriteAt(20, "abcdefghij", false);
  // Bytes 10-19 have no blob. A plain read fills them with zeros and returns all 30 bytes, while a
  // sparse read stops at the first hole after 10.
  EXPECT_EQ(Read(0, 30, false), "0123456789..........abcdefghij");
  EXPECT_EQ(Read(0, 30, true), "0123456789");
  EXPECT_EQ(store_->GetEntryAvailableRange(res_id_, 0, 100, Now()),
            AvailableRange::Found(0, 10));
  // Filling the gap joins the three blobs into one range ending at 30, so from offset 3 there are
  // 30 - 3 = 27 bytes.
  WriteAt(10, "KLMNOPQRST", false);
  EXPECT_EQ(store_->GetEntryAvailableRange(res_id_, 3, 100, Now()),
            AvailableRange::Found(3, 27));
}

TEST_F(SqlStoreBodyTest, TheTailOfTheLastBlobIsRetainedWithinTheBudget) {
  WriteAt(0, "0123456789abcdefghijklmno", false);
  ReadResult result;
  // The read takes 10 of the blob's 25 bytes. The other 15 come back as the retained tail,
  // starting at offset 10, and are charged to the budget until the reference is dropped.
  EXPECT_EQ(Read(0, 10, false, &result), "0123456789");
  ASSERT_TRUE(result.retained_tail);
  auto tail = result.retained_tail->AsSpan();
  EXPECT_EQ(std::string(tail.begin(), tail.end()), "abcdefghijklmno");
  EXPECT_EQ(result.retained_tail_offset, 10);
  EXPECT_EQ(budget_->in_use(), 15);
  result.retained_tail = nullptr;
  EXPECT_EQ(budget_->in_use(), 0);
  // A tail larger than the budget is not kept.
  WriteAt(0, std::string(100, 'x'), false);
  // Here 90 bytes would be left over, more than the 64 the budget was built with. The read itself
  // still succeeds.
  EXPECT_EQ(Read(0, 10, false, &result), "xxxxxxxxxx");
  EXPECT_FALSE(result.retained_tail);
}

TEST_F(SqlStoreBodyTest, AChangedBlobFailsItsChecksum) {
  WriteAt(0, "0123456789", false);
  store_.reset();
  // Only the last byte changes and the length stays 10, so the stored range still fits the blob
  // and the checksum has to catch it.
  ASSERT_EQ(sql::test::RunSqliteShell(dir_.GetPath().Append("sqldb0").value(),
                                      "UPDATE blobs SET blob=CAST('0123456780' "
                                      "AS BLOB);")
                .exit_code,
            0);
  Open();
  const char* corrupt = "Net.SqlDiskCache.Backend.ReadEntryData.ResultWithCorruption";
  // The count is compared with its value before the read, so samples recorded earlier do not
  // matter.
  int64_t before = sql::test::HistogramCount(corrupt, 19);
  EXPECT_EQ(Read(0, 10, false), "error 19");
  EXPECT_EQ(sql::test::HistogramCount(corrupt, 19), before + 1);
}

TEST_F(SqlStoreBodyTest, AFirstWriteInsertsTheOptimisticRow) {
  SqlCacheKey key("optimistic");
  const StoreStatus before = store_->store_status();
  // Passing a time in place of a res_id makes the write insert the row itself; the old body end is
  // 0 because there is no body yet.
  auto written = store_->WriteEntryData(
      key, base::WallTime::FromMicroseconds(7), 0, Write(0, "hello"), false,
      false, Now());
  ASSERT_TRUE(written.result.has_value());
  EXPECT_EQ(written.status.entry_count, before.entry_count + 1);
  EXPECT_EQ(written.status.total_size,
            before.total_size + 10 /* key */ + 5);
  // A row inserted as doomed succeeds without entering the status, which covers live entries only.
  auto doomed = store_->WriteEntryData(
      SqlCacheKey("doomed"), base::WallTime::FromMicroseconds(7), 0,
      Write(0, "x"), false, /*doomed_new_entry=*/true, Now());
  ASSERT_TRUE(doomed.result.has_value());
  EXPECT_EQ(doomed.status, written.status);
  // A write whose end does not fit stores no row.
  auto beyond = store_->WriteEntryData(
      SqlCacheKey("beyond"), base::WallTime::FromMicroseconds(7), 0,
      Write(std::numeric_limits<int64_t>::max() - 1, "xyz"), false, false,
      Now());
  EXPECT_EQ(beyond.result.error(), Error::kInvalidArgument);
  EXPECT_EQ(beyond.status, written.status);
}

TEST_F(SqlStoreBodyTest, MetadataWritesOfADoomedEntryFindNothing) {
  auto head = Buffer("head");
  // No new body end is given, so only the time, the hints and the head are written. The 4 is the
  // growth of the head, from nothing to "head".
  auto first = store_->WriteEntryDataAndMetadata(
      key_, res_id_, Write(0, ""), std::nullopt,
      base::WallTime::FromMicroseconds(9), uint8_t{3}, head, 4, false, Now());
  ASSERT_TRUE(first.result.has_value());
  auto opened = store_->OpenEntry(key_, Now());
  ASSERT_TRUE(opened.has_value() && opened.value());
  auto stored = opened.value()->head->AsSpan();
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "head");
  EXPECT_EQ(store_->DoomEntry(key_, res_id_, Now()).result, Error::kOk);
  const StoreStatus status = store_->store_status();
  auto again = store_->WriteEntryDataAndMetadata(
      key_, res_id_, Write(0, ""), std::nullopt,
      base::WallTime::FromMicroseconds(10), std::nullopt, head, 0, false,
      Now());
  // The row still exists but is doomed, so the update must not match it or alter the counters.
  EXPECT_EQ(again.result.error(), Error::kNotFound);
  EXPECT_EQ(again.status, status);
}

// The final write of an entry: it inserts the row with its head, hints and
// body when the row is not stored yet, and otherwise updates exactly the
// facts it is given.
TEST_F(SqlStoreBodyTest, FinalWritesInsertOrUpdateTheGivenFacts) {
  SqlCacheKey key("final");
  const StoreStatus before = store_->store_status();
  auto inserted = store_->WriteEntryDataAndMetadata(
      key, std::nullopt, Write(0, "abc"), int64_t{0},
      base::WallTime::FromMicroseconds(20), uint8_t{2}, Buffer("hh"), 2,
      false, Now());
  ASSERT_TRUE(inserted.result.has_value());
  // The new entry adds 5 key bytes, 3 body bytes and 2 head bytes, 10 in all.
  EXPECT_EQ(inserted.status,
            (StoreStatus{before.entry_count + 1, before.total_size + 5 + 3 + 2}));
  const ResId res_id = inserted.result.value();
  // Head, body and hints of an existing row.
  auto updated = store_->WriteEntryDataAndMetadata(
      key, res_id, Write(3, "defg"), int64_t{3},
      base::WallTime::FromMicroseconds(30), uint8_t{5}, Buffer("HHHH"), 2,
      false, Now());
  ASSERT_TRUE(updated.result.has_value());
  // The body grows by 4 bytes and the head from 2 to 4, which takes the entry from 10 to 16 bytes.
  EXPECT_EQ(updated.status.total_size, inserted.status.total_size + 4 + 2);
  // Only the last-use time.
  auto touched = store_->WriteEntryDataAndMetadata(
      key, res_id, Write(0, ""), std::nullopt,
      base::WallTime::FromMicroseconds(99), std::nullopt, nullptr, 0, false,
      Now());
  ASSERT_TRUE(touched.result.has_value());
  EXPECT_EQ(touched.status, updated.status);
  store_.reset();
  sql::test::ShellResult row = sql::test::RunSqliteShell(
      dir_.GetPath().Append("sqldb0").value(),
      "SELECT last_used, hints, body_end, bytes_usage, CAST(head AS TEXT) "
      "FROM resources WHERE cache_key='final';"
      "SELECT start || '-' || end || ':' || CAST(blob AS TEXT) FROM blobs "
      "WHERE res_id=" + std::to_string(res_id) + " ORDER BY start;");
  EXPECT_EQ(row.exit_code, 0) << row.output;
  // The hints, body end, usage and head are those of the second write; the third moved only the
  // time, from 30 to 99.
  EXPECT_EQ(row.output, "99|5|7|16|HHHH\n0-3:abc\n3-7:defg\n");
  Open();
}

// A read whose query fails part-way is a failure, never zeros reported as
// the stored bytes.
TEST_F(SqlStoreBodyTest, AReadThatFailsPartWayIsAnError) {
  // Forty separate blobs of 4000 bytes make the read step through many rows, so a failure can
  // strike after some have been delivered.
  for (int i = 0; i < 40; ++i)
    WriteAt(i * 4000, std::string(4000, static_cast<char>('a' + i % 26)), false);
  store_.reset();
  sql::test::ScopedFailingVfsAsDefault failing;
  Open();
  // Armed after Open(), so the failure hits the read under test and not the opening of the
  // database.
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 10, /*sticky=*/true);
  EXPECT_EQ(Read(0, 160000, false), "error 10");
  sql::test::ResetFailingVfs();
  sql::test::FailNthFileOp(sql::test::FileOp::kRead, 10, /*sticky=*/true);
  EXPECT_EQ(store_->GetEntryAvailableRange(res_id_, 0, 160000, Now()),
            AvailableRange::Error(-2));
}

// A full disk razes and poisons the shard: afterwards every operation
// reports the closed database and the status is empty.
TEST(SqlStoreFullDiskTest, AFullDiskRazesAndPoisons) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("sqlfull"));
  const std::string mount_point = dir.GetPath().value();
  // The skip returns before `unmount` exists, so nothing is unmounted when the mount failed.
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs privileges";
  // Declared after `dir`, so it is destroyed first and the mount is gone before the directory is
  // deleted. The inner scope below closes the store earlier still.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  {
    auto store = std::make_unique<SqlStoreDatabase>(
        0, dir.GetPath(), kDiskCacheKind,
        base::TaskRunnerRef<SharedBufferBudget>(new SharedBufferBudget(0)));
    ASSERT_TRUE(store->Initialize(1 << 20, base::MonotonicNow()).has_value());
    Error failure = Error::kOk;
    // One hundred bodies of 16 KiB come to 1600 KiB, far more than the 256 KiB mount holds, so a
    // write must fail before the loop ends.
    for (int i = 0; i < 100 && failure == Error::kOk; ++i) {
      auto written = store->WriteEntryData(
          SqlCacheKey("entry" + std::to_string(i)),
          base::WallTime::FromMicroseconds(i), 0,
          Write(0, std::string(16 * 1024, 'x')), false, false,
          base::MonotonicNow());
      failure = written.result.error();
    }
    EXPECT_NE(failure, Error::kOk);
    EXPECT_FALSE(store->database_for_testing().is_open());
    EXPECT_EQ(store->store_status(), StoreStatus());
    EXPECT_EQ(store->OpenEntry(SqlCacheKey("entry0"), base::MonotonicNow())
                  .error(),
              Error::kDatabaseClosed);
  }
}

}  // namespace
}  // namespace disk_cache

// The body and head operations of SqlStoreDatabase: writes cut the blobs
// they overlap so no byte is ever stored twice, reads assemble the body
// from its blobs and check every one.

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/disk_cache/sql/sql_store_database.h"
#include "sql/statement.h"
#include "sql/transaction.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// Lends a network buffer's bytes to SQLite without copying them.
class NetBufferBytes : public base::RefCountedMemory {
 public:
  // The reference keeps the buffer alive for as long as a statement holds this object, so the
  // caller may drop its own reference once the blob is bound. The size may be smaller than the
  // buffer, which lends just a prefix, but must not exceed it: nothing here checks that.
  explicit NetBufferBytes(net::NetBufferRef<net::NetBuffer> buffer, size_t size)
      : buffer_(std::move(buffer)), size_(size) {}
  std::span<const uint8_t> AsSpan() const override {
    return {buffer_->bytes(), size_};
  }

 private:
  ~NetBufferBytes() override = default;
  const net::NetBufferRef<net::NetBuffer> buffer_;
  const size_t size_;
};

// Takes the vector by value and moves it on, so a caller passing a temporary pays for one copy at
// most.
base::RefCountedMemoryRef<> Bytes(std::vector<uint8_t> bytes) {
  return base::RefCountedMemoryRef<>(new base::RefCountedBytes(std::move(bytes)));
}

// A stored blob row is sound when its range spans exactly its bytes and its
// check sum matches them: kOk, else the error that names what is wrong.
Error CheckBlobRow(int64_t start, int64_t end, int32_t check_sum,
                   std::span<const uint8_t> blob, int32_t key_hash) {
  // Ranges are half-open: a row with start 100 and end 150 must carry 50 bytes. A row with start
  // equal to end and an empty blob passes here, while DeleteBlobById treats such a row as corrupt.
  if (end - start < 0 || end - start != static_cast<int64_t>(blob.size()))
    return Error::kInvalidData;
  // The key's hash goes into the sum, so this must be the hash of the same key that InsertNewBlob
  // used when it stored the row.
  if (check_sum != SqlCacheCheckSum(blob, key_hash))
    return Error::kCheckSumError;
  return Error::kOk;
}

// The write's bytes as one piece: none, the only buffer, or the buffers
// joined once.
base::RefCountedMemoryRef<> AssembleBody(
    const SqlStoreDatabase::BodyWrite& body) {
  // A null reference means that no buffer was given. WriteBody accepts that for a write of length
  // zero and refuses it for a longer one.
  if (body.buffers.empty()) return {};
  if (body.buffers.size() == 1) {
    // Lends at most buf_len bytes: a 4096-byte buffer with buf_len 1000 lends 1000. A buffer that
    // is too short is lent whole, and WriteBody then refuses it. A negative buf_len counts as 0
    // because this runs before WriteBody has checked the arguments, and a negative value cast to
    // size_t would become huge.
    size_t size = static_cast<size_t>(
        std::min<int64_t>(body.buffers[0]->size(), std::max(body.buf_len, 0)));
    return base::RefCountedMemoryRef<>(
        new NetBufferBytes(body.buffers[0], size));
  }
  std::vector<uint8_t> joined;
  joined.reserve(static_cast<size_t>(std::max(body.buf_len, 0)));
  for (const auto& buffer : body.buffers) {
    // Buffers that add up to more than buf_len stop the program before the excess is copied. A
    // total below buf_len gets through here and is refused by WriteBody as an invalid argument.
    CHECK_LE(joined.size() + buffer->size(),
             static_cast<size_t>(std::max(body.buf_len, 0)));
    joined.insert(joined.end(), buffer->bytes(),
                  buffer->bytes() + buffer->size());
  }
  return Bytes(std::move(joined));
}

}  // namespace

// Stores a row that already holds its final body_end and bytes_usage, so the caller needs no later
// UPDATE for a new entry. The blobs must then be written to match these totals. Returns nullopt
// when the statement yields no row.
std::optional<ResId> SqlStoreDatabase::InsertResource(
    const SqlCacheKey& key, base::WallTime last_used, int64_t body_end,
    int64_t bytes_usage, bool doomed) {
  sql::Statement insert(db_.GetCachedStatement(
      SQL_FROM_HERE,
      "INSERT INTO resources(last_used,hints,body_end,bytes_usage,doomed,"
      "check_sum,cache_key_hash,cache_key) VALUES(?,0,?,?,?,?,?,?) "
      "RETURNING res_id"));
  insert.BindInt64(0, last_used.ToMicroseconds());
  insert.BindInt64(1, body_end);
  insert.BindInt64(2, bytes_usage);
  insert.BindBool(3, doomed);
  // The row's check sum covers the head, and this row is stored without one, so the sum is taken
  // over no bytes, though still with the key's hash.
  insert.BindInt(4, SqlCacheCheckSum({}, key.hash()));
  insert.BindInt(5, key.hash());
  insert.BindString(6, key.string());
  if (!insert.Step()) return std::nullopt;
  return insert.ColumnInt64(0);
}

// Stores the bytes as the range [start, start + size): 50 bytes at 100 become the row [100, 150).
// It does not look for overlaps, so the caller must have cleared the range first.
SqlStoreError SqlStoreDatabase::InsertNewBlob(const SqlCacheKey& key,
                                              ResId res_id, int64_t start,
                                              base::RefCountedMemoryRef<> bytes,
                                              UsageDelta& usage) {
  const int64_t n = static_cast<int64_t>(bytes->AsSpan().size());
  TRACE_EVENT("disk_cache", "SqlBackend.InsertNewBlob", "res_id", res_id,
              "start", start, "buf_len", n);
  int64_t end;
  // An overflow here is a broken precondition and not bad input: WriteBody has already refused
  // writes whose end overflows, and the pieces TrimOverlappingBlobs puts back lie inside ranges
  // that were stored before.
  CHECK(!__builtin_add_overflow(start, n, &end));
  sql::Statement insert(db_.GetCachedStatement(
      SQL_FROM_HERE,
      "INSERT INTO blobs(res_id,start,end,check_sum,blob) VALUES(?,?,?,?,?)"));
  insert.BindInt64(0, res_id);
  insert.BindInt64(1, start);
  insert.BindInt64(2, end);
  // The sum has to be taken before the next bind, which moves the bytes away.
  insert.BindInt(3, SqlCacheCheckSum(bytes->AsSpan(), key.hash()));
  insert.BindBlob(4, std::move(bytes));
  if (!insert.Run()) return Error::kFailedToExecute;
  // Counted after the row is in, so a failed insert leaves the delta as it was.
  usage.Add(n);
  return Error::kOk;
}

// Removes one row and takes its length off the usage. RETURNING hands back the range of the
// deleted row, which saves a separate query for its size.
SqlStoreError SqlStoreDatabase::DeleteBlobById(int64_t blob_id,
                                               UsageDelta& usage,
                                               bool& corruption) {
  TRACE_EVENT("disk_cache", "SqlBackend.DeleteBlobById", "blob_id", blob_id);
  sql::Statement remove(db_.GetCachedStatement(
      SQL_FROM_HERE, "DELETE FROM blobs WHERE blob_id=? RETURNING start,end"));
  remove.BindInt64(0, blob_id);
  // Step gives false both for no row and for a failed statement, and Succeeded tells the two
  // apart.
  if (!remove.Step()) {
    return remove.Succeeded() ? Error::kNotFound : Error::kFailedToExecute;
  }
  int64_t start = remove.ColumnInt64(0);
  int64_t end = remove.ColumnInt64(1);
  // An empty or reversed range would leave the usage unchanged or make it grow on a delete. The
  // row is gone at this point, but the error makes the callers return without committing, which
  // rolls the delete back.
  if (start >= end) {
    corruption = true;
    return Error::kInvalidData;
  }
  usage.Add(-(end - start));
  return Error::kOk;
}

// Deletes the blobs that begin at or after body_end. With body_end 60, [60, 80) goes but [40, 80)
// stays, so a blob crossing the new end must have been cut by TrimOverlappingBlobs beforehand.
bool SqlStoreDatabase::TruncateBlobsAfter(ResId res_id, int64_t body_end,
                                          UsageDelta& usage) {
  TRACE_EVENT("disk_cache", "SqlBackend.TruncateBlobsAfter", "res_id", res_id,
              "truncate_offset", body_end);
  sql::Statement cut(db_.GetCachedStatement(
      SQL_FROM_HERE,
      "DELETE FROM blobs WHERE res_id=? AND start>=? RETURNING start,end"));
  cut.BindInt64(0, res_id);
  cut.BindInt64(1, body_end);
  while (cut.Step()) usage.Add(-(cut.ColumnInt64(1) - cut.ColumnInt64(0)));
  // The loop also ends when the statement fails, so without this a partly counted delete would
  // look complete.
  return cut.Succeeded();
}

// Clears [offset, end) so that a new blob can take its place. A blob reaching over an edge is
// deleted and its outer part stored again: with [0, 100) stored, a write to [40, 60) leaves [0,
// 40) and [60, 100). With truncate the part behind end is dropped as well, leaving [0, 40).
SqlStoreError SqlStoreDatabase::TrimOverlappingBlobs(
    const SqlCacheKey& key, ResId res_id, int64_t offset, int64_t end,
    bool truncate, UsageDelta& usage, bool& corruption) {
  // A write of no bytes overlaps nothing, but truncating at end may still have to split a blob
  // that crosses it. At end 0 there is nothing in front to keep, and TruncateBlobsAfter removes
  // the blobs on its own.
  if (offset == end && !(truncate && end > 0)) return Error::kOk;
  TRACE_EVENT("disk_cache", "SqlBackend.TrimOverlappingBlobs", "res_id",
              res_id, "offset", offset, "end", end);
  // Blobs lying wholly inside the range go in one statement, without loading their bytes or
  // checking their sums, since nothing of them is kept.
  if (offset < end) {
    sql::Statement inside(db_.GetCachedStatement(
        SQL_FROM_HERE,
        "DELETE FROM blobs WHERE res_id=? AND start>=? AND end<=? RETURNING "
        "start,end"));
    inside.BindInt64(0, res_id);
    inside.BindInt64(1, offset);
    inside.BindInt64(2, end);
    while (inside.Step()) usage.Add(-(inside.ColumnInt64(1) - inside.ColumnInt64(0)));
    if (!inside.Succeeded()) return Error::kFailedToExecute;
  }
  // The query just collects what to do, and the changes follow after its scope has closed.
  // Deleting and inserting rows in the table while the SELECT still walks it could make it skip
  // rows or return the new pieces.
  std::vector<int64_t> doomed_blobs;
  // Owns a copy of its bytes, because the column's memory is valid just until the statement steps
  // on.
  struct Piece {
    int64_t start;
    base::RefCountedMemoryRef<> bytes;
  };
  std::vector<Piece> pieces;
  {
    // The strict comparisons leave out blobs that merely touch the range: for [40, 60), neither
    // [0, 40) nor [60, 80) is selected. When offset equals end, say 60, the query finds a blob
    // with 60 strictly inside it.
    sql::Statement overlapping(db_.GetCachedStatement(
        SQL_FROM_HERE,
        "SELECT blob_id,start,end,check_sum,blob FROM blobs WHERE res_id=? AND "
        "start<? AND end>?"));
    overlapping.BindInt64(0, res_id);
    overlapping.BindInt64(1, end);
    overlapping.BindInt64(2, offset);
    while (overlapping.Step()) {
      int64_t start = overlapping.ColumnInt64(1);
      int64_t blob_end = overlapping.ColumnInt64(2);
      std::span<const uint8_t> blob = overlapping.ColumnBlob(4);
      // The whole blob is checked before it is cut. The pieces get new check sums from
      // InsertNewBlob, so damaged bytes carried over unchecked would pass as sound from then on.
      if (Error e = CheckBlobRow(start, blob_end, overlapping.ColumnInt(3),
                                 blob, key.hash());
          e != Error::kOk) {
        corruption = true;
        return e;
      }
      doomed_blobs.push_back(overlapping.ColumnInt64(0));
      // This test and the next can both hold for one blob, when the write falls in its middle. It
      // is then replaced by two pieces.
      if (start < offset) {
        auto head = blob.first(static_cast<size_t>(offset - start));
        pieces.push_back({start, Bytes({head.begin(), head.end()})});
      }
      // The tail keeps its place in the body by starting at end: from [0, 100) with end 60, the
      // last 40 bytes are stored at 60.
      if (!truncate && blob_end > end) {
        auto tail = blob.last(static_cast<size_t>(blob_end - end));
        pieces.push_back({end, Bytes({tail.begin(), tail.end()})});
      }
    }
    // Trimming from a partial list would leave overlapping blobs behind.
    if (!overlapping.Succeeded()) return Error::kFailedToExecute;
  }
  // Deleting takes the full old length off the usage, and the inserts below add back what is kept.
  // For [0, 100) cut by [40, 60) that is -100 + 40 + 40 = -20, which the 20 new bytes bring back
  // to 0.
  for (int64_t blob_id : doomed_blobs) {
    if (Error error = DeleteBlobById(blob_id, usage, corruption);
        error != Error::kOk) {
      return error;
    }
  }
  for (Piece& piece : pieces) {
    if (Error error =
            InsertNewBlob(key, res_id, piece.start, std::move(piece.bytes), usage);
        error != Error::kOk) {
      return error;
    }
  }
  return Error::kOk;
}

// Replaces [offset, offset + buf_len) of the body and reports the new end and its change. The row
// in resources is left alone: the caller must apply body_end_delta and the usage to it in the same
// transaction, and must not commit after an error, since blobs may already have been changed.
SqlStoreResult<SqlStoreDatabase::BodyWriteResult> SqlStoreDatabase::WriteBody(
    const SqlCacheKey& key, ResId res_id, int64_t old_body_end,
    const BodyWrite& body, bool truncate, UsageDelta& usage, bool& corruption) {
  base::RefCountedMemoryRef<> bytes = AssembleBody(body);
  const size_t available = bytes ? bytes->AsSpan().size() : 0;
  int64_t end;
  // The order matters: the negative lengths are ruled out before buf_len is cast to size_t, and
  // the sum is formed last. After this, end is valid and at least as large as offset.
  if (old_body_end < 0 || body.offset < 0 || body.buf_len < 0 ||
      (body.buf_len > 0 && !bytes) ||
      available < static_cast<size_t>(body.buf_len) ||
      __builtin_add_overflow(body.offset, body.buf_len, &end)) {
    return Error::kInvalidArgument;
  }
  BodyWriteResult result;
  // With an old end of 100, writing [40, 60) keeps 100 and a delta of 0, or with truncate gives 60
  // and a delta of -40. Writing [150, 170) gives 170 and a delta of 70. The gap [100, 150) gets no
  // blob, and a non-sparse read returns zeros for it.
  result.new_body_end = (truncate || old_body_end < end) ? end : old_body_end;
  result.body_end_delta = result.new_body_end - old_body_end;
  // Blobs are expected to lie below the old end, so a write that starts at or after it has nothing
  // to cut.
  if (body.offset < old_body_end) {
    if (Error error = TrimOverlappingBlobs(key, res_id, body.offset, end,
                                           truncate, usage, corruption);
        error != Error::kOk) {
      return error;
    }
  }
  // The body shrinks just when truncating to an end below the old one. The offset is then below
  // the old end too, so the trim above has already split any blob crossing the new end.
  if (result.body_end_delta < 0) {
    CHECK(truncate);
    if (!TruncateBlobsAfter(res_id, result.new_body_end, usage))
      return Error::kFailedToExecute;
  }
  if (body.buf_len > 0) {
    if (available > static_cast<size_t>(body.buf_len)) {
      auto first = bytes->AsSpan().first(static_cast<size_t>(body.buf_len));
      bytes = Bytes({first.begin(), first.end()});
    }
    // Comes last, when the range is free; inserted earlier, the new blob would itself be found and
    // cut by the trim.
    if (Error error =
            InsertNewBlob(key, res_id, body.offset, std::move(bytes), usage);
        error != Error::kOk) {
      return error;
    }
  }
  return result;
}

// The target picks the mode: a ResId writes to an existing entry, while a time creates a new one
// with that last_used. Either way the blobs, the entry's row and the store's totals change in a
// single transaction.
ResultWithStatus<SqlStoreResult<ResId>> SqlStoreDatabase::WriteEntryData(
    const SqlCacheKey& key, ResIdOrTime target, int64_t old_body_end,
    const BodyWrite& body, bool truncate, bool doomed_new_entry,
    base::MonotonicTime posted) {
  auto result = RunOperation<SqlStoreResult<ResId>>(
      "SqlBackend.WriteEntryData", "WriteEntryData", posted,
      [&](TraceArgs& args) {
        if (const ResId* id = std::get_if<ResId>(&target)) {
          args.SetInteger("res_id", *id);
        } else {
          args.SetInteger(
              "last_used",
              std::get<base::WallTime>(target).ToMicroseconds());
        }
        args.SetInteger("old_body_end", old_body_end);
        args.SetInteger("offset", body.offset);
        args.SetInteger("buf_len", body.buf_len);
        args.SetBoolean("truncate", truncate);
        args.SetBoolean("doomed_new_entry", doomed_new_entry);
        AddStatus(args);
      },
      [&](bool& corruption) -> SqlStoreResult<ResId> {
        // Each early return below leaves this uncommitted, and its destructor then rolls
        // everything back.
        sql::Transaction transaction(&db_);
        if (!transaction.Begin()) return Error::kFailedToStartTransaction;
        const int64_t key_size = static_cast<int64_t>(key.string().size());
        const bool new_row = std::holds_alternative<base::WallTime>(target);
        UsageDelta usage;
        ResId res_id;
        if (new_row) {
          CHECK_EQ(old_body_end, 0);
          int64_t end;
          // WriteBody makes the same check, but the row is inserted first and already needs end.
          if (body.offset < 0 || body.buf_len < 0 ||
              __builtin_add_overflow(body.offset, body.buf_len, &end)) {
            return Error::kInvalidArgument;
          }
          // The row goes in before the blobs because they refer to its res_id. For a key of 30
          // bytes and 100 bytes written at offset 50, body_end is 150 and the usage 130: the gap
          // in front takes no space.
          std::optional<ResId> inserted =
              InsertResource(key, std::get<base::WallTime>(target), end,
                             key_size + body.buf_len, doomed_new_entry);
          if (!inserted) return Error::kFailedToExecute;
          res_id = *inserted;
          // InsertResource has put the key into bytes_usage. Counting it here as well lets the
          // check below compare the whole delta with the stored total.
          usage.Add(key_size);
        } else {
          res_id = std::get<ResId>(target);
        }
        auto written = WriteBody(key, res_id, old_body_end, body, truncate,
                                 usage, corruption);
        if (!written.has_value()) return written.error();
        if (!usage.valid) {
          corruption = true;
          return Error::kInvalidData;
        }
        int64_t entry_delta = 0;
        int64_t size_delta = 0;
        if (new_row) {
          CHECK_EQ(written.value().body_end_delta, body.offset + body.buf_len);
          CHECK_EQ(usage.value, key_size + body.buf_len);
          // A doomed entry keeps its usage in its own row but does not count towards the store's
          // totals.
          entry_delta = doomed_new_entry ? 0 : 1;
          size_delta = doomed_new_entry ? 0 : usage.value;
        } else if (written.value().body_end_delta != 0 || usage.value != 0) {
          // The row is changed by deltas, and it is skipped when both are 0, as when stored bytes
          // are overwritten in place by the same number.
          sql::Statement update(db_.GetCachedStatement(
              SQL_FROM_HERE,
              "UPDATE resources SET body_end=body_end+?, "
              "bytes_usage=bytes_usage+? WHERE res_id=? RETURNING "
              "body_end,doomed"));
          update.BindInt64(0, written.value().body_end_delta);
          update.BindInt64(1, usage.value);
          update.BindInt64(2, res_id);
          if (!update.Step()) {
            return update.Succeeded() ? Error::kNotFound
                                      : Error::kFailedToExecute;
          }
          // The row's end matches just if it was equal to old_body_end before. If the caller
          // passes 100 while the row holds 120, a write up to 150 gives 120 + 50 = 170 instead of
          // 150, and this is reported as corruption.
          if (update.ColumnInt64(0) != written.value().new_body_end) {
            corruption = true;
            return Error::kBodyEndMismatch;
          }
          // RETURNING also tells whether the entry is doomed, in which case its change of size
          // must stay out of the store's totals.
          size_delta = update.ColumnBool(1) ? 0 : usage.value;
        }
        Error error = UpdateStoreStatusAndCommit(transaction, entry_delta,
                                                 size_delta, corruption);
        if (error != Error::kOk) return error;
        return res_id;
      },
      StatusOutcome<SqlStoreResult<ResId>>());
  return {std::move(result), store_status_};
}

// Without a ResId a new entry is created, otherwise the existing one is updated. old_body_end
// decides whether the body is written at all, and a null head or absent hints leave those columns
// of an existing row as they are. The body is not truncated here.
ResultWithStatus<SqlStoreResult<ResId>>
SqlStoreDatabase::WriteEntryDataAndMetadata(
    const SqlCacheKey& key, std::optional<ResId> res_id_or_none,
    const BodyWrite& body, std::optional<int64_t> old_body_end,
    base::WallTime last_used, std::optional<uint8_t> hints,
    net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
    bool doomed_new_entry, base::MonotonicTime posted) {
  auto result = RunOperation<SqlStoreResult<ResId>>(
      "SqlBackend.WriteEntryDataAndMetadata", "WriteEntryDataAndMetadata",
      posted,
      [&](TraceArgs& args) {
        if (res_id_or_none) args.SetInteger("res_id", *res_id_or_none);
        args.SetBoolean("has_body_write", old_body_end.has_value());
        args.SetInteger("last_used", last_used.ToMicroseconds());
        args.SetBoolean("doomed_new_entry", doomed_new_entry);
        AddStatus(args);
      },
      [&](bool& corruption) -> SqlStoreResult<ResId> {
        sql::Transaction transaction(&db_);
        if (!transaction.Begin()) return Error::kFailedToStartTransaction;
        const int64_t key_size = static_cast<int64_t>(key.string().size());
        std::span<const uint8_t> head_bytes =
            head ? std::span<const uint8_t>(head->bytes(),
                                            static_cast<size_t>(head->size()))
                 : std::span<const uint8_t>();
        const int64_t head_size = static_cast<int64_t>(head_bytes.size());
        // Wraps the head for binding without a copy. A new entry without a head stores an empty
        // blob, in line with the check sum over the empty head_bytes.
        auto head_blob = [&] {
          return head ? base::RefCountedMemoryRef<>(
                            new NetBufferBytes(head, head_bytes.size()))
                      : Bytes({});
        };
        UsageDelta usage;
        ResId res_id;
        int64_t inserted_usage = 0;
        if (!res_id_or_none) {
          CHECK(!old_body_end || *old_body_end == 0);
          // For a new entry, a body write must be announced through old_body_end exactly when
          // there are bytes to write.
          CHECK_EQ(old_body_end.has_value(), body.buf_len != 0);
          int64_t end;
          if (body.offset < 0 || body.buf_len < 0 ||
              __builtin_add_overflow(body.offset, body.buf_len, &end)) {
            return Error::kInvalidArgument;
          }
          // The total the row starts with, for example 30 for the key, 100 for the body and 200
          // for the head, 330 in all. The delta is built up separately from the key, WriteBody and
          // head_size_delta and has to arrive at the same number.
          inserted_usage = key_size + body.buf_len + head_size;
          sql::Statement insert(db_.GetCachedStatement(
              SQL_FROM_HERE,
              "INSERT INTO resources(last_used,hints,body_end,bytes_usage,"
              "doomed,check_sum,cache_key_hash,cache_key,head) "
              "VALUES(?,?,?,?,?,?,?,?,?) RETURNING res_id"));
          insert.BindInt64(0, last_used.ToMicroseconds());
          insert.BindInt(1, hints.value_or(0));
          insert.BindInt64(2, end);
          insert.BindInt64(3, inserted_usage);
          insert.BindBool(4, doomed_new_entry);
          insert.BindInt(5, SqlCacheCheckSum(head_bytes, key.hash()));
          insert.BindInt(6, key.hash());
          insert.BindString(7, key.string());
          insert.BindBlob(8, head_blob());
          if (!insert.Step()) return Error::kFailedToExecute;
          res_id = insert.ColumnInt64(0);
          usage.Add(key_size);
        } else {
          res_id = *res_id_or_none;
        }
        BodyWriteResult written;
        if (old_body_end) {
          auto body_result = WriteBody(key, res_id, *old_body_end, body,
                                       false, usage, corruption);
          if (!body_result.has_value()) return body_result.error();
          written = body_result.value();
        }
        // For a new entry head_size_delta must be the full size of the head, or the CHECK on the
        // inserted usage fails. For an existing one it is the caller's figure for how much the
        // head grew or shrank.
        if (head) usage.Add(head_size_delta);
        if (!usage.valid) {
          corruption = true;
          return Error::kInvalidData;
        }
        int64_t entry_delta = 0;
        // Right as it stands for an existing entry: the updates below match rows with doomed=0, so
        // a doomed entry ends in kNotFound and does not reach the totals.
        int64_t size_delta = usage.value;
        if (!res_id_or_none) {
          CHECK_EQ(written.body_end_delta, body.offset + body.buf_len);
          CHECK_EQ(usage.value, inserted_usage);
          entry_delta = doomed_new_entry ? 0 : 1;
          size_delta = doomed_new_entry ? 0 : usage.value;
        } else {
          const bool h = static_cast<bool>(head);
          const bool b = old_body_end.has_value();
          const bool n = hints.has_value();
          // Eight texts by (head, body, hints), one cached statement each.
          static constexpr const char* kUpdates[8] = {
              "UPDATE resources SET last_used=? WHERE res_id=? AND doomed=0 "
              "RETURNING 1",
              "UPDATE resources SET last_used=?, hints=? WHERE res_id=? AND "
              "doomed=0 RETURNING 1",
              "UPDATE resources SET last_used=?, body_end=body_end+?, "
              "bytes_usage=bytes_usage+? WHERE res_id=? AND doomed=0 "
              "RETURNING bytes_usage,body_end",
              "UPDATE resources SET last_used=?, hints=?, "
              "body_end=body_end+?, bytes_usage=bytes_usage+? WHERE res_id=? "
              "AND doomed=0 RETURNING bytes_usage,body_end",
              "UPDATE resources SET last_used=?, bytes_usage=bytes_usage+?, "
              "check_sum=?, head=? WHERE res_id=? AND doomed=0 RETURNING "
              "bytes_usage",
              "UPDATE resources SET last_used=?, hints=?, "
              "bytes_usage=bytes_usage+?, check_sum=?, head=? WHERE res_id=? "
              "AND doomed=0 RETURNING bytes_usage",
              "UPDATE resources SET last_used=?, body_end=body_end+?, "
              "bytes_usage=bytes_usage+?, check_sum=?, head=? WHERE res_id=? "
              "AND doomed=0 RETURNING bytes_usage, body_end",
              "UPDATE resources SET last_used=?, hints=?, "
              "body_end=body_end+?, bytes_usage=bytes_usage+?, check_sum=?, "
              "head=? WHERE res_id=? AND doomed=0 RETURNING bytes_usage, "
              "body_end",
          };
          // The head counts 4, the body 2 and the hints 1, so a head with hints but no body gives
          // 5, the sixth text. The order of kUpdates must follow this numbering.
          const uint32_t variant = (h ? 4 : 0) | (b ? 2 : 0) | (n ? 1 : 0);
          // The variant is part of the statement's ID, so each text has a cached statement of its
          // own.
          sql::Statement update(db_.GetCachedStatement(
              sql::StatementID("net/disk_cache/sql/metadata-update", variant),
              kUpdates[variant]));
          // A running index, since the position of a parameter depends on which parts are present.
          // The binds must keep the order of the placeholders: last_used, hints, body_end,
          // bytes_usage, check_sum, head, res_id.
          int i = 0;
          update.BindInt64(i++, last_used.ToMicroseconds());
          if (n) update.BindInt(i++, *hints);
          if (b) update.BindInt64(i++, written.body_end_delta);
          if (h || b) update.BindInt64(i++, usage.value);
          if (h) {
            update.BindInt(i++, SqlCacheCheckSum(head_bytes, key.hash()));
            update.BindBlob(i++, head_blob());
          }
          update.BindInt64(i++, res_id);
          if (!update.Step()) {
            return update.Succeeded() ? Error::kNotFound
                                      : Error::kFailedToExecute;
          }
          // The first column is bytes_usage when a head or a body is written; the other two texts
          // return a constant 1, hence the guard. An entry takes at least its key and its new
          // head: with 30 and 200 bytes, a result of 220 means the stored figure was wrong.
          if ((h || b) &&
              update.ColumnInt64(0) < key_size + (h ? head_size : 0)) {
            corruption = true;
            return Error::kInvalidData;
          }
          // The texts with a body return body_end as their second column. As in WriteEntryData, a
          // mismatch shows that the row did not hold old_body_end.
          if (b && update.ColumnInt64(1) != written.new_body_end) {
            corruption = true;
            return Error::kBodyEndMismatch;
          }
        }
        Error error = UpdateStoreStatusAndCommit(transaction, entry_delta,
                                                 size_delta, corruption);
        if (error != Error::kOk) return error;
        return res_id;
      },
      StatusOutcome<SqlStoreResult<ResId>>());
  return {std::move(result), store_status_};
}

// Fills the buffer from the blobs that overlap the range, in order of their start. Holes become
// zeros, unless sparse_reading is set, where the first hole after the bytes read so far ends the
// read. If the last blob reaches past the range, its remaining bytes may be handed back as
// retained_tail.
SqlStoreResult<ReadResult> SqlStoreDatabase::ReadEntryData(
    const SqlCacheKey& key, ResId res_id, int64_t offset,
    net::NetBufferRef<net::NetBuffer> buffer, int32_t length, int64_t body_end,
    bool sparse_reading, base::MonotonicTime posted) {
  return RunOperation<SqlStoreResult<ReadResult>>(
      "SqlBackend.ReadEntryData", "ReadEntryData", posted,
      [&](TraceArgs& args) {
        args.SetInteger("res_id", res_id);
        args.SetInteger("offset", offset);
        args.SetInteger("buf_len", length);
        args.SetInteger("body_end", body_end);
        args.SetBoolean("sparse_reading", sparse_reading);
        AddStatus(args);
      },
      [&](bool& corruption) -> SqlStoreResult<ReadResult> {
        if (offset < 0 || length < 0 || !buffer || buffer->size() < length)
          return Error::kInvalidArgument;
        // Shortens the read so that offset + n cannot overflow: 10 below the largest int64_t, a
        // length of 100 becomes 10.
        const int64_t n = std::min<int64_t>(
            length, std::numeric_limits<int64_t>::max() - offset);
        const int64_t end = offset + n;
        uint8_t* out = buffer->bytes();
        ReadResult result;
        // Counts the bytes of the buffer filled from its front, zeros included. This works as a
        // single number because the rows arrive ordered by start.
        int64_t written = 0;
        sql::Statement select(db_.GetCachedStatement(
            SQL_FROM_HERE,
            "SELECT start,end,check_sum,blob FROM blobs WHERE res_id=? AND "
            "start<? AND end>? ORDER BY start"));
        select.BindInt64(0, res_id);
        select.BindInt64(1, end);
        select.BindInt64(2, offset);
        while (select.Step()) {
          int64_t start = select.ColumnInt64(0);
          int64_t blob_end = select.ColumnInt64(1);
          std::span<const uint8_t> blob = select.ColumnBlob(3);
          // The sum covers the whole blob, so it is checked in full even when the read needs a
          // small part of it.
          if (Error e = CheckBlobRow(start, blob_end, select.ColumnInt(2),
                                     blob, key.hash());
              e != Error::kOk) {
            corruption = true;
            return e;
          }
          // For a read of [50, 150), the blob [0, 100) gives copy_start 50 and copy_end 100: 50
          // bytes from position 50 of the blob go to position 0 of the buffer.
          int64_t copy_start = std::max(start, offset);
          int64_t copy_end = std::min(blob_end, end);
          int64_t position = copy_start - offset;
          // A hole before this blob. Continuing the example, a blob [120, 140) has position 70
          // with 50 bytes written, so a sparse read returns 50 and any other read clears 20 bytes.
          if (position > written) {
            if (sparse_reading) {
              result.bytes_read = static_cast<int32_t>(written);
              return result;
            }
            std::memset(out + written, 0, static_cast<size_t>(position - written));
          }
          std::memcpy(out + position, blob.data() + (copy_start - start),
                      static_cast<size_t>(copy_end - copy_start));
          written = copy_end - offset;
          // Bytes behind the end have been loaded and checked anyway. For a read ending at 150,
          // the blob [100, 200) leaves a tail of 50 bytes at offset 150. If there is no budget or
          // it refuses, the read still succeeds, just without a tail.
          if (blob_end > end) {
            int64_t t = std::min<int64_t>(blob_end - end,
                                          std::numeric_limits<int32_t>::max());
            if (read_budget_ &&
                read_budget_->TryAcquire(static_cast<int32_t>(t))) {
              auto tail = blob.subspan(static_cast<size_t>(end - start),
                                       static_cast<size_t>(t));
              // The tail is copied, as the column's memory does not outlive the statement.
              result.retained_tail = base::RefCountedMemoryRef<>(
                  new RetainedTail({tail.begin(), tail.end()}, read_budget_));
              result.retained_tail_offset = end;
            }
          }
        }
        // A query that fails part-way must not pass zeros for stored bytes.
        if (!select.Succeeded()) return Error::kFailedToExecute;
        // A sparse read reports stored bytes alone and does not fill up to body_end. If the range
        // starts in a hole, the result is 0 bytes.
        if (sparse_reading) {
          result.bytes_read = static_cast<int32_t>(written);
          return result;
        }
        // Zeros are added up to body_end and not beyond. With offset 50, length 100 and body_end
        // 120, fill is 70: after 50 bytes written, 20 more are cleared and 70 reported. An offset
        // behind body_end makes fill negative, and the result is what was written.
        int64_t fill = std::min(n, body_end - offset);
        if (written < fill) {
          std::memset(out + written, 0, static_cast<size_t>(fill - written));
          result.bytes_read = static_cast<int32_t>(fill);
        } else {
          result.bytes_read = static_cast<int32_t>(written);
        }
        return result;
      },
      [&](TraceArgs& args, const SqlStoreResult<ReadResult>& result, bool) {
        if (result.has_value()) {
          const ReadResult& read = result.value();
          args.SetInteger("read_bytes", read.bytes_read);
          args.SetInteger("cache_buffer_size",
                          read.retained_tail
                              ? static_cast<int64_t>(read.retained_tail->AsSpan().size())
                              : 0);
          args.SetInteger("cache_buffer_offset", read.retained_tail_offset);
        }
        AddStatus(args);
      });
}

// Finds the first unbroken run of stored bytes inside the range. It looks at the blobs' ranges
// alone and neither loads nor checks their bytes, so a later read of the run can still fail.
AvailableRange SqlStoreDatabase::GetEntryAvailableRange(
    ResId res_id, int64_t offset, int32_t length, base::MonotonicTime posted) {
  auto result = RunOperation<SqlStoreResult<AvailableRange>>(
      "SqlBackend.GetEntryAvailableRange", "GetEntryAvailableRange", posted,
      [&](TraceArgs& args) {
        args.SetInteger("res_id", res_id);
        args.SetInteger("offset", offset);
        args.SetInteger("len", length);
      },
      [&](bool&) -> SqlStoreResult<AvailableRange> {
        // The same cap as in ReadEntryData keeps the end from overflowing.
        const int64_t end =
            offset + std::min<int64_t>(
                         length, std::numeric_limits<int64_t>::max() - offset);
        sql::Statement select(db_.GetCachedStatement(
            SQL_FROM_HERE,
            "SELECT start,end FROM blobs WHERE res_id=? AND start<? AND end>? "
            "ORDER BY start"));
        select.BindInt64(0, res_id);
        select.BindInt64(1, end);
        select.BindInt64(2, offset);
        std::optional<int64_t> range_start;
        int64_t range_end = 0;
        while (select.Step()) {
          int64_t start = select.ColumnInt64(0);
          int64_t blob_end = select.ColumnInt64(1);
          // For [0, 100) with the blobs [20, 40), [40, 60) and [80, 90), the run starts at 20,
          // grows to 60 as the second blob begins exactly there, and stops at the third: start 20,
          // length 40.
          if (!range_start) {
            range_start = std::max(offset, start);
            range_end = std::min(end, blob_end);
          } else if (start != range_end) {
            break;
          } else {
            range_end = std::min(end, blob_end);
          }
        }
        // The run may continue in rows never read: report the failure.
        if (!select.Succeeded()) return Error::kFailedToExecute;
        // Finding nothing is a success with length 0 at the requested offset, distinct from the
        // error below.
        if (!range_start) return AvailableRange::Found(offset, 0);
        // The run lies inside the requested range, so its length is at most the int32_t length
        // passed in.
        return AvailableRange::Found(
            *range_start, static_cast<int32_t>(range_end - *range_start));
      },
      [&](TraceArgs& args, const SqlStoreResult<AvailableRange>& range,
          bool) {
        if (range.has_value()) {
          args.SetInteger("range_start", range.value().start);
          args.SetInteger("range_available_len", range.value().available_len);
        }
        AddStatus(args);
      });
  // Whatever the store error was, the caller sees this one value; the specific error is available
  // just to the closing trace callback above.
  if (!result.has_value()) return AvailableRange::Error(-2);
  return result.value();
}

}  // namespace disk_cache

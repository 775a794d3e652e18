// The file layer of one simple-store entry, run directly on the test's
// sequence: what create, write, close and open leave on disk (checked by
// the independent reader too), and how damaged files are refused.

#include "net/disk_cache/simple/simple_synchronous_entry.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/disk_cache_test_support.h"
#include "net/disk_cache/simple/simple_test_util.h"

namespace disk_cache {
namespace {

using test::BufferOf;

// Takes entries through create, write, read, close and reopen in a fresh temporary directory, with
// one SimpleFileTracker shared by the entries a test holds open at the same time. Create and Open
// return an outcome that owns the entry and its first size snapshot; a test passes that snapshot
// through Write and Read and finally to Close, which uses up the entry. The calls fill their
// outcome before they return, so the directory can be inspected straight afterwards. Some tests
// damage files between a close and an open, and SimpleSparseIOTest builds on the same helpers for
// sparse ranges.
class SimpleEntryFileIOTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }

  // Makes a new unbound object per call because the entry calls take ownership of theirs. Tests
  // that need file operations themselves bind one to the current sequence.
  std::unique_ptr<UnboundCacheFileOperations> Ops() {
    return MakeDefaultCacheFileOperationsFactory()->CreateUnbound();
  }
  // Uses cache type 0, whose histograms are in the "SimpleCache.Http" family. The outcome is
  // returned without checking it, so callers must test `result` before they touch `sync_entry`.
  EntryOpenOutcome Create(const std::string& key) {
    EntryOpenOutcome out;
    SimpleEntryFileIO::CreateEntry(0, dir_.GetPath(), key, GetEntryHashKey(key),
                                   &tracker_, Ops(), &out);
    return out;
  }
  // A `trailer_hint` of 0 means the entry brings no hint of its own, so the read-ahead depends on
  // the feature settings alone.
  EntryOpenOutcome Open(const std::string& key, int32_t trailer_hint = 0) {
    EntryOpenOutcome out;
    SimpleEntryFileIO::OpenEntry(0, dir_.GetPath(), key, GetEntryHashKey(key),
                                 &tracker_, Ops(), trailer_hint, &out);
    return out;
  }
  // Returns the byte count or a net error. `stat` is in and out: WriteData gets it to keep the
  // stream sizes current, so the same snapshot has to go into the next call on this entry.
  int Write(SimpleEntryFileIO* entry, EntryStatSnapshot* stat, int stream,
            int64_t offset, const std::string& data, bool truncate = false) {
    FileWriteRequest request;
    request.stream_index = stream;
    request.offset = offset;
    request.length = static_cast<int32_t>(data.size());
    request.truncate = truncate;
    // Zero-length writes still get a real one-byte buffer; `request.length` stays 0, so the
    // placeholder byte is not part of the write.
    auto buffer = BufferOf(data.empty() ? std::string("-") : data);
    FileIoOutcome out;
    entry->WriteData(request, buffer.get(), stat, &out);
    return out.result;
  }
  // Reads a whole stream, checking its CRC-32 at the end.
  std::string Read(SimpleEntryFileIO* entry, EntryStatSnapshot* stat,
                   int stream, int* result) {
    // The length comes from the snapshot, so a stale `stat` would ask for too few or too many
    // bytes, and the checksum test at the end of the stream would no longer cover exactly the
    // stream.
    const int length = static_cast<int>(stat->data_size[static_cast<size_t>(stream)]);
    FileReadRequest request;
    request.stream_index = stream;
    request.length = length;
    // The read starts at offset 0, so the running checksum has to start from that of no data; with
    // any other seed the comparison with the stored value would fail on good data.
    request.previous_crc32 = EmptyCrc32();
    request.update_crc32 = true;
    request.verify_crc32 = true;
    // Keeps the buffer at one byte or more when the stream is empty.
    auto buffer = net::SizedNetBuffer::Create(std::max(1, length));
    FileIoOutcome out;
    entry->ReadData(request, buffer.get(), stat, &out);
    *result = out.result;
    // An error and an empty stream both give an empty string; `result` tells them apart.
    return out.result > 0 ? std::string(buffer->data(), static_cast<size_t>(out.result))
                          : std::string();
  }
  // Closes with the checksums of whole-stream writes made from offset 0.
  void Close(EntryOpenOutcome* entry, const EntryStatSnapshot& stat,
             const std::string& stream0, const std::vector<std::string>& streams12) {
    std::vector<StreamChecksumRecord> crcs;
    // Stream 0 goes in without a checksum because its bytes are handed to Close as a whole. The
    // caller has to set `data_size[0]` to their length, since no Write call does it.
    crcs.push_back({0, false, 0});
    for (int i = 1; i <= 2; ++i) {
      const std::string& data = streams12[static_cast<size_t>(i - 1)];
      // The checksum is computed from the text the test names, not from the file. `streams12` must
      // therefore equal the final content of streams 1 and 2, or a later verified read reports a
      // mismatch.
      crcs.push_back({i, true,
                      Crc32Of(EmptyCrc32(), reinterpret_cast<const uint8_t*>(data.data()),
                              data.size())});
    }
    EntryCloseOutcome out;
    // Moving the entry out leaves `sync_entry` null, which is how SimpleSparseIOTest::TearDown
    // knows that there is nothing left to close.
    SimpleEntryFileIO::Close(std::move(entry->sync_entry), stat, std::move(crcs),
                             std::vector<uint8_t>(stream0.begin(), stream0.end()), &out);
  }
  std::set<std::string> Files() { return test::FileNamesIn(dir_.GetPath()); }
  // Builds the name for doom generation 0, the live entry. Files of a doomed entry have other
  // names and are not found through this path.
  base::FilePath PathOf(const std::string& key, int file) {
    return dir_.GetPath().Append(GetFilenameFromEntryFileKeyAndFileIndex(
        {GetEntryHashKey(key), 0}, file));
  }

  // Members are destroyed in reverse order: the tracker goes before the directory, and the
  // directory before the task environment. An outcome local to a test is gone before any of them.
  test::CacheTaskEnvironment env_;
  base::ScopedTempDir dir_;
  SimpleFileTracker tracker_;
};

TEST_F(SimpleEntryFileIOTest, WrittenStreamsReadBackAfterCloseAndOpen) {
  const std::string key = "http://example.test/a";
  EntryOpenOutcome created = Create(key);
  ASSERT_EQ(net::OK, created.result);
  EXPECT_TRUE(created.created);
  EXPECT_EQ((std::set<std::string>{PathOf(key, 0).BaseName().value()}), Files())
      << "stream file 1 waits for stream 2 data";
  EntryStatSnapshot stat = created.entry_stat;
  ASSERT_EQ(5, Write(created.sync_entry.get(), &stat, 1, 0, "hello"));
  ASSERT_EQ(6, Write(created.sync_entry.get(), &stat, 2, 0, "world!"));
  stat.data_size[0] = 4;
  Close(&created, stat, "meta", {"hello", "world!"});
  // The fixed 104 bytes are a 24-byte header, a 24-byte end record for each of streams 1 and 0,
  // and the 32-byte key digest. With the 21-byte key, "meta" and "hello" the file has 21 + 4 + 5 +
  // 104 = 134 bytes.
  EXPECT_EQ(static_cast<int64_t>(key.size()) + 4 + 5 + 104,
            base::GetFileSize(PathOf(key, 0)).value_or(-1));
  // File 1 holds stream 2 alone and no key digest, so its fixed part is one header and one end
  // record, 24 + 24 = 48. Here that gives 21 + 6 + 48 = 75 bytes.
  EXPECT_EQ(static_cast<int64_t>(key.size()) + 6 + 48,
            base::GetFileSize(PathOf(key, 1)).value_or(-1));
  test::ExpectReaderAccepts(dir_.GetPath());

  EntryOpenOutcome opened = Open(key);
  ASSERT_EQ(net::OK, opened.result);
  EXPECT_FALSE(opened.created);
  EXPECT_EQ("meta", std::string(opened.stream_0_data.begin(), opened.stream_0_data.end()));
  EXPECT_EQ((std::array<int64_t, 3>{4, 5, 6}), opened.entry_stat.data_size);
  stat = opened.entry_stat;
  int rv = 0;
  EXPECT_EQ("hello", Read(opened.sync_entry.get(), &stat, 1, &rv));
  EXPECT_EQ(5, rv);
  EXPECT_EQ("world!", Read(opened.sync_entry.get(), &stat, 2, &rv));
  EXPECT_EQ(6, rv);
  Close(&opened, stat, "meta", {"hello", "world!"});
  test::ExpectReaderAccepts(dir_.GetPath());
}

// Open reads stream file 0 ahead: nothing by default, the tail its hint
// (or the configured guess) names, or the whole file when either reaches
// the file's size or the file is within the configured full size. A
// read-ahead that holds stream 1 hands it over with its checksum; every
// open tells how much tail it needed.
TEST_F(SimpleEntryFileIOTest, OpenReadsAheadAsItsHintAndSettingsSay) {
  const std::string key = "http://example.test/prefetch";
  EntryOpenOutcome created = Create(key);
  ASSERT_EQ(net::OK, created.result);
  EntryStatSnapshot stat = created.entry_stat;
  ASSERT_EQ(5, Write(created.sync_entry.get(), &stat, 1, 0, "hello"));
  stat.data_size[0] = 4;
  Close(&created, stat, "meta", {"hello", ""});
  const int64_t file_size = base::GetFileSize(PathOf(key, 0)).value_or(-1);
  // Stream 0, its key digest and its end record.
  const int32_t tail = 4 + 32 + 24;
  const uint32_t hello_crc =
      Crc32Of(EmptyCrc32(), reinterpret_cast<const uint8_t*>("hello"), 5);

  // `hint` is what the caller passes to Open, while the two texts are feature parameters. The file
  // has 28 + 4 + 5 + 104 = 141 bytes and its needed tail is 4 + 32 + 24 = 60, so the guess of 40
  // is smaller than what the open ends up needing and must still work.
  struct Case {
    const char* what;
    bool feature;
    const char* full_bytes;
    const char* trailer_bytes;
    int32_t hint;
    int32_t mode;  // 0 none, 1 full, 2 trailer
  };
  // The cases keep pointers into `whole` and `below`, so both strings must outlive the loop. They
  // are one byte apart to pin the limit: a full size of 141 reads the whole file, 140 does not.
  const std::string whole = std::to_string(file_size);
  const std::string below = std::to_string(file_size - 1);
  const Case kCases[] = {
      {"defaults", false, "", "", 0, 0},
      {"settings need their feature", false, whole.c_str(), "40", 0, 0},
      {"the entry's own hint", false, "", "", tail, 2},
      {"a hint of the whole file", false, "", "", static_cast<int32_t>(file_size), 1},
      {"the configured guess", true, "", "40", 0, 2},
      {"a hint beats the guess", true, "", "40", tail, 2},
      {"a file within the full size", true, whole.c_str(), "", 0, 1},
      {"a file beyond the full size", true, below.c_str(), "", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The feature state and its parameters are scoped to one pass of the loop, so no case inherits
    // the settings of the one before.
    base::ScopedFeatureStateForTesting state("SimpleCachePrefetchExperiment2",
                                             c.feature);
    base::FeatureParams values;
    if (*c.full_bytes) values["FullPrefetchBytes"] = c.full_bytes;
    if (*c.trailer_bytes) values["TrailerPrefetchSpeculativeBytes"] = c.trailer_bytes;
    base::ScopedFeatureParamsForTesting params(kSimpleCachePrefetchExperiment2,
                                               values);
    // Histogram samples add up over the life of the process. Subtracting the counts taken before
    // the open, then dropping the zeros, leaves the samples of this open alone: exactly one, in
    // the expected mode.
    const auto before =
        base::GetHistogramSamplesForTesting("SimpleCache.Http.SyncOpenPrefetchMode");
    EntryOpenOutcome opened = Open(key, c.hint);
    ASSERT_EQ(net::OK, opened.result);
    auto after =
        base::GetHistogramSamplesForTesting("SimpleCache.Http.SyncOpenPrefetchMode");
    for (const auto& [mode, count] : before) after[mode] -= count;
    std::erase_if(after, [](const auto& sample) { return sample.second == 0; });
    EXPECT_EQ((std::map<int64_t, int64_t>{{c.mode, 1}}), after);
    EXPECT_EQ("meta", std::string(opened.stream_0_data.begin(), opened.stream_0_data.end()));
    // The computed size is 60 whatever was read ahead, so a caller can keep it as the hint for the
    // next open even when this one had no hint or a short one.
    EXPECT_EQ(tail, opened.computed_trailer_prefetch_size);
    // A trailer read of 60 bytes covers stream 0, its digest and its record but stops short of
    // stream 1, so in these cases stream 1 is handed over only after a full read.
    ASSERT_EQ(c.mode == 1, opened.stream_1_data.has_value());
    if (opened.stream_1_data) {
      EXPECT_EQ("hello", std::string(opened.stream_1_data->begin(),
                                     opened.stream_1_data->end()));
      EXPECT_EQ(hello_crc, opened.stream_1_crc32);
    }
    EntryStatSnapshot opened_stat = opened.entry_stat;
    // Closing with the same contents keeps the file at 141 bytes, which the sizes worked out
    // before the loop depend on.
    Close(&opened, opened_stat, "meta", {"hello", ""});
  }
}

// With no key and no payload, file 0 shrinks to its fixed parts: 24 + 24 + 32 + 24 = 104 bytes.
// Stream 2 never had data, so there is no second file.
TEST_F(SimpleEntryFileIOTest, AnEmptyKeyWithEmptyStreamsTakes104Bytes) {
  EntryOpenOutcome created = Create("");
  ASSERT_EQ(net::OK, created.result);
  Close(&created, created.entry_stat, "", {"", ""});
  EXPECT_EQ(104, base::GetFileSize(PathOf("", 0)).value_or(-1));
  EXPECT_EQ(1u, Files().size());
  test::ExpectReaderAccepts(dir_.GetPath());
  EntryOpenOutcome opened = Open("");
  ASSERT_EQ(net::OK, opened.result);
  EXPECT_EQ((std::array<int64_t, 3>{0, 0, 0}), opened.entry_stat.data_size);
  Close(&opened, opened.entry_stat, "", {"", ""});
}

// Opening must not create and creating must not overwrite. A failed open returns no entry but
// gives the file operations back, so the caller can use them for its next attempt.
TEST_F(SimpleEntryFileIOTest, MissingAndExistingFiles) {
  EntryOpenOutcome missing = Open("absent");
  EXPECT_EQ(net::ERR_FAILED, missing.result);
  EXPECT_FALSE(missing.sync_entry);
  EXPECT_TRUE(missing.unbound_file_operations) << "handed back";
  EXPECT_TRUE(Files().empty());

  EntryOpenOutcome first = Create("k");
  ASSERT_EQ(net::OK, first.result);
  EntryStatSnapshot first_stat = first.entry_stat;
  first_stat.data_size[0] = 1;
  Close(&first, first_stat, "x", {"", ""});
  const int64_t size = base::GetFileSize(PathOf("k", 0)).value_or(-1);
  EntryOpenOutcome again = Create("k");
  EXPECT_EQ(net::ERR_FILE_EXISTS, again.result);
  EXPECT_EQ(size, base::GetFileSize(PathOf("k", 0)).value_or(-1)) << "untouched";
}

// Adds up the counts over all sample values. Latencies differ from run to run, so the tests
// compare how many samples were recorded, not what they were.
int64_t SampleTotal(const std::string& name) {
  int64_t total = 0;
  for (const auto& [value, count] : base::GetHistogramSamplesForTesting(name)) {
    total += count;
  }
  return total;
}

// Removing an entry's files is timed as a doom, in the family of its cache
// type; removing a set of entries is not, and neither records for types
// without a family.
TEST_F(SimpleEntryFileIOTest, RemovingFilesIsTimedAsADoom) {
  struct Case {
    CacheKind cache_type;
    const char* histogram;
  } cases[] = {{0, "SimpleCache.Http.DiskDoomLatency"},
               {3, "SimpleCache.App.DiskDoomLatency"},
               {5, "SimpleCache.Code.DiskDoomLatency"},
               {4, nullptr}};
  const char* kAll[] = {"SimpleCache.Http.DiskDoomLatency",
                        "SimpleCache.App.DiskDoomLatency",
                        "SimpleCache.Code.DiskDoomLatency"};
  // Reads the three families together, so a sample that lands in the wrong family shows up as well
  // as a missing one.
  auto totals = [&] {
    std::vector<int64_t> out;
    for (const char* name : kAll) out.push_back(SampleTotal(name));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cache_type);
    // The entry is made with type 0 in each case; only the removal gets the case's type. That
    // works because the file names come from the hash and not from the cache type.
    EntryOpenOutcome made = Create("gone");
    ASSERT_EQ(net::OK, made.result);
    Close(&made, made.entry_stat, "", {"", ""});
    // Taken anew in each case, after the entry is made and closed, so samples from earlier steps,
    // including the failed second removal of the previous case, are already counted in.
    std::vector<int64_t> expected = totals();
    for (size_t i = 0; i < std::size(kAll); ++i) {
      if (c.histogram && std::string(c.histogram) == kAll[i]) ++expected[i];
    }
    auto ops = Ops()->Bind(base::GetCurrentSequencedTaskRunner());
    EXPECT_EQ(net::OK, SimpleEntryFileIO::RemoveEntryFiles(
                           dir_.GetPath(), c.cache_type, GetEntryHashKey("gone"),
                           ops.get()));
    EXPECT_EQ(expected, totals());
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(net::ERR_FAILED, SimpleEntryFileIO::RemoveEntryFiles(
                                   dir_.GetPath(), c.cache_type,
                                   GetEntryHashKey("gone"), ops.get()))
        << "nothing left to remove";
  }
  EntryOpenOutcome a = Create("a");
  ASSERT_EQ(net::OK, a.result);
  Close(&a, a.entry_stat, "", {"", ""});
  const std::vector<int64_t> before = totals();
  auto ops = Ops()->Bind(base::GetCurrentSequencedTaskRunner());
  // Takes no cache type, so there is no family under which this removal could be timed.
  EXPECT_EQ(net::OK, SimpleEntryFileIO::RemoveEntrySetFiles(
                         {GetEntryHashKey("a")}, dir_.GetPath(), ops.get()));
  EXPECT_EQ(before, totals());
  EXPECT_TRUE(Files().empty());
}

TEST_F(SimpleEntryFileIOTest, AChecksumMismatchOnTheLastByteDoomsTheFiles) {
  EntryOpenOutcome created = Create("crc");
  ASSERT_EQ(net::OK, created.result);
  EntryStatSnapshot stat = created.entry_stat;
  ASSERT_EQ(4, Write(created.sync_entry.get(), &stat, 1, 0, "abcd"));
  Close(&created, stat, "", {"abcd", ""});
  // The last byte of stream 1 changes behind the store's back.
  {
    base::File file(PathOf("crc", 0), base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    // The offset is 24 for the header, 3 for the key "crc" and 3 for "abc", which is 30, the place
    // of the "d".
    ASSERT_EQ(1, file.Write(kEntryFileHeaderSize + 3 + 3, "X", 1));
  }
  EntryOpenOutcome opened = Open("crc");
  // The open still succeeds: without a read-ahead it does not check the payload of stream 1. The
  // damage is found only by the read that reaches the end of the stream.
  ASSERT_EQ(net::OK, opened.result);
  stat = opened.entry_stat;
  int rv = 0;
  Read(opened.sync_entry.get(), &stat, 1, &rv);
  EXPECT_EQ(net::ERR_CACHE_CHECKSUM_MISMATCH, rv);
  EXPECT_TRUE(opened.sync_entry->doomed());
  // The trailing 1 is the doom generation. The files are renamed rather than deleted because the
  // entry is still open, and file 0 is the only one since stream 2 was never written.
  EXPECT_EQ((std::set<std::string>{"todelete_" +
                                   GetEntryHashKeyAsHexString(GetEntryHashKey("crc")) +
                                   "_0_1"}),
            Files());
  Close(&opened, stat, "", {"abcd", ""});
  EXPECT_TRUE(Files().empty()) << "doomed files go at close";
}

TEST_F(SimpleEntryFileIOTest, ADoomedEntryKeepsItsFilesApartFromItsSuccessor) {
  EntryOpenOutcome doomed = Create("same");
  ASSERT_EQ(net::OK, doomed.result);
  EntryStatSnapshot stat = doomed.entry_stat;
  // Writing stream 2 brings stream file 1 into being, so the doom has two files to rename.
  ASSERT_EQ(3, Write(doomed.sync_entry.get(), &stat, 2, 0, "old"));
  auto ops = MakeDefaultCacheFileOperations();
  EXPECT_EQ(net::OK, doomed.sync_entry->Doom(ops.get()));
  // The second call must not rename again: the names checked below still end in generation 1.
  EXPECT_EQ(net::OK, doomed.sync_entry->Doom(ops.get())) << "twice is fine";
  EntryOpenOutcome fresh = Create("same");
  ASSERT_EQ(net::OK, fresh.result);
  const std::string hash = GetEntryHashKeyAsHexString(GetEntryHashKey("same"));
  EXPECT_EQ((std::set<std::string>{hash + "_0", "todelete_" + hash + "_0_1",
                                   "todelete_" + hash + "_1_1"}),
            Files());
  // The doomed entry still works under its new names.
  EXPECT_EQ(4, Write(doomed.sync_entry.get(), &stat, 2, 3, "more"));
  EntryStatSnapshot fresh_stat = fresh.entry_stat;
  fresh_stat.data_size[0] = 3;
  Close(&fresh, fresh_stat, "new", {"", ""});
  EntryStatSnapshot closing = stat;
  // The doomed entry closes after its successor. Its cleanup has to remove the "todelete_" files
  // alone and leave the live file with the same hash in place.
  Close(&doomed, closing, "", {"", "oldmore"});
  EXPECT_EQ((std::set<std::string>{hash + "_0"}), Files());
  test::ExpectReaderAccepts(dir_.GetPath());
}

TEST_F(SimpleEntryFileIOTest, AStream0RecordLongerThanTheFileFailsTheOpen) {
  EntryOpenOutcome created = Create("long");
  ASSERT_EQ(net::OK, created.result);
  EntryStatSnapshot ab = created.entry_stat;
  ab.data_size[0] = 2;
  Close(&created, ab, "ab", {"", ""});
  const int64_t size = base::GetFileSize(PathOf("long", 0)).value_or(-1);
  {
    StreamEndRecord record;
    record.flags = StreamEndRecord::HasKeyDigest;
    // The file has 4 + 2 + 104 = 110 bytes and the record claims 111 for stream 0. Such a stream
    // would have to begin before the start of the file, so the size must be refused before it is
    // used as an offset or a length.
    record.stream_size = static_cast<int32_t>(size + 1);
    const auto bytes = record.Serialize();
    base::File file(PathOf("long", 0), base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    // The end record of stream 0 is the last 24 bytes of file 0, so this replaces that record and
    // nothing else.
    ASSERT_EQ(24, file.Write(size - 24, reinterpret_cast<const char*>(bytes.data()), 24));
  }
  // Unlike the checksum mismatch found during a read, the entry is not handed out here, so the
  // files are gone as soon as the open returns.
  EXPECT_EQ(net::ERR_FAILED, Open("long").result);
  EXPECT_TRUE(Files().empty()) << "the damaged files are doomed";
}

TEST_F(SimpleEntryFileIOTest, AnEmptyStreamFile1IsDeletedAtOpen) {
  EntryOpenOutcome created = Create("two");
  ASSERT_EQ(net::OK, created.result);
  EntryStatSnapshot stat = created.entry_stat;
  // A truncating write of no bytes is enough to create stream file 1, which then stays on disk
  // with an empty stream 2.
  ASSERT_EQ(0, Write(created.sync_entry.get(), &stat, 2, 0, "", true));
  Close(&created, stat, "", {"", ""});
  EXPECT_EQ(2u, Files().size());
  EntryOpenOutcome opened = Open("two");
  ASSERT_EQ(net::OK, opened.result);
  EXPECT_EQ(1u, Files().size());
  // A later write to stream 2 creates it again, with a fresh header.
  stat = opened.entry_stat;
  ASSERT_EQ(2, Write(opened.sync_entry.get(), &stat, 2, 0, "s2"));
  Close(&opened, stat, "", {"", "s2"});
  test::ExpectReaderAccepts(dir_.GetPath());
}

// Local file operations under which the sparse file cannot be cut.
class NoSparseCutFile : public CacheFile {
 public:
  using CacheFile::CacheFile;
  // Refuses each change of length while the inherited reads and writes go on working, so dropping
  // sparse data fails but adding to it does not.
  bool SetLength(int64_t) override { return false; }
};

// Forwards file work to the default operations, except that files whose name ends in "_s" are
// opened as NoSparseCutFile. Stream files, renames and deletes behave as usual, which confines the
// failure to the sparse file.
class NoSparseCutOps : public CacheFileOperations {
 public:
  NoSparseCutOps() : inner_(MakeDefaultCacheFileOperations()) {}
  bool CreateDirectory(const base::FilePath& p) override { return inner_->CreateDirectory(p); }
  bool PathExists(const base::FilePath& p) override { return inner_->PathExists(p); }
  bool DirectoryExists(const base::FilePath& p) override { return inner_->DirectoryExists(p); }
  std::unique_ptr<CacheFile> OpenFile(const base::FilePath& p, uint32_t flags) override {
    const std::string name = p.BaseName().value();
    // The size test comes first because `name.size() - 2` is unsigned and would wrap around for a
    // shorter name.
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "_s") == 0) {
      return std::make_unique<NoSparseCutFile>(base::File(p, flags));
    }
    return inner_->OpenFile(p, flags);
  }
  bool DeleteFile(const base::FilePath& p, DeleteMode mode) override {
    return inner_->DeleteFile(p, mode);
  }
  bool ReplaceFile(const base::FilePath& from, const base::FilePath& to,
                   base::FileError* error) override {
    return inner_->ReplaceFile(from, to, error);
  }
  std::optional<base::FileStatus> GetFileInfo(const base::FilePath& p) override {
    return inner_->GetFileInfo(p);
  }
  std::unique_ptr<CacheFileEnumerator> EnumerateFiles(const base::FilePath& p) override {
    return inner_->EnumerateFiles(p);
  }
  void CleanupDirectory(const base::FilePath& p,
                        base::SingleUseCallback<void(bool)> callback) override {
    inner_->CleanupDirectory(p, std::move(callback));
  }
  // Must give back the failing kind: with plain operations, the next bind would open the sparse
  // file with a working SetLength. It is defined further down because it needs
  // UnboundNoSparseCutOps to be complete.
  std::unique_ptr<UnboundCacheFileOperations> Unbind() override;
  bool IsEncrypted() const override { return false; }

 private:
  std::unique_ptr<CacheFileOperations> inner_;
};

class UnboundNoSparseCutOps : public UnboundCacheFileOperations {
 public:
  std::unique_ptr<CacheFileOperations> Bind(
      base::TaskRunnerRef<base::SequencedTaskRunner>) override {
    return std::make_unique<NoSparseCutOps>();
  }
};

std::unique_ptr<UnboundCacheFileOperations> NoSparseCutOps::Unbind() {
  return std::make_unique<UnboundNoSparseCutOps>();
}

// Keeps one open entry, "sparse", and its snapshot across a whole test. A test that closes or
// reopens the entry has to refresh `stat_` from the new outcome, because the helpers and TearDown
// use it.
class SimpleSparseIOTest : public SimpleEntryFileIOTest {
 protected:
  void SetUp() override {
    SimpleEntryFileIOTest::SetUp();
    entry_ = Create("sparse");
    ASSERT_EQ(net::OK, entry_.result);
    stat_ = entry_.entry_stat;
  }
  void TearDown() override {
    // Skips an entry the test has already closed. Streams 1 and 2 are given as empty since the
    // sparse tests never write them.
    if (entry_.sync_entry) Close(&entry_, stat_, "", {"", ""});
  }
  // The default `max` is so large that the size limit does not come into play; tests of the limit
  // pass a small one.
  int WriteSparse(int64_t offset, const std::string& data,
                  int64_t max = INT64_MAX) {
    auto buffer = BufferOf(data);
    int rv = 0;
    entry_.sync_entry->WriteSparseData({offset, static_cast<int32_t>(data.size())},
                                       buffer.get(), max, &stat_, &rv);
    return rv;
  }
  // Returns what lies without a gap from `offset` on. `rv` is 0 when the first byte is missing and
  // negative on an error.
  std::string ReadSparse(int64_t offset, int32_t length, int* rv) {
    auto buffer = net::SizedNetBuffer::Create(length);
    base::WallTime used;
    entry_.sync_entry->ReadSparseData({offset, length}, buffer.get(), &used, rv);
    return *rv > 0 ? std::string(buffer->data(), static_cast<size_t>(*rv)) : "";
  }
  AvailableRange Range(int64_t offset, int32_t length) {
    AvailableRange range;
    entry_.sync_entry->GetAvailableRange({offset, length}, &range);
    return range;
  }
  base::FilePath SparsePath() {
    return dir_.GetPath().Append(
        GetSparseFilenameFromEntryFileKey({GetEntryHashKey("sparse"), 0}));
  }

  EntryOpenOutcome entry_;
  EntryStatSnapshot stat_;
};

TEST_F(SimpleSparseIOTest, RangesAreOverwrittenInPlaceAndGapsAppended) {
  int rv = 0;
  EXPECT_EQ("", ReadSparse(0, 10, &rv));
  EXPECT_EQ(0, rv);
  EXPECT_FALSE(base::PathExists(SparsePath())) << "reading creates nothing";

  EXPECT_EQ(10, WriteSparse(100, "0123456789"));
  // Writes 105 to 114 over a range that covers 100 to 109. Five bytes are replaced in place and
  // five are appended as a new range, so the total is 15, not 20.
  EXPECT_EQ(10, WriteSparse(105, "abcdefghij"));
  EXPECT_EQ(15, stat_.sparse_data_size);
  EXPECT_EQ("01234abcdefghij", ReadSparse(100, 20, &rv));
  EXPECT_EQ(10, WriteSparse(120, "klmnopqrst"));
  EXPECT_EQ("01234abcdefghij", ReadSparse(100, 30, &rv)) << "stops at the gap";
  EXPECT_EQ("", ReadSparse(116, 2, &rv)) << "inside the gap";

  // The answer begins at the first stored byte in the window and joins neighbouring ranges: 100 to
  // 109 and 110 to 114 count as one run of 15. The next check shows the run cut to the length
  // asked for.
  EXPECT_EQ(AvailableRange::Found(100, 15), Range(90, 50));
  EXPECT_EQ(AvailableRange::Found(105, 3), Range(105, 3));
  EXPECT_EQ(AvailableRange::Found(120, 10), Range(116, 100));
  EXPECT_EQ(AvailableRange::Found(0, 0), Range(0, 50));

  // A write across the gap fills it with a new range.
  EXPECT_EQ(20, WriteSparse(110, "UVWXYZuvwxyz12345678"));
  EXPECT_EQ(AvailableRange::Found(100, 30), Range(100, 100));
  EXPECT_EQ(30, stat_.sparse_data_size);
  Close(&entry_, stat_, "", {"", ""});
  test::ExpectReaderAccepts(dir_.GetPath());

  // Reopened, the ranges are scanned back.
  entry_ = Open("sparse");
  ASSERT_EQ(net::OK, entry_.result);
  stat_ = entry_.entry_stat;
  EXPECT_EQ(30, stat_.sparse_data_size);
  // Each range is read in full here, so a stale checksum left by the partial overwrites would turn
  // this read into an error.
  EXPECT_EQ("01234abcdeUVWXYZuvwxyz12345678", ReadSparse(100, 30, &rv));
}

TEST_F(SimpleSparseIOTest, TooMuchSparseDataIsDroppedFirst) {
  ASSERT_EQ(10, WriteSparse(0, "0123456789"));
  // The 10 bytes held and the 10 arriving exceed 15, so the old range is dropped and the new one
  // stored, leaving 10.
  ASSERT_EQ(10, WriteSparse(1000, "abcdefghij", /*max=*/15));
  EXPECT_EQ(10, stat_.sparse_data_size);
  int rv = 0;
  EXPECT_EQ("", ReadSparse(0, 10, &rv));
  EXPECT_EQ("abcdefghij", ReadSparse(1000, 10, &rv));
}

// The entry is reopened with operations that cannot shorten the sparse file. The first write fits
// and works; the second has to drop data first, and that failure must reach the caller with the
// size unchanged and the entry doomed.
TEST_F(SimpleSparseIOTest, AFailedCutFailsTheWriteAndKeepsTheAccounts) {
  Close(&entry_, stat_, "", {"", ""});
  entry_ = EntryOpenOutcome();
  SimpleEntryFileIO::OpenEntry(0, dir_.GetPath(), std::string("sparse"),
                               GetEntryHashKey("sparse"), &tracker_,
                               std::make_unique<UnboundNoSparseCutOps>(), 0, &entry_);
  ASSERT_EQ(net::OK, entry_.result);
  stat_ = entry_.entry_stat;
  ASSERT_EQ(10, WriteSparse(0, "0123456789"));
  EXPECT_EQ(net::ERR_CACHE_WRITE_FAILURE, WriteSparse(1000, "abcdefghij", /*max=*/15));
  EXPECT_EQ(10, stat_.sparse_data_size) << "as it was";
  EXPECT_TRUE(entry_.sync_entry->doomed());
}

TEST_F(SimpleSparseIOTest, AWholeRangeWithABadChecksumFailsAndDooms) {
  ASSERT_EQ(10, WriteSparse(0, "0123456789"));
  Close(&entry_, stat_, "", {"", ""});
  {
    base::File file(SparsePath(), base::File::FLAG_OPEN | base::File::FLAG_WRITE);
    // The header and key ("sparse"), the range header, then the data.
    ASSERT_EQ(1, file.Write(kEntryFileHeaderSize + 6 + 32 + 9, "X", 1));
  }
  entry_ = Open("sparse");
  ASSERT_EQ(net::OK, entry_.result);
  stat_ = entry_.entry_stat;
  int rv = 0;
  // The stored checksum covers the whole range, so four of its ten bytes cannot be compared with
  // it and are returned unchecked. The full read that follows is the one that finds the damage.
  EXPECT_EQ("0123", ReadSparse(0, 4, &rv)) << "a part is not checked";
  ReadSparse(0, 10, &rv);
  EXPECT_EQ(net::ERR_CACHE_READ_FAILURE, rv);
  EXPECT_TRUE(entry_.sync_entry->doomed());
}

}  // namespace
}  // namespace disk_cache

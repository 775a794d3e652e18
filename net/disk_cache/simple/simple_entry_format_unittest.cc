// The names, records and size arithmetic of the simple store's entry
// files, and the checks made when reading them back.

#include "net/disk_cache/simple/simple_entry_format.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/files/file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/hash.h"
#include "gtest/gtest.h"
#include "net/disk_cache/cache_file_operations.h"

namespace disk_cache {
namespace {

TEST(SimpleEntryFormatTest, HashTextRoundTripsAndOnlySixteenDigitsParse) {
  EXPECT_EQ(std::optional<uint64_t>(255),
            GetEntryHashKeyFromHexString("00000000000000ff"));
  EXPECT_EQ("00000000000000ff", GetEntryHashKeyAsHexString(255));
  // One digit too few, one too many, and a letter outside the hex range are among the refused
  // texts.
  for (const char* bad : {"0000000000000ff", "000000000000000ff",
                          "00000000000000fg", ""}) {
    EXPECT_FALSE(GetEntryHashKeyFromHexString(bad)) << bad;
  }
  // The first 8 bytes of SHA-1("") = da39a3ee5e6b4b0d..., little-endian.
  EXPECT_EQ(0x0d4b6b5eeea339daull, GetEntryHashKey(""));
}

TEST(SimpleEntryFormatTest, LiveAndDoomedNames) {
  // The short hash makes the zero padding visible, and the two ids differ only in generation.
  const EntryFileId live{0xabcull, 0};
  const EntryFileId doomed{0xabcull, 3};
  EXPECT_EQ("0000000000000abc_0", GetFilenameFromEntryFileKeyAndFileIndex(live, 0));
  EXPECT_EQ("0000000000000abc_1", GetFilenameFromEntryFileKeyAndFileIndex(live, 1));
  EXPECT_EQ("0000000000000abc_s", GetSparseFilenameFromEntryFileKey(live));
  EXPECT_EQ("todelete_0000000000000abc_0_3",
            GetFilenameFromEntryFileKeyAndFileIndex(doomed, 0));
  EXPECT_EQ("todelete_0000000000000abc_1_3",
            GetFilenameFromEntryFileKeyAndFileIndex(doomed, 1));
  EXPECT_EQ("todelete_0000000000000abc_s_3",
            GetSparseFilenameFromEntryFileKey(doomed));
}

TEST(SimpleEntryFormatTest, SizeArithmetic) {
  // Key of 10 bytes; streams of 100, 200 and 300 bytes.
  const std::array<int64_t, 3> sizes = {100, 200, 300};
  // The 34 that recurs below is the 24-byte header plus the 10-byte key.
  EXPECT_EQ(34, GetHeaderSize(10));
  // 358 is 34 + 300 + 24: header and key, stream 2's data, and one end record. The next line goes
  // the other way.
  EXPECT_EQ(300, GetDataSizeFromFileSize(10, 358));
  EXPECT_EQ(358, GetFileSizeFromDataSize(10, 300));
  EXPECT_EQ(34 + 5, GetFileOffsetFromDataOffset(1, 10, 5, 200));
  EXPECT_EQ(34 + 5, GetFileOffsetFromDataOffset(2, 10, 5, 200));
  // 58 is the 34 bytes of header and key plus stream 1's 24-byte end record, which stream 0 sits
  // behind.
  EXPECT_EQ(58 + 200 + 5, GetFileOffsetFromDataOffset(0, 10, 5, 200));
  EXPECT_EQ(34 + 200, GetEndRecordOffset(1, 10, sizes));
  EXPECT_EQ(34 + 300, GetEndRecordOffset(2, 10, sizes));
  // 90 adds the 32-byte key digest to that 58, since the digest lies between stream 0's data and
  // its end record.
  EXPECT_EQ(90 + 200 + 100, GetEndRecordOffset(0, 10, sizes));
  // Equal to the line above although the stream is 1, because a truncating write of either stream
  // in file 0 keeps the length up to stream 0's record.
  EXPECT_EQ(90 + 200 + 100, GetTruncationLength(1, 10, sizes));
  EXPECT_EQ(34 + 300, GetTruncationLength(2, 10, sizes));
  // File 0 is k + s0 + s1 + 104 long; stream 1 comes back from it.
  EXPECT_EQ(200, GetStream1SizeFromFile0Size(10 + 100 + 200 + 104, 10, 100, true));
  // An empty key with empty streams: 104 and 48 bytes.
  EXPECT_EQ(104, GetEndRecordOffset(0, 0, {0, 0, 0}) + kStreamEndRecordSize);
  // Only the 24-byte header and one 24-byte end record remain. The 104 above is a header, two end
  // records and the digest.
  EXPECT_EQ(48, GetFileSizeFromDataSize(0, 0));
}

TEST(SimpleEntryFormatTest, EndRecordsWithANegativeSizeAreInvalid) {
  StreamEndRecord record;
  record.flags = StreamEndRecord::HasCrc32;
  record.data_crc32 = 0x12345678;
  record.stream_size = 7;
  const auto bytes = record.Serialize();
  const StreamEndRecord back = StreamEndRecord::Parse(bytes.data());
  EXPECT_TRUE(back.IsValid());
  EXPECT_EQ(0x12345678u, back.data_crc32);
  EXPECT_EQ(7, back.stream_size);
  // The size goes through Serialize and Parse first, so the sign has to survive the byte form for
  // IsValid to see it.
  record.stream_size = -1;
  EXPECT_FALSE(StreamEndRecord::Parse(record.Serialize().data()).IsValid());
  // Zero is an acceptable size, so the wrong magic alone must cause the refusal below.
  record.stream_size = 0;
  record.magic = kSimpleInitialMagicNumber;
  EXPECT_FALSE(StreamEndRecord::Parse(record.Serialize().data()).IsValid());
}

// A file that remembers the largest read it was asked for.
class ReadSizeRecordingFile : public CacheFile {
 public:
  using CacheFile::CacheFile;
  // Records the size asked for, not the bytes delivered, so an oversized request shows even when
  // the file is short.
  std::optional<int> Read(int64_t offset, char* data, int size) override {
    largest_read = std::max(largest_read, size);
    return CacheFile::Read(offset, data, size);
  }
  int largest_read = 0;
};

// Gives each test a fresh directory and real files in it. NewFile and Put carry the setup, so the
// test bodies can place chosen bytes at chosen offsets and then run the checks on them.
class SimpleEntryFileTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.CreateUniqueTempDir()); }
  std::unique_ptr<CacheFile> NewFile(const std::string& name) {
    auto file = ops_->OpenFile(dir_.GetPath().Append(name),
                               base::File::FLAG_CREATE_OR_TRUNCATE |
                                   base::File::FLAG_READ | base::File::FLAG_WRITE);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(file->IsValid());
    return file;
  }
  void Put(CacheFile* file, int64_t offset, const std::string& bytes) {
    // A failure here leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_EQ(static_cast<int>(bytes.size()),
              file->Write(offset, bytes.data(), static_cast<int>(bytes.size())));
  }

  base::ScopedTempDir dir_;
  std::unique_ptr<CacheFileOperations> ops_ = MakeDefaultCacheFileOperations();
};

TEST_F(SimpleEntryFileTest, HeaderChecks) {
  // Longer than kInitialHeaderRead (65536), so with no known key the check needs its second read.
  const std::string long_key(70000, 'k');
  auto file = NewFile("h");
  ASSERT_TRUE(WriteEntryFileHeader(file.get(), long_key));
  std::string learned;
  // The learned key is longer than the first read.
  EXPECT_EQ(HeaderCheck::kOk, CheckEntryFileHeader(file.get(), std::nullopt, &learned));
  EXPECT_EQ(long_key, learned);
  // With the key known, one read of 24 + 70000 bytes covers everything.
  EXPECT_EQ(HeaderCheck::kOk,
            CheckEntryFileHeader(file.get(), long_key, nullptr));

  // Each row has one defect and passes the checks that come before the one it aims at. A cut to 23
  // leaves the header one byte short, and a cut to 26 leaves two of the three key bytes.
  const struct {
    const char* name;
    uint64_t magic;
    uint32_t version;
    std::string stored_key;
    int32_t cut_to;  // -1: no cut
    std::optional<std::string> known;
    HeaderCheck want;
  } kCases[] = {
      {"short", kSimpleInitialMagicNumber, 5, "key", 23, std::nullopt,
       HeaderCheck::kCantReadHeader},
      {"magic", kSimpleFinalMagicNumber, 5, "key", -1, std::nullopt,
       HeaderCheck::kBadMagic},
      {"version", kSimpleInitialMagicNumber, 4, "key", -1, std::nullopt,
       HeaderCheck::kBadVersion},
      {"cut key", kSimpleInitialMagicNumber, 5, "key", 26, std::nullopt,
       HeaderCheck::kCantReadKey},
      {"other key", kSimpleInitialMagicNumber, 5, "kez", -1, std::string("key"),
       HeaderCheck::kKeyMismatch},
  };
  for (const auto& c : kCases) {
    auto f = NewFile(c.name);
    EntryFileHeader header;
    header.magic = c.magic;
    header.version = c.version;
    header.key_length = static_cast<uint32_t>(c.stored_key.size());
    // Hashed from the stored key, so the "kez" row passes the hash check and is refused by the
    // comparison with "key".
    header.key_hash = base::StableHash32(c.stored_key);
    const auto bytes = header.Serialize();
    Put(f.get(), 0, std::string(bytes.begin(), bytes.end()) + c.stored_key);
    if (c.cut_to >= 0) {
      ASSERT_TRUE(f->SetLength(c.cut_to));
    }
    EXPECT_EQ(c.want, CheckEntryFileHeader(f.get(), c.known, nullptr)) << c.name;
  }
  // A damaged key length far past the file's end is refused before any
  // buffer is sized to it.
  {
    const base::FilePath path = dir_.GetPath().Append("huge");
    EntryFileHeader header;
    header.magic = kSimpleInitialMagicNumber;
    header.version = 5;
    // Small enough to pass the INT32_MAX bound, so the refusal has to come from comparing it with
    // the file's 27 bytes.
    header.key_length = 100'000'000;
    header.key_hash = 0;
    const auto bytes = header.Serialize();
    // The temporary file object lives until the end of this statement, so the file is closed
    // before it is opened again by path below.
    Put(NewFile("huge").get(), 0,
        std::string(bytes.begin(), bytes.end()) + "abc");
    ReadSizeRecordingFile huge(base::File(
        path, base::File::FLAG_OPEN | base::File::FLAG_READ));
    EXPECT_EQ(HeaderCheck::kCantReadKey,
              CheckEntryFileHeader(&huge, std::nullopt, nullptr));
    // Without the length check a second read would ask for 100000024 - 27 = 99999997 bytes and
    // break this bound.
    EXPECT_LE(huge.largest_read, kInitialHeaderRead);
  }
  // A key whose stored hash does not match its bytes.
  auto f = NewFile("hash");
  ASSERT_TRUE(WriteEntryFileHeader(f.get(), "key"));
  // Overwrites only the key, so the header still carries the hash of "key".
  Put(f.get(), kEntryFileHeaderSize, "kex");
  EXPECT_EQ(HeaderCheck::kKeyHashMismatch,
            CheckEntryFileHeader(f.get(), std::nullopt, nullptr));
}

TEST_F(SimpleEntryFileTest, SparseFileScan) {
  // Builds one range as it lies on disk, header then data. The checksum stays 0, which the scan
  // does not compare.
  auto range = [](int64_t offset, const std::string& data) {
    SimpleSparseRangeHeader h;
    h.offset = offset;
    h.length = static_cast<int64_t>(data.size());
    const auto bytes = h.Serialize();
    return std::string(bytes.begin(), bytes.end()) + data;
  };
  auto file = NewFile("s");
  // The stored key length (5) differs from the entry's (3): not compared.
  ASSERT_TRUE(WriteEntryFileHeader(file.get(), "abcde", kSimpleSparseVersionOnDisk));
  // The first range has the higher offset, so the checks below also show that ranges keep file
  // order and are not sorted.
  const std::string body = range(4096, "four") + range(10, "ten!!");
  // Starts at 24 + 3 = 27, over the last two bytes of the stored key, because the scan goes by the
  // length it is given.
  Put(file.get(), kEntryFileHeaderSize + 3, body);
  ASSERT_TRUE(file->SetLength(kEntryFileHeaderSize + 3 + static_cast<int64_t>(body.size())));
  auto scan = ScanSparseFile(file.get(), 3);
  ASSERT_TRUE(scan);
  ASSERT_EQ(2u, scan->ranges.size());
  EXPECT_EQ(4096, scan->ranges[0].offset);
  EXPECT_EQ(4, scan->ranges[0].length);
  // 27 + 32 = 59: the position of the data, not of the range header.
  EXPECT_EQ(kEntryFileHeaderSize + 3 + 32, scan->ranges[0].file_offset);
  EXPECT_EQ(10, scan->ranges[1].offset);
  // Counts data alone, 4 + 5. With two 32-byte headers the ranges take 73 bytes, which puts the
  // tail at 27 + 73 = 100.
  EXPECT_EQ(9, scan->data_size);
  EXPECT_EQ(kEntryFileHeaderSize + 3 + static_cast<int64_t>(body.size()), scan->tail);

  // A truncated range header fails the scan.
  ASSERT_TRUE(file->SetLength(scan->tail + 31));
  // 31 bytes is neither zero, which would be a normal end, nor a full header of 32.
  EXPECT_FALSE(ScanSparseFile(file.get(), 3));
  // A range whose end overflows fails it too.
  ASSERT_TRUE(file->SetLength(scan->tail));
  // The offset is already the largest value, so one byte of data is enough to overflow offset plus
  // length.
  Put(file.get(), scan->tail, range(INT64_MAX, "x"));
  EXPECT_FALSE(ScanSparseFile(file.get(), 3));
  // So does one whose length would carry the file position past 2^63.
  {
    SimpleSparseRangeHeader h;
    h.offset = 0;
    // With offset 0 the range's own end still fits, so that check passes. The running sums do not:
    // 9 + length for the data size and 132 + length for the next position both overflow.
    h.length = INT64_MAX - 8;
    const auto bytes = h.Serialize();
    // Drops the range added by the previous case, so the new header is again read right after the
    // two good ones.
    ASSERT_TRUE(file->SetLength(scan->tail));
    Put(file.get(), scan->tail, std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(ScanSparseFile(file.get(), 3));
  }

  auto old = NewFile("old");
  // The key length matches and no ranges follow, which under the current sparse version would scan
  // as an empty file, so only the version can fail it.
  ASSERT_TRUE(WriteEntryFileHeader(old.get(), "abc", 8));
  EXPECT_FALSE(ScanSparseFile(old.get(), 3)) << "version 8";
}

}  // namespace
}  // namespace disk_cache

// The files of one simple-store entry: names derived from a 64-bit hash of
// the key, the two stream files (streams 0 and 1 in file 0, stream 2 in
// file 1) with their header and per-stream end records, and the sparse
// file of appended range records. Every integer is little-endian and
// serialised field by field.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_FORMAT_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_FORMAT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace disk_cache {

class CacheFile;

inline constexpr uint64_t kSimpleInitialMagicNumber = 0xFCFB6D1BA7725C30ull;
inline constexpr uint64_t kSimpleFinalMagicNumber = 0xF4FA6F45970D41D8ull;
inline constexpr uint64_t kSimpleSparseRangeMagicNumber = 0xEB97BF016553676Bull;
inline constexpr uint32_t kSimpleEntryVersionOnDisk = 5;
inline constexpr uint32_t kSimpleSparseVersionOnDisk = 9;
inline constexpr int kSimpleEntryStreamCount = 3;
inline constexpr int kSimpleEntryFileCount = 2;
inline constexpr int kEntryFileHeaderSize = 24;
inline constexpr int kStreamEndRecordSize = 24;
inline constexpr int kSimpleSparseRangeHeaderSize = 32;
inline constexpr int kKeyDigestSize = 32;
// The largest header read when the key is not known yet.
inline constexpr int kInitialHeaderRead = 65536;

// Which entry the files belong to, and which doomed incarnation.
struct EntryFileId {
  uint64_t entry_hash = 0;
  // 0 while live; a positive number once doomed with its files open.
  uint64_t doom_generation = 0;
  bool operator==(const EntryFileId&) const = default;
};

struct EntryFileHeader {
  uint64_t magic = kSimpleInitialMagicNumber;
  uint32_t version = kSimpleEntryVersionOnDisk;
  uint32_t key_length = 0;
  uint32_t key_hash = 0;

  std::array<uint8_t, kEntryFileHeaderSize> Serialize() const;
  static EntryFileHeader Parse(const uint8_t* bytes);
};

struct StreamEndRecord {
  enum Flags : uint32_t { HasCrc32 = 1, HasKeyDigest = 2 };
  uint64_t magic = kSimpleFinalMagicNumber;
  uint32_t flags = 0;
  uint32_t data_crc32 = 0;
  int32_t stream_size = 0;

  std::array<uint8_t, kStreamEndRecordSize> Serialize() const;
  static StreamEndRecord Parse(const uint8_t* bytes);
  // The magic matches and the size is not negative.
  bool IsValid() const;
};

struct SimpleSparseRangeHeader {
  uint64_t magic = kSimpleSparseRangeMagicNumber;
  int64_t offset = 0;
  int64_t length = 0;
  uint32_t data_crc32 = 0;

  std::array<uint8_t, kSimpleSparseRangeHeaderSize> Serialize() const;
  static SimpleSparseRangeHeader Parse(const uint8_t* bytes);
};

// The first 8 bytes of the SHA-1 of the key, little-endian.
uint64_t GetEntryHashKey(std::string_view key);
// Exactly 16 lower-case hex digits.
std::string GetEntryHashKeyAsHexString(uint64_t hash);
// Only a 16-character hex string is an entry hash.
std::optional<uint64_t> GetEntryHashKeyFromHexString(std::string_view text);

// The file index of a stream: 1 for stream 2, else 0.
int GetFileIndexFromStreamIndex(int stream_index);
// "%016lx_%1d", or "todelete_%016lx_%1d_%lu" once doomed.
std::string GetFilenameFromEntryFileKeyAndFileIndex(const EntryFileId& id,
                                                    int file_index);
// "%016lx_s", or "todelete_%016lx_s_%lu" once doomed.
std::string GetSparseFilenameFromEntryFileKey(const EntryFileId& id);

// Size arithmetic of the stream files (k = key length).
int64_t GetHeaderSize(int64_t key_length);
int32_t GetDataSizeFromFileSize(int64_t key_length, int64_t file_size);
int64_t GetFileSizeFromDataSize(int64_t key_length, int32_t data_size);
// File offset of byte `offset` of `stream`; `stream1_size` matters only
// for stream 0, which sits behind stream 1.
int64_t GetFileOffsetFromDataOffset(int stream, int64_t key_length,
                                    int64_t offset, int64_t stream1_size);
int64_t GetEndRecordOffset(int stream, int64_t key_length,
                           const std::array<int64_t, 3>& sizes);
// The length a file is cut to before a write extends `stream`.
int64_t GetDataRegionEnd(int stream, int64_t key_length,
                         const std::array<int64_t, 3>& sizes);
// The length a truncating write of `stream` cuts the file to.
int64_t GetTruncationLength(int stream, int64_t key_length,
                            const std::array<int64_t, 3>& sizes);
// Stream 1's size from the size of stream file 0 and stream 0's record.
int64_t GetStream1SizeFromFile0Size(int64_t file_size, int64_t key_length,
                                    int64_t stream0_size, bool has_key_digest);

// Why a stream-file header was refused; the values are the open-result
// codes the synchronous layer records.
enum class HeaderCheck : int32_t {
  kOk = 0,
  kCantReadHeader = 2,
  kBadMagic = 3,
  kBadVersion = 4,
  kCantReadKey = 5,
  kKeyMismatch = 6,
  kKeyHashMismatch = 7,
};

// Reads and checks the header and key at the start of a stream file.
// With `known_key` exactly its bytes are read and must match; without,
// up to kInitialHeaderRead bytes are read and the key is learned.
HeaderCheck CheckEntryFileHeader(CacheFile* file,
                                 const std::optional<std::string>& known_key,
                                 std::string* key_out);
// Writes the header and key; false on a short write.
[[nodiscard]] bool WriteEntryFileHeader(
    CacheFile* file, std::string_view key,
    uint32_t version = kSimpleEntryVersionOnDisk);
// The end record at `offset`; none when unreadable (short read).
std::optional<StreamEndRecord> ReadStreamEndRecord(CacheFile* file,
                                                   int64_t offset);

// One range of the sparse file, as the range index keeps it.
struct SparseRange {
  int64_t offset = 0;
  int64_t length = 0;
  uint32_t data_crc32 = 0;
  int64_t file_offset = 0;  // of the data, past the range header
};

struct SparseFileScan {
  std::vector<SparseRange> ranges;  // in file order
  int64_t data_size = 0;
  int64_t tail = 0;  // where the next range is appended
};

// Reads the ranges of a sparse file; none when its header or a range
// header is damaged.
std::optional<SparseFileScan> ScanSparseFile(CacheFile* file,
                                             int64_t key_length);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_FORMAT_H_

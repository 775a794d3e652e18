/*
 * Converts between the values that describe an entry and the names, offsets and bytes of its
 * files. The Serialize and Parse pairs only move fields; judging them is left to IsValid,
 * CheckEntryFileHeader and ScanSparseFile. File 0 holds header, key, stream 1, its end record,
 * stream 0, a key digest and stream 0's end record, while file 1 holds header, key, stream 2 and
 * one end record. The size functions are pure arithmetic on that layout, so a change to one must
 * be matched in the others.
 */
#include "net/disk_cache/simple/simple_entry_format.h"

#include <cinttypes>
#include <cstdio>

#include "base/check.h"
#include "base/hash.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/cert/crypto_hash.h"
#include "net/disk_cache/blockfile/little_endian.h"

namespace disk_cache {

// The fields fill 20 of the 24 bytes and the rest stay zero. The second argument is a width for
// StoreLittleEndian but an offset for StoreU32.
std::array<uint8_t, kEntryFileHeaderSize> EntryFileHeader::Serialize() const {
  std::array<uint8_t, kEntryFileHeaderSize> out{};
  StoreLittleEndian(out.data(), 8, magic);
  StoreU32(out.data(), 8, version);
  StoreU32(out.data(), 12, key_length);
  StoreU32(out.data(), 16, key_hash);
  return out;
}

// Reads 20 bytes from a buffer the caller has filled, and accepts whatever values it finds.
EntryFileHeader EntryFileHeader::Parse(const uint8_t* bytes) {
  EntryFileHeader h;
  h.magic = LoadLittleEndian(bytes, 8);
  h.version = LoadU32(bytes, 8);
  h.key_length = LoadU32(bytes, 12);
  h.key_hash = LoadU32(bytes, 16);
  return h;
}

std::array<uint8_t, kStreamEndRecordSize> StreamEndRecord::Serialize() const {
  std::array<uint8_t, kStreamEndRecordSize> out{};
  StoreLittleEndian(out.data(), 8, magic);
  StoreU32(out.data(), 8, flags);
  StoreU32(out.data(), 12, data_crc32);
  StoreI32(out.data(), 16, stream_size);
  return out;
}

// The size is loaded as signed, so a damaged record can come back negative; IsValid is what
// refuses it.
StreamEndRecord StreamEndRecord::Parse(const uint8_t* bytes) {
  StreamEndRecord r;
  r.magic = LoadLittleEndian(bytes, 8);
  r.flags = LoadU32(bytes, 8);
  r.data_crc32 = LoadU32(bytes, 12);
  r.stream_size = LoadI32(bytes, 16);
  return r;
}

bool StreamEndRecord::IsValid() const {
  return magic == kSimpleFinalMagicNumber && stream_size >= 0;
}

// The length and offset are stored as their unsigned bit patterns and cast back in Parse. The last
// 4 of the 32 bytes stay zero.
std::array<uint8_t, kSimpleSparseRangeHeaderSize>
SimpleSparseRangeHeader::Serialize() const {
  std::array<uint8_t, kSimpleSparseRangeHeaderSize> out{};
  StoreLittleEndian(out.data(), 8, magic);
  StoreLittleEndian(out.data() + 8, 8, static_cast<uint64_t>(offset));
  StoreLittleEndian(out.data() + 16, 8, static_cast<uint64_t>(length));
  StoreU32(out.data(), 24, data_crc32);
  return out;
}

SimpleSparseRangeHeader SimpleSparseRangeHeader::Parse(const uint8_t* bytes) {
  SimpleSparseRangeHeader h;
  h.magic = LoadLittleEndian(bytes, 8);
  h.offset = static_cast<int64_t>(LoadLittleEndian(bytes + 8, 8));
  h.length = static_cast<int64_t>(LoadLittleEndian(bytes + 16, 8));
  h.data_crc32 = LoadU32(bytes, 24);
  return h;
}

// Two keys can share these 64 bits, so a matching file name does not prove the key;
// CheckEntryFileHeader compares the stored one.
uint64_t GetEntryHashKey(std::string_view key) {
  const auto digest = crypto::Sha1Digest(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  return LoadLittleEndian(digest.data(), 8);
}

std::string GetEntryHashKeyAsHexString(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
  return text;
}

std::optional<uint64_t> GetEntryHashKeyFromHexString(std::string_view text) {
  // Sixteen digits of 4 bits fill the 64-bit value exactly, so the shifts below never push a digit
  // out. Upper-case digits are accepted too, although the writer emits lower case.
  if (text.size() != 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

int GetFileIndexFromStreamIndex(int stream_index) {
  return stream_index == 2 ? 1 : 0;
}

namespace {

std::string NameWithSuffix(const EntryFileId& id, const std::string& suffix) {
  const std::string hash = GetEntryHashKeyAsHexString(id.entry_hash);
  // With hash 0xabc and suffix 0, generation 0 gives "0000000000000abc_0" and generation 3 gives
  // "todelete_0000000000000abc_0_3", so a doomed file and a new live one can exist side by side.
  if (id.doom_generation == 0) return hash + "_" + suffix;
  return "todelete_" + hash + "_" + suffix + "_" +
         std::to_string(id.doom_generation);
}

}  // namespace

std::string GetFilenameFromEntryFileKeyAndFileIndex(const EntryFileId& id,
                                                    int file_index) {
  CHECK(file_index == 0 || file_index == 1);
  return NameWithSuffix(id, std::to_string(file_index));
}

std::string GetSparseFilenameFromEntryFileKey(const EntryFileId& id) {
  return NameWithSuffix(id, "s");
}

int64_t GetHeaderSize(int64_t key_length) {
  return kEntryFileHeaderSize + key_length;
}

// Fits a file with one stream and one end record, such as file 1: 358 bytes with a 10-byte key
// give 358 - 10 - 24 - 24 = 300. A file too short for its fixed parts gives a negative number.
int32_t GetDataSizeFromFileSize(int64_t key_length, int64_t file_size) {
  return static_cast<int32_t>(file_size - key_length - kEntryFileHeaderSize -
                              kStreamEndRecordSize);
}

int64_t GetFileSizeFromDataSize(int64_t key_length, int32_t data_size) {
  return data_size + key_length + kEntryFileHeaderSize + kStreamEndRecordSize;
}

int64_t GetFileOffsetFromDataOffset(int stream, int64_t key_length,
                                    int64_t offset, int64_t stream1_size) {
  const int64_t header = GetHeaderSize(key_length);
  if (stream != 0) return header + offset;
  // With a 10-byte key and 200 bytes in stream 1, byte 5 of stream 0 is at 34 + 200 + 24 + 5 =
  // 263. Stream 0 therefore moves whenever stream 1 changes size.
  return header + stream1_size + kStreamEndRecordSize + offset;
}

int64_t GetEndRecordOffset(int stream, int64_t key_length,
                           const std::array<int64_t, 3>& sizes) {
  const int64_t header = GetHeaderSize(key_length);
  switch (stream) {
    case 0:
      // The 32 digest bytes are counted unconditionally. For a 10-byte key and streams of 100 and
      // 200 bytes the record is at 34 + 200 + 24 + 100 + 32 = 390.
      return header + sizes[1] + kStreamEndRecordSize + sizes[0] +
             kKeyDigestSize;
    case 1:
      return header + sizes[1];
    default:
      return header + sizes[2];
  }
}

int64_t GetDataRegionEnd(int stream, int64_t key_length,
                         const std::array<int64_t, 3>& sizes) {
  // Cutting at the stream's own end record removes that record, and for stream 1 also stream 0
  // behind it, so new data can follow the old directly.
  return GetEndRecordOffset(stream, key_length, sizes);
}

int64_t GetTruncationLength(int stream, int64_t key_length,
                            const std::array<int64_t, 3>& sizes) {
  // Streams 0 and 1 share file 0, so for either of them the cut falls at stream 0's end record,
  // the last thing in that file.
  return GetEndRecordOffset(stream == 2 ? 2 : 0, key_length, sizes);
}

int64_t GetStream1SizeFromFile0Size(int64_t file_size, int64_t key_length,
                                    int64_t stream0_size, bool has_key_digest) {
  // Takes everything but stream 1 off the file: 414 - 10 - 100 - 32 - 48 - 24 = 200. The result is
  // negative when stream 0's recorded size does not fit the file.
  return file_size - key_length - stream0_size -
         (has_key_digest ? kKeyDigestSize : 0) - 2 * kStreamEndRecordSize -
         kEntryFileHeaderSize;
}

HeaderCheck CheckEntryFileHeader(CacheFile* file,
                                 const std::optional<std::string>& known_key,
                                 std::string* key_out) {
  const int want = known_key
                       ? kEntryFileHeaderSize + static_cast<int>(known_key->size())
                       : kInitialHeaderRead;
  std::string bytes(static_cast<size_t>(want), '\0');
  // A failed read counts as zero bytes and so ends as kCantReadHeader.
  int got = file->Read(0, bytes.data(), want).value_or(0);
  if (got < kEntryFileHeaderSize) return HeaderCheck::kCantReadHeader;
  const EntryFileHeader header =
      EntryFileHeader::Parse(reinterpret_cast<const uint8_t*>(bytes.data()));
  if (header.magic != kSimpleInitialMagicNumber) return HeaderCheck::kBadMagic;
  if (header.version != kSimpleEntryVersionOnDisk) return HeaderCheck::kBadVersion;
  // Keeps key_end below within an int: the largest length let through plus 24 is exactly
  // INT32_MAX.
  if (header.key_length > static_cast<uint32_t>(INT32_MAX) - kEntryFileHeaderSize) {
    return HeaderCheck::kCantReadKey;
  }
  const int key_end = kEntryFileHeaderSize + static_cast<int>(header.key_length);
  if (got < key_end) {
    // The rest of a long key comes in a second read, but only from a file
    // that holds it: a damaged length must not size the buffer.
    if (file->GetLength() < key_end) return HeaderCheck::kCantReadKey;
    // For a 70000-byte key, key_end is 70024; the first read brought 65536 bytes, so the second
    // asks for the remaining 4488.
    bytes.resize(static_cast<size_t>(key_end));
    if (file->Read(got, bytes.data() + got, key_end - got) != key_end - got) {
      return HeaderCheck::kCantReadKey;
    }
    got = key_end;
  }
  // The view is taken only now because the resize above may move the buffer.
  const std::string_view key(bytes.data() + kEntryFileHeaderSize,
                             header.key_length);
  // Checked before the comparison with known_key, so damaged key bytes are told apart from an
  // intact file that belongs to another key.
  if (base::StableHash32(key) != header.key_hash) {
    return HeaderCheck::kKeyHashMismatch;
  }
  if (known_key && *known_key != key) return HeaderCheck::kKeyMismatch;
  // Written on success only; after a refusal the caller's string is unchanged.
  if (key_out) key_out->assign(key);
  return HeaderCheck::kOk;
}

bool WriteEntryFileHeader(CacheFile* file, std::string_view key,
                          uint32_t version) {
  EntryFileHeader header;
  header.version = version;
  header.key_length = static_cast<uint32_t>(key.size());
  header.key_hash = base::StableHash32(key);
  const auto bytes = header.Serialize();
  if (file->Write(0, reinterpret_cast<const char*>(bytes.data()),
                  kEntryFileHeaderSize) != kEntryFileHeaderSize) {
    return false;
  }
  const int length = static_cast<int>(key.size());
  // An empty key has nothing to write after the header, so the second write is skipped.
  return length == 0 ||
         file->Write(kEntryFileHeaderSize, key.data(), length) == length;
}

std::optional<StreamEndRecord> ReadStreamEndRecord(CacheFile* file,
                                                   int64_t offset) {
  uint8_t bytes[kStreamEndRecordSize];
  // An empty optional also compares unequal to the size, so a failed read and a short one both end
  // here.
  if (file->Read(offset, reinterpret_cast<char*>(bytes), kStreamEndRecordSize) !=
      kStreamEndRecordSize) {
    return std::nullopt;
  }
  // Any 24 bytes make a record, so the caller still has to ask IsValid.
  return StreamEndRecord::Parse(bytes);
}

std::optional<SparseFileScan> ScanSparseFile(CacheFile* file,
                                             int64_t key_length) {
  uint8_t head[kEntryFileHeaderSize];
  if (file->Read(0, reinterpret_cast<char*>(head), kEntryFileHeaderSize) !=
      kEntryFileHeaderSize) {
    return std::nullopt;
  }
  const EntryFileHeader header = EntryFileHeader::Parse(head);
  if (header.magic != kSimpleInitialMagicNumber ||
      header.version != kSimpleSparseVersionOnDisk) {
    return std::nullopt;
  }
  SparseFileScan scan;
  // Ranges start after the caller's key length; the stored length, hash and key are not compared.
  int64_t at = kEntryFileHeaderSize + key_length;
  for (;;) {
    uint8_t bytes[kSimpleSparseRangeHeaderSize];
    const std::optional<int> got = file->Read(at, reinterpret_cast<char*>(bytes),
                                              kSimpleSparseRangeHeaderSize);
    // Zero bytes exactly at a range boundary is the normal end. A failed read is not equal to 0
    // and falls to the next line, as does a partial header.
    if (got == 0) break;
    if (got != kSimpleSparseRangeHeaderSize) return std::nullopt;
    const SimpleSparseRangeHeader range = SimpleSparseRangeHeader::Parse(bytes);
    int64_t end = 0;
    if (range.magic != kSimpleSparseRangeMagicNumber || range.length < 0 ||
        __builtin_add_overflow(range.offset, range.length, &end)) {
      return std::nullopt;
    }
    const int64_t data_at = at + kSimpleSparseRangeHeaderSize;
    // A damaged length near 2^63 must not wrap the sums past it.
    int64_t data_size = 0;
    int64_t next = 0;
    if (__builtin_add_overflow(scan.data_size, range.length, &data_size) ||
        __builtin_add_overflow(data_at, range.length, &next)) {
      return std::nullopt;
    }
    // The data is skipped, not read, so its checksum is only carried along for later use.
    scan.ranges.push_back({range.offset, range.length, range.data_crc32, data_at});
    scan.data_size = data_size;
    // Each round advances by at least the 32 header bytes, even for an empty range, so the loop
    // ends.
    at = next;
  }
  scan.tail = at;
  return scan;
}

}  // namespace disk_cache

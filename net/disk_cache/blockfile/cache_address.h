// The 32-bit address of block-file cache data: a run of 1 to 4 blocks in a
// block file, or an external file of its own.

#ifndef NET_DISK_CACHE_BLOCKFILE_CACHE_ADDRESS_H_
#define NET_DISK_CACHE_BLOCKFILE_CACHE_ADDRESS_H_

#include <cstdint>

namespace disk_cache {

// These values sit in bits 28 to 30 of an address, so renumbering one changes what existing
// addresses mean. SanityCheck() also relies on the order: it refuses everything above BLOCK_4K.
enum FileType : int {
  EXTERNAL = 0,
  RANKINGS = 1,
  BLOCK_256 = 2,
  BLOCK_1K = 3,
  BLOCK_4K = 4,
  BLOCK_FILES = 5,
  BLOCK_ENTRIES = 6,
  BLOCK_EVICTED = 7,
};

// Four blocks of the largest size, because an address can describe at most four.
inline constexpr int kMaxBlockSize = 4096 * 4;
inline constexpr int kFirstAdditionalBlockFile = 4;
inline constexpr int kMaxBlockFile = 255;
inline constexpr uint32_t kMaxExternalFileNumber = 0x0FFFFFFF;

// Packs everything into one 32-bit value. From the top: one initialized bit, three type bits, then
// for block files two reserved bits, two for the block count, eight for the file number and
// sixteen for the first block. With type 0 the low 28 bits are a single file number instead.
class CacheAddress {
 public:
  static constexpr uint32_t kInitializedMask = 0x80000000;
  static constexpr uint32_t kFileTypeMask = 0x70000000;
  static constexpr int kFileTypeOffset = 28;
  static constexpr uint32_t kReservedBitsMask = 0x0C000000;
  static constexpr uint32_t kNumBlocksMask = 0x03000000;
  static constexpr int kNumBlocksOffset = 24;
  static constexpr uint32_t kFileSelectorMask = 0x00FF0000;
  static constexpr int kFileSelectorOffset = 16;
  static constexpr uint32_t kStartBlockMask = 0x0000FFFF;
  static constexpr uint32_t kFileNameMask = 0x0FFFFFFF;

  constexpr CacheAddress() = default;
  explicit constexpr CacheAddress(uint32_t value) : value_(value) {}
  // A run of `blocks` (1..4) blocks from `start` in file `file_number`.
  static constexpr CacheAddress ForBlocks(FileType type, int blocks,
                                          int file_number, int start) {
    // Nothing is masked, so the arguments must already fit their fields: a start of 0x10000 would
    // set the lowest bit of the file number.
    return CacheAddress(kInitializedMask |
                        (static_cast<uint32_t>(type) << kFileTypeOffset) |
                        (static_cast<uint32_t>(blocks - 1) << kNumBlocksOffset) |
                        (static_cast<uint32_t>(file_number) << kFileSelectorOffset) |
                        static_cast<uint32_t>(start));
  }
  // False when `number` is too large for an address.
  [[nodiscard]] static bool ForExternalFile(uint32_t number,
                                            CacheAddress* address);

  uint32_t value() const { return value_; }
  bool is_initialized() const { return (value_ & kInitializedMask) != 0; }
  // Also true for the zero address, so is_initialized() has to be tested separately.
  bool is_separate_file() const { return (value_ & kFileTypeMask) == 0; }
  bool is_block_file() const { return !is_separate_file(); }
  FileType file_type() const {
    return static_cast<FileType>((value_ & kFileTypeMask) >> kFileTypeOffset);
  }
  int FileNumber() const {
    return is_separate_file()
               ? static_cast<int>(value_ & kFileNameMask)
               : static_cast<int>((value_ & kFileSelectorMask) >>
                                  kFileSelectorOffset);
  }
  int start_block() const { return static_cast<int>(value_ & kStartBlockMask); }
  int num_blocks() const {
    // The field stores the count minus one: bits 10 mean three blocks. In an external address
    // these bits belong to the file number, so the result means nothing there.
    return static_cast<int>((value_ & kNumBlocksMask) >> kNumBlocksOffset) + 1;
  }
  int BlockSize() const { return BlockSizeForFileType(file_type()); }

  bool SanityCheck() const;
  bool SanityCheckForEntry() const;
  bool SanityCheckForRankings() const;

  bool operator==(const CacheAddress&) const = default;

  static int BlockSizeForFileType(FileType type);
  static FileType RequiredFileType(int size);
  static int RequiredBlocks(int size, FileType type);
  // The type of a block file from its block size.
  static FileType FileTypeForBlockSize(int block_size);

 private:
  // Zero means no address; SanityCheck() accepts it, but the entry and rankings checks don't.
  uint32_t value_ = 0;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_CACHE_ADDRESS_H_

/*
 * Picks storage for data by its size and judges whether a raw address value is well formed.
 * RequiredFileType() chooses a block type or EXTERNAL, and RequiredBlocks() then divides by that
 * type's block size. The entry and rankings checks narrow the general rules to one file type each.
 */
#include "net/disk_cache/blockfile/cache_address.h"

#include "base/check.h"

namespace disk_cache {

bool CacheAddress::ForExternalFile(uint32_t number, CacheAddress* address) {
  if (number > kMaxExternalFileNumber) return false;
  *address = CacheAddress(kInitializedMask | number);
  return true;
}

bool CacheAddress::SanityCheck() const {
  if (!is_initialized()) return value_ == 0;
  if (file_type() > BLOCK_4K) return false;
  // An external number occupies the low 28 bits, reserved ones included, so this return must
  // precede the reserved-bits test.
  if (is_separate_file()) return true;
  return (value_ & kReservedBitsMask) == 0;
}

bool CacheAddress::SanityCheckForEntry() const {
  return SanityCheck() && is_initialized() && file_type() == BLOCK_256;
}

bool CacheAddress::SanityCheckForRankings() const {
  return is_initialized() && file_type() == RANKINGS &&
         (value_ & kReservedBitsMask) == 0 && num_blocks() == 1;
}

int CacheAddress::BlockSizeForFileType(FileType type) {
  switch (type) {
    case RANKINGS:
      return 36;
    case BLOCK_256:
      return 256;
    case BLOCK_1K:
      return 1024;
    case BLOCK_4K:
      return 4096;
    case BLOCK_FILES:
      return 8;
    case BLOCK_ENTRIES:
      return 104;
    case BLOCK_EVICTED:
      return 48;
    case EXTERNAL:
      return 0;
  }
  return 0;
}

FileType CacheAddress::RequiredFileType(int size) {
  if (size < 1024) return BLOCK_256;
  if (size < 4096) return BLOCK_1K;
  if (size <= kMaxBlockSize) return BLOCK_4K;
  return EXTERNAL;
}

int CacheAddress::RequiredBlocks(int size, FileType type) {
  const int block_size = BlockSizeForFileType(type);
  // EXTERNAL has block size 0, which would divide by zero below.
  CHECK_GT(block_size, 0);
  // Rounds up: 1023 bytes in 256-byte blocks give 1278 / 256 = 4.
  return (size + block_size - 1) / block_size;
}

FileType CacheAddress::FileTypeForBlockSize(int block_size) {
  return block_size == 36 ? RANKINGS : RequiredFileType(block_size);
}

}  // namespace disk_cache

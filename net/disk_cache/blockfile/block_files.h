// The block files of the block-file store: files "data_N" whose 8192-byte
// header (mapped into memory) holds an allocation bitmap, followed by
// fixed-size blocks. Small records and small streams live in runs of 1 to
// 4 blocks; files of one block size form a chain when the first fills up.
// Used on the store's cache thread only.

#ifndef NET_DISK_CACHE_BLOCKFILE_BLOCK_FILES_H_
#define NET_DISK_CACHE_BLOCKFILE_BLOCK_FILES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/files/file_path.h"
#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/disk_cache_file.h"

namespace disk_cache {

inline constexpr uint32_t kBlockMagic = 0xC104CAC3;
inline constexpr uint32_t kBlockVersion2 = 0x20000;
inline constexpr int kBlockHeaderSize = 8192;
inline constexpr int kMaxBlocks = (kBlockHeaderSize - 80) * 8;  // 64896
inline constexpr int kNumExtraBlocks = 1024;

// A view of one mapped block-file header; every field is read and written
// little-endian at its fixed offset.
class BlockFileHeader {
 public:
  explicit BlockFileHeader(uint8_t* bytes) : bytes_(bytes) {}

  uint32_t magic() const;
  uint32_t version() const;
  int16_t this_file() const;
  int16_t next_file() const;
  int32_t entry_size() const;
  int32_t num_entries() const;
  int32_t max_entries() const;
  int32_t empty(int k) const;
  int32_t hints(int k) const;
  int32_t updating() const;
  uint32_t allocation_word(int w) const;

  void set_magic(uint32_t v);
  void set_version(uint32_t v);
  void set_this_file(int16_t v);
  void set_next_file(int16_t v);
  void set_entry_size(int32_t v);
  void set_num_entries(int32_t v);
  void set_max_entries(int32_t v);
  void set_empty(int k, int32_t v);
  void set_hints(int k, int32_t v);
  void set_updating(int32_t v);
  void set_allocation_word(int w, uint32_t v);

  // counter[0] + 2 counter[1] + 3 counter[2] + 4 counter[3]; 0 when any is
  // negative.
  int EmptyBlocks() const;
  bool ValidCounters() const;
  // 1 to 4 blocks; the first block, or -1.
  [[nodiscard]] int CreateMapBlock(int size);
  void DeleteMapBlock(int index, int size);
  void FixAllocationCounters();
  bool NeedToGrowBlockFile(int block_count) const;
  bool CanAllocate(int block_count) const;
  bool UsedMapBlock(int index, int size) const;
  // Whether a run of `size` blocks from `index` lies inside one nibble and
  // inside the room of this file.
  bool HoldsRun(int index, int size) const;

 private:
  uint8_t* bytes_;
};

class BlockFiles {
 public:
  explicit BlockFiles(const base::FilePath& path);
  ~BlockFiles();
  BlockFiles(const BlockFiles&) = delete;
  BlockFiles& operator=(const BlockFiles&) = delete;

  // Opens (and with `create_files` first creates) files 0 to 3.
  [[nodiscard]] bool Init(bool create_files);
  // The file of a block-file address whose run lies wholly inside that
  // file: a file of the address's block size, the run inside one nibble of
  // the bitmap and inside the blocks the file has room for. Null for any
  // other address, so that a damaged address read from disk can reach
  // neither past a file's room nor past its bitmap.
  MappedFile* GetFile(CacheAddress address);
  // Whether a block-file address read from disk names a run that GetFile
  // accepts and that the file's bitmap holds as allocated. External and
  // uninitialized addresses are not block runs: false.
  bool IsValid(CacheAddress address);
  // GetFile for an address that IsValid accepts; null otherwise. One
  // lookup for callers that need both.
  MappedFile* GetFileOfUsedBlock(CacheAddress address);
  [[nodiscard]] bool CreateBlock(FileType block_type, int block_count,
                                 CacheAddress* block_address);
  void DeleteBlock(CacheAddress address, bool deep);
  void CloseFiles();
  base::FilePath Name(int index) const;

  // The header of file `index`, opened on demand; null when it cannot be.
  MappedFile* GetFileByNumber(int index);

 private:
  [[nodiscard]] bool CreateBlockFile(int index, FileType file_type, bool force);
  [[nodiscard]] bool OpenBlockFile(int index);
  [[nodiscard]] bool GrowBlockFile(MappedFile* file, BlockFileHeader header);
  MappedFile* FileForNewBlock(FileType block_type, int block_count);
  MappedFile* NextFile(MappedFile* file);
  int16_t CreateNextBlockFile(FileType block_type);
  [[nodiscard]] bool RemoveEmptyFile(FileType block_type);
  [[nodiscard]] bool FixBlockFileHeader(MappedFile* file);

  bool init_ = false;
  const base::FilePath path_;
  std::vector<MappedFileRef> block_files_;
  std::unique_ptr<char[]> zero_buffer_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_BLOCK_FILES_H_

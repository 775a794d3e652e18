/*
 * Allocates, finds and frees runs of 1 to 4 blocks in the data files. The state lives in each
 * file's mapped header: BlockFileHeader is a view that reads and changes those bytes in place, so
 * copies of it act on the same header. BlockFiles picks a file by walking a chain from the base
 * file of the block type, grows it or adds a successor when room is short, then lets the header
 * claim bits in the bitmap. Init must succeed before CreateBlock does anything, and each file
 * passes the checks and any repair in OpenBlockFile before its header is used. The counters, hints
 * and bitmap must agree, so changes to them run under an updating mark that makes the next open
 * rebuild the counters.
 */
#include "net/disk_cache/blockfile/block_files.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/check.h"
#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/logging.h"
#include "net/disk_cache/blockfile/little_endian.h"

namespace disk_cache {

namespace {

constexpr size_t kAllocationMapOffset = 80;
// The bitmap fills the header after byte 80: (8192 - 80) / 4 = 2028 words of 32 bits, which cover
// exactly the 64896 blocks of kMaxBlocks.
constexpr int kMaxAllocationWords = (kBlockHeaderSize - 80) / 4;
constexpr int kMaxUpdatingForRepair = 10;

// The free tail (blocks contiguous with the top bit) of each nibble value.
constexpr int kFreeTail[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// Keeps the header's writes on either side in order: the updating mark
// must reach the mapped file before the change it covers, and the change
// before the mark is cleared. ThreadSanitizer models no fences (GCC refuses
// them under it), so there a sequentially consistent read-modify-write,
// also a full barrier, takes the fence's place.
void OrderHeaderWrites() {
#if defined(__SANITIZE_THREAD__)
  static std::atomic<int> order{0};
  order.fetch_add(0, std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// Marks the header as being changed for as long as it lives, so that a
// crash in the middle is repaired at the next open.
class HeaderUpdateGuard {
 public:
  // The guard's copy of the header shares its bytes with the caller's, so the mark lands in the
  // mapped file. It adds one instead of storing 1, so the destructor puts back whatever count was
  // there before.
  explicit HeaderUpdateGuard(BlockFileHeader header) : header_(header) {
    header_.set_updating(header_.updating() + 1);
    OrderHeaderWrites();
  }
  ~HeaderUpdateGuard() {
    OrderHeaderWrites();
    header_.set_updating(header_.updating() - 1);
  }

 private:
  BlockFileHeader header_;
};

BlockFileHeader HeaderOf(MappedFile* file) {
  return BlockFileHeader(file->buffer());
}

// New addresses are built from a header's own number and block size, and
// chains are walked through its next-file number: a header whose words do
// not fit the file it sits in would send data to another file's blocks.
bool HeaderNamesThisFile(BlockFileHeader header, int index) {
  if (header.this_file() != index) return false;
  const int size = header.entry_size();
  if (index < kFirstAdditionalBlockFile) {
    if (size != CacheAddress::BlockSizeForFileType(static_cast<FileType>(index + 1))) {
      return false;
    }
  } else if (size != 36 && size != 256 && size != 1024 && size != 4096) {
    return false;
  }
  const int next = header.next_file();
  return next == 0 ||
         (next >= kFirstAdditionalBlockFile && next <= kMaxBlockFile && next != index);
}

}  // namespace

// These accessors check nothing: values come straight from disk until OpenBlockFile has checked
// the header, and k and w must be in range.
uint32_t BlockFileHeader::magic() const { return LoadU32(bytes_, 0); }
uint32_t BlockFileHeader::version() const { return LoadU32(bytes_, 4); }
int16_t BlockFileHeader::this_file() const { return LoadI16(bytes_, 8); }
int16_t BlockFileHeader::next_file() const { return LoadI16(bytes_, 10); }
int32_t BlockFileHeader::entry_size() const { return LoadI32(bytes_, 12); }
int32_t BlockFileHeader::num_entries() const { return LoadI32(bytes_, 16); }
int32_t BlockFileHeader::max_entries() const { return LoadI32(bytes_, 20); }
// Number of nibbles whose free tail is exactly k + 1 blocks long. Free blocks below a used one in
// the same nibble are counted nowhere.
int32_t BlockFileHeader::empty(int k) const {
  return LoadI32(bytes_, 24 + 4 * static_cast<size_t>(k));
}
// Bitmap word where CreateMapBlock last found a free tail of k + 1 blocks. It only sets where the
// search starts, so a stale value costs time, not correctness.
int32_t BlockFileHeader::hints(int k) const {
  return LoadI32(bytes_, 40 + 4 * static_cast<size_t>(k));
}
int32_t BlockFileHeader::updating() const { return LoadI32(bytes_, 56); }
// Word w covers blocks 32w to 32w + 31, with the lowest block in bit 0.
uint32_t BlockFileHeader::allocation_word(int w) const {
  return LoadU32(bytes_, kAllocationMapOffset + 4 * static_cast<size_t>(w));
}

void BlockFileHeader::set_magic(uint32_t v) { StoreU32(bytes_, 0, v); }
void BlockFileHeader::set_version(uint32_t v) { StoreU32(bytes_, 4, v); }
void BlockFileHeader::set_this_file(int16_t v) { StoreI16(bytes_, 8, v); }
void BlockFileHeader::set_next_file(int16_t v) { StoreI16(bytes_, 10, v); }
void BlockFileHeader::set_entry_size(int32_t v) { StoreI32(bytes_, 12, v); }
void BlockFileHeader::set_num_entries(int32_t v) { StoreI32(bytes_, 16, v); }
void BlockFileHeader::set_max_entries(int32_t v) { StoreI32(bytes_, 20, v); }
void BlockFileHeader::set_empty(int k, int32_t v) {
  StoreI32(bytes_, 24 + 4 * static_cast<size_t>(k), v);
}
void BlockFileHeader::set_hints(int k, int32_t v) {
  StoreI32(bytes_, 40 + 4 * static_cast<size_t>(k), v);
}
void BlockFileHeader::set_updating(int32_t v) { StoreI32(bytes_, 56, v); }
void BlockFileHeader::set_allocation_word(int w, uint32_t v) {
  StoreU32(bytes_, kAllocationMapOffset + 4 * static_cast<size_t>(w), v);
}

// Counters of 1, 0, 2 and 5 give 1 + 0 + 6 + 20 = 27 blocks.
int BlockFileHeader::EmptyBlocks() const {
  int total = 0;
  for (int k = 0; k < 4; ++k) {
    if (empty(k) < 0) return 0;
    total += empty(k) * (k + 1);
  }
  return total;
}

// num_entries counts runs, not blocks. As a run takes at least one block, runs plus free blocks
// can't exceed max_entries in a consistent header.
bool BlockFileHeader::ValidCounters() const {
  if (max_entries() < 0 || max_entries() > kMaxBlocks || num_entries() < 0) {
    return false;
  }
  return max_entries() >= num_entries() + EmptyBlocks();
}

// A longer tail can be split, so the counters for block_count and for each greater length are
// looked at.
bool BlockFileHeader::CanAllocate(int block_count) const {
  for (int k = block_count - 1; k < 4; ++k) {
    if (empty(k) != 0) return true;
  }
  return false;
}

// Also true for a file that has room but already has a successor, unless at least 6489 blocks (a
// tenth of kMaxBlocks) are free. That keeps allocations from returning to a nearly full file for
// each run freed in it. FileForNewBlock decides whether true means growing or moving on.
bool BlockFileHeader::NeedToGrowBlockFile(int block_count) const {
  const bool has_room = CanAllocate(block_count);
  return !(has_room && (next_file() == 0 || EmptyBlocks() >= kMaxBlocks / 10));
}

// Takes the shortest free tail that fits, so longer tails stay whole for larger runs. A run stays
// within one nibble, as HoldsRun and DeleteMapBlock require.
int BlockFileHeader::CreateMapBlock(int size) {
  CHECK(size >= 1 && size <= 4);
  int target = size;
  while (target <= 4 && empty(target - 1) == 0) ++target;
  if (target > 4) return -1;

  const int words = std::min(max_entries() / 32, kMaxAllocationWords);
  int start = hints(target - 1);
  // The hint comes from disk and max_entries may have changed, so a value outside the current
  // words restarts the search at 0.
  if (start < 0 || start >= words) start = 0;
  for (int i = 0; i < words; ++i) {
    const int w = (start + i) % words;
    const uint32_t word = allocation_word(w);
    for (int nibble = 0; nibble < 8; ++nibble) {
      if (kFreeTail[(word >> (4 * nibble)) & 0xF] != target) continue;
      // The run starts at the lowest block of the tail, so what remains is still a tail. For size
      // 1 in nibble 0001 of word 0, target is 3 and first is 4 - 3 = 1; the nibble becomes 0011,
      // counter 3 drops by one and counter 2 rises by one.
      const int first = 32 * w + 4 * nibble + 4 - target;
      HeaderUpdateGuard guard(*this);
      // The count goes up before the bits are set, and DeleteMapBlock lowers it after clearing
      // them. A crash in between can leave the count too high but not too low, so a file with used
      // blocks isn't taken for an empty one and deleted by RemoveEmptyFile.
      set_num_entries(num_entries() + 1);
      OrderHeaderWrites();
      const uint32_t bits = ((1u << size) - 1) << (first % 32);
      set_allocation_word(w, word | bits);
      set_hints(target - 1, w);
      set_empty(target - 1, empty(target - 1) - 1);
      if (target > size) {
        set_empty(target - size - 1, empty(target - size - 1) + 1);
      }
      return first;
    }
  }
  // A counter promised a tail that the bitmap doesn't have. This call fails, but the rebuilt
  // counters let the next one choose correctly.
  LOG(ERROR) << "Failing CreateMapBlock";
  FixAllocationCounters();
  return -1;
}

// The run must be allocated: the counter changes below assume its bits are set. HoldsRun checks
// only the position, so DeleteBlock calls UsedMapBlock first.
void BlockFileHeader::DeleteMapBlock(int index, int size) {
  CHECK(size >= 1 && size <= 4);
  // Callers check the addresses they read from disk; this keeps a missed
  // one from reaching past the bitmap all the same.
  if (!HoldsRun(index, size)) {
    LOG(ERROR) << "Run outside the block file: " << index << "+" << size;
    return;
  }
  const int w = index / 32;
  const int nibble_shift = (index % 32) / 4 * 4;
  const int in_nibble = index % 4;
  const uint32_t word = allocation_word(w);
  const uint32_t nibble = (word >> nibble_shift) & 0xF;
  const uint32_t run = ((1u << size) - 1) << in_nibble;
  const uint32_t above = 0xF & ~((1u << (in_nibble + size)) - 1);

  HeaderUpdateGuard guard(*this);
  // The tail changes only if nothing above the run is used. Freeing blocks 1 and 2 of nibble 0111
  // leaves 0001: the tail goes from 1 to 3, so counter 1 drops and counter 3 rises. Freeing block
  // 0 of 1111 leaves 1110, whose tail is still 0, so no counter changes.
  if ((nibble & above) == 0) {
    const int old_tail = 4 - size - in_nibble;
    if (old_tail != 0) set_empty(old_tail - 1, empty(old_tail - 1) - 1);
    const int new_tail = kFreeTail[nibble & ~run];
    set_empty(new_tail - 1, empty(new_tail - 1) + 1);
  }
  set_allocation_word(w, word & ~(run << nibble_shift));
  OrderHeaderWrites();
  set_num_entries(num_entries() - 1);
}

// The limit of kMaxBlocks holds even if max_entries is larger, so an accepted index stays within
// the bitmap. With 1024 blocks, index 1022 and size 2 fit, while size 3 would cross the nibble.
bool BlockFileHeader::HoldsRun(int index, int size) const {
  if (index < 0 || size < 1 || index % 4 + size > 4) return false;
  const int room = std::min(max_entries(), kMaxBlocks);
  return index + size <= room;
}

bool BlockFileHeader::UsedMapBlock(int index, int size) const {
  if (!HoldsRun(index, size)) return false;
  const uint32_t bits = ((1u << size) - 1) << (index % 32);
  return (allocation_word(index / 32) & bits) == bits;
}

// Takes the bitmap as the truth and leaves num_entries alone, because set bits don't show where
// one run ends and the next begins.
void BlockFileHeader::FixAllocationCounters() {
  for (int k = 0; k < 4; ++k) {
    set_hints(k, 0);
    set_empty(k, 0);
  }
  const int words = std::min(max_entries() / 32, kMaxAllocationWords);
  for (int w = 0; w < words; ++w) {
    const uint32_t word = allocation_word(w);
    for (int nibble = 0; nibble < 8; ++nibble) {
      const uint32_t value = (word >> (4 * nibble)) & 0xF;
      // A nibble with its top block used has no free tail, and a tail of 0 would index counter -1.
      if (value & 0x8) continue;
      const int tail = kFreeTail[value];
      set_empty(tail - 1, empty(tail - 1) + 1);
    }
  }
}

BlockFiles::BlockFiles(const base::FilePath& path) : path_(path) {}

BlockFiles::~BlockFiles() { CloseFiles(); }

// Returns false if already initialized; CloseFiles must come first. With create_files, existing
// base files are truncated. A failure partway leaves init_ false, so CreateBlock refuses, while
// files opened so far stay open until CloseFiles.
bool BlockFiles::Init(bool create_files) {
  if (init_) return false;
  block_files_.resize(kFirstAdditionalBlockFile);
  for (int i = 0; i < kFirstAdditionalBlockFile; ++i) {
    const auto type = static_cast<FileType>(i + 1);
    if (create_files && !CreateBlockFile(i, type, true)) return false;
    if (!OpenBlockFile(i)) return false;
    if (!RemoveEmptyFile(type)) return false;
  }
  init_ = true;
  return true;
}

base::FilePath BlockFiles::Name(int index) const {
  return path_.Append("data_" + std::to_string(index));
}

// The new header has max_entries 0, so the first allocation has to grow the file. Without `force`,
// an existing file makes this fail and is left untouched, which CreateNextBlockFile relies on to
// find an unused number.
bool BlockFiles::CreateBlockFile(int index, FileType file_type, bool force) {
  CHECK_NE(file_type, EXTERNAL);
  const uint32_t flags =
      (force ? base::File::FLAG_CREATE_OR_TRUNCATE : base::File::FLAG_CREATE) |
      base::File::FLAG_WRITE;
  base::File file(Name(index), flags);
  if (!base::FileIsValid(file)) return false;
  std::vector<uint8_t> bytes(kBlockHeaderSize, 0);
  BlockFileHeader header(bytes.data());
  header.set_magic(kBlockMagic);
  header.set_version(kBlockVersion2);
  header.set_this_file(static_cast<int16_t>(index));
  header.set_entry_size(CacheAddress::BlockSizeForFileType(file_type));
  return file.WriteExactly(0, bytes);
}

// The order of checks matters: the length before any header field is read, identity before repair,
// and the length against max_entries last, because a repair may change that field. The file enters
// block_files_ only after passing them all.
bool BlockFiles::OpenBlockFile(int index) {
  if (block_files_.size() <= static_cast<size_t>(index)) {
    block_files_.resize(static_cast<size_t>(index) + 1);
  }
  const base::FilePath name = Name(index);
  MappedFileRef file(new MappedFile());
  if (!file->Init(name, kBlockHeaderSize)) {
    LOG(ERROR) << "Failed to open " << name.value();
    return false;
  }
  const uint32_t length = file->Size();
  if (length < static_cast<uint32_t>(kBlockHeaderSize)) {
    LOG(ERROR) << "File too small " << name.value();
    return false;
  }
  BlockFileHeader header = HeaderOf(file.get());
  if (header.magic() != kBlockMagic || header.version() != kBlockVersion2) {
    LOG(ERROR) << "Invalid file version or magic " << name.value();
    return false;
  }
  if (!HeaderNamesThisFile(header, index)) {
    LOG(ERROR) << "Invalid block file header " << name.value();
    return false;
  }
  if ((header.updating() != 0 || !header.ValidCounters()) &&
      !FixBlockFileHeader(file.get())) {
    LOG(ERROR) << "Unable to fix block file " << name.value();
    return false;
  }
  if (static_cast<int64_t>(length) <
      int64_t{header.max_entries()} * header.entry_size() + kBlockHeaderSize) {
    LOG(ERROR) << "File too small " << name.value();
    return false;
  }
  if (index == 0) {
    // The rankings file is read once in full so that it sits in memory.
    std::vector<uint8_t> scratch(length);
    if (length && !file->Read(scratch.data(), length, 0)) return false;
  }
  block_files_[static_cast<size_t>(index)] = std::move(file);
  return true;
}

// The pointer is borrowed: block_files_ holds the reference until RemoveEmptyFile or CloseFiles
// drops it. A file that failed to open leaves its slot empty, so the next call tries again.
MappedFile* BlockFiles::GetFileByNumber(int index) {
  if (index < 0 || index > kMaxBlockFile) return nullptr;
  if (block_files_.size() <= static_cast<size_t>(index) ||
      !block_files_[static_cast<size_t>(index)]) {
    if (!OpenBlockFile(index)) return nullptr;
  }
  return block_files_[static_cast<size_t>(index)].get();
}

// This doesn't tell whether the run is allocated; GetFileOfUsedBlock adds that test.
MappedFile* BlockFiles::GetFile(CacheAddress address) {
  if (!address.is_initialized() || address.is_separate_file()) return nullptr;
  if (!address.SanityCheck() || address.file_type() > BLOCK_4K) return nullptr;
  MappedFile* file = GetFileByNumber(address.FileNumber());
  if (!file) return nullptr;
  BlockFileHeader header = HeaderOf(file);
  if (header.entry_size() != address.BlockSize() ||
      !header.HoldsRun(address.start_block(), address.num_blocks())) {
    LOG(ERROR) << "Invalid block address " << std::hex << address.value();
    return nullptr;
  }
  return file;
}

MappedFile* BlockFiles::GetFileOfUsedBlock(CacheAddress address) {
  MappedFile* file = GetFile(address);
  if (!file || !HeaderOf(file).UsedMapBlock(address.start_block(),
                                            address.num_blocks())) {
    return nullptr;
  }
  return file;
}

bool BlockFiles::IsValid(CacheAddress address) {
  return GetFileOfUsedBlock(address) != nullptr;
}

// Adds 1024 blocks, or the 384 left when the file already has 64512. The length grows before the
// header announces the blocks, so a crash in between can't leave max_entries pointing past the end
// of the file.
bool BlockFiles::GrowBlockFile(MappedFile* file, BlockFileHeader header) {
  if (header.max_entries() >= kMaxBlocks) return false;
  const int new_size = std::min(header.max_entries() + kNumExtraBlocks,
                                kMaxBlocks);
  if (!file->SetSize(uint64_t{static_cast<uint32_t>(new_size)} *
                         static_cast<uint32_t>(header.entry_size()) +
                     kBlockHeaderSize)) {
    // The repair takes max_entries from the real length, so the growth still counts as done if the
    // file did get longer. If the repair fails, the mark of 100 lies above kMaxUpdatingForRepair
    // and stops further attempts here, and the nonzero value makes the next open try again.
    if (header.updating() < kMaxUpdatingForRepair &&
        !FixBlockFileHeader(file)) {
      header.set_updating(100);
      return false;
    }
    return header.max_entries() >= new_size;
  }
  HeaderUpdateGuard guard(header);
  // Each new nibble is wholly free: 1024 blocks add 256 tails of 4. When growth is due to lack of
  // room, this counter is 0, because CanAllocate looks at it for every block_count, so storing
  // loses nothing.
  header.set_empty(3, (new_size - header.max_entries()) / 4);
  header.set_max_entries(new_size);
  return true;
}

// A file below kMaxBlocks is grown in place; only one at the limit passes the request on to its
// successor.
MappedFile* BlockFiles::FileForNewBlock(FileType block_type, int block_count) {
  MappedFile* file = GetFileByNumber(block_type - 1);
  // A chain holds each file number once; a longer walk is a damaged loop.
  for (int steps = 0; file && steps <= kMaxBlockFile; ++steps) {
    BlockFileHeader header = HeaderOf(file);
    if (!header.NeedToGrowBlockFile(block_count)) return file;
    if (header.max_entries() >= kMaxBlocks) {
      file = NextFile(file);
      continue;
    }
    return GrowBlockFile(file, header) ? file : nullptr;
  }
  return nullptr;
}

MappedFile* BlockFiles::NextFile(MappedFile* file) {
  BlockFileHeader header = HeaderOf(file);
  int16_t next = header.next_file();
  if (!next) {
    // The successor is written in full before it is linked. A crash in between leaves an unlinked
    // file, not a link to a missing one.
    next = CreateNextBlockFile(
        CacheAddress::FileTypeForBlockSize(header.entry_size()));
    if (!next) return nullptr;
    HeaderUpdateGuard guard(header);
    header.set_next_file(next);
  }
  return GetFileByNumber(next);
}

// Returns 0 on failure, which can't be mistaken for a result because file 0 is never a successor.
int16_t BlockFiles::CreateNextBlockFile(FileType block_type) {
  for (int i = kFirstAdditionalBlockFile; i <= kMaxBlockFile; ++i) {
    if (CreateBlockFile(i, block_type, false)) return static_cast<int16_t>(i);
  }
  return 0;
}

// The base file stays even when empty. With a chain 0, 4, 5 and file 4 empty, file 0 is linked to
// 5 and the walk stays at 0 to look at 5 next. False means the chain couldn't be followed to its
// end.
bool BlockFiles::RemoveEmptyFile(FileType block_type) {
  MappedFile* file = GetFileByNumber(block_type - 1);
  if (!file) return false;
  BlockFileHeader header = HeaderOf(file);
  for (int steps = 0; header.next_file(); ++steps) {
    // A chain holds each file number once; a longer walk is a damaged loop.
    if (steps > kMaxBlockFile) return false;
    const int16_t number = header.next_file();
    MappedFile* next = GetFileByNumber(number);
    if (!next) return false;
    BlockFileHeader next_header = HeaderOf(next);
    if (next_header.num_entries() != 0) {
      header = next_header;
      continue;
    }
    {
      // Unlinking comes before deletion, so a failed delete leaves a stray file that no chain
      // reaches. CreateNextBlockFile then skips its number, because the file exists.
      HeaderUpdateGuard guard(header);
      header.set_next_file(next_header.next_file());
    }
    block_files_[static_cast<size_t>(number)] = nullptr;
    const base::FilePath name = Name(number);
    if (!base::DeleteFile(name)) {
      LOG(ERROR) << "Failed to delete " << name.value() << " from the cache.";
    }
  }
  return true;
}

bool BlockFiles::FixBlockFileHeader(MappedFile* file) {
  BlockFileHeader header = HeaderOf(file);
  const int64_t file_size = file->Size();
  if (file_size < kBlockHeaderSize || header.entry_size() < 36 ||
      header.entry_size() > 4096 || header.num_entries() < 0) {
    return false;
  }
  // The early returns below leave this mark set, so a header that couldn't be repaired is checked
  // again at the next open.
  header.set_updating(1);
  // Computed in 64 bits because max_entries may still be an unchecked value from disk.
  const int64_t expected =
      int64_t{header.entry_size()} * header.max_entries() + kBlockHeaderSize;
  if (file_size != expected) {
    const int64_t largest =
        int64_t{header.entry_size()} * kMaxBlocks + kBlockHeaderSize;
    // Only a longer file can be a growth cut short, and growth for lack of room starts with no
    // free tail of 4. A shorter file has lost blocks and can't be repaired.
    if (file_size < expected || file_size > largest || header.empty(3) != 0) {
      LOG(ERROR) << "Unexpected file size";
      return false;
    }
    // A growth was cut short after the length changed.
    header.set_max_entries(static_cast<int32_t>(
        (file_size - kBlockHeaderSize) / header.entry_size()));
  }
  header.FixAllocationCounters();
  const int empty = header.EmptyBlocks();
  // The true number of runs is unknown, so it is only capped. With 1024 blocks, 1000 of them free
  // and a count of 30, it becomes 24.
  if (header.num_entries() + empty > header.max_entries()) {
    header.set_num_entries(header.max_entries() - empty);
  }
  if (!header.ValidCounters()) return false;
  header.set_updating(0);
  return true;
}

// block_address is written only on success. The file number in it comes from the header, as the
// chosen file may be any one in the chain.
bool BlockFiles::CreateBlock(FileType block_type, int block_count,
                             CacheAddress* block_address) {
  CHECK(block_type >= RANKINGS && block_type <= BLOCK_4K);
  if (!init_ || block_count < 1 || block_count > 4) return false;
  MappedFile* file = FileForNewBlock(block_type, block_count);
  if (!file) return false;
  BlockFileHeader header = HeaderOf(file);
  const int index = header.CreateMapBlock(block_count);
  if (index < 0) return false;
  *block_address = CacheAddress::ForBlocks(block_type, block_count,
                                           header.this_file(), index);
  return true;
}

void BlockFiles::DeleteBlock(CacheAddress address, bool deep) {
  if (!address.is_initialized() || address.is_separate_file()) return;
  MappedFile* file = GetFile(address);
  if (!file) return;
  // Freeing a run the bitmap does not hold would skew the counters and the
  // zeroing would hit another record's blocks.
  if (!HeaderOf(file).UsedMapBlock(address.start_block(),
                                   address.num_blocks())) {
    LOG(ERROR) << "Deleting a free block run " << std::hex << address.value();
    return;
  }
  const size_t size =
      static_cast<size_t>(address.BlockSize()) * address.num_blocks();
  // The blocks are zeroed while the bitmap still holds them. The size reaches 4 * 4096 = 16384
  // bytes, which zero_buffer_ has to cover; it is allocated on first use and kept.
  if (deep) {
    if (!zero_buffer_) {
      zero_buffer_ = std::make_unique<char[]>(kMaxBlockSize);
      memset(zero_buffer_.get(), 0, kMaxBlockSize);
    }
    const size_t offset =
        kBlockHeaderSize +
        static_cast<size_t>(address.start_block()) * address.BlockSize();
    (void)file->Write(zero_buffer_.get(), size, offset);  // Best effort.
  }
  BlockFileHeader header = HeaderOf(file);
  header.DeleteMapBlock(address.start_block(), address.num_blocks());
  if (header.num_entries() == 0) {
    // An empty file that stays is used again by the next allocation.
    (void)RemoveEmptyFile(
        CacheAddress::FileTypeForBlockSize(header.entry_size()));
  }
}

// Releases the files from the highest number down and allows a new Init. GetFileByNumber doesn't
// look at init_, so a lookup after this opens the file again.
void BlockFiles::CloseFiles() {
  init_ = false;
  while (!block_files_.empty()) block_files_.pop_back();
}

}  // namespace disk_cache

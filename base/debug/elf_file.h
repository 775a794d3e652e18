#ifndef BASE_DEBUG_ELF_FILE_H_
#define BASE_DEBUG_ELF_FILE_H_

// Reading the ELF object files mapped into this process, for stack-trace
// output: which file holds a code address, the file's sections and buffered
// reads of them. Async-signal-safe: no allocation, no locks; each user opens
// the file it needs and closes it again. (OpenMapped, for tables kept
// across lookups, maps the file instead; it is not meant for signal
// handlers.)

#include <elf.h>
#include <limits.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

namespace base {

// The executable mapping of an object file that holds an address.
struct MappedObjectFile {
  uintptr_t start = 0;  // The mapping's address range [start, end).
  uintptr_t end = 0;
  // Run-time address minus the address the file's headers give.
  uintptr_t load_bias = 0;
  char path[PATH_MAX] = {};
};

// Finds the executable file mapping that contains `address` (read from
// /proc/self/maps) and the file's load bias. False for addresses outside
// any mapped file (anonymous memory, the vDSO) or unreadable files.
[[nodiscard]] bool FindMappedObjectFile(uintptr_t address, MappedObjectFile* out);

// An open 64-bit ELF file; closed on destruction.
class ElfFile {
 public:
  ElfFile() = default;
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;
  ~ElfFile();

  // Opens `path` and reads its ELF header. False when it is not a
  // readable ELF file of this machine's class.
  [[nodiscard]] bool Open(const char* path);
  // As Open, then maps the whole file so that reads are memory copies
  // without system calls, for tables read again and again. The file's
  // status (device, inode, modification time) goes to `status`.
  [[nodiscard]] bool OpenMapped(const char* path, struct stat* status);

  // Reads exactly `length` bytes at `offset`.
  [[nodiscard]] bool ReadAt(uint64_t offset, void* buffer, size_t length) const;
  // With OpenMapped: the `length` bytes at `offset` in place, or null when
  // the file is not mapped or shorter.
  const char* MappedBytes(uint64_t offset, uint64_t length) const;

  // The section header of the given index, the first of the given type
  // (SHT_*) or the one with the given name.
  [[nodiscard]] bool SectionAt(size_t index, ElfW(Shdr)* out) const;
  [[nodiscard]] bool FindSectionByType(uint32_t type, ElfW(Shdr)* out) const;
  [[nodiscard]] bool FindSectionByName(const char* name, ElfW(Shdr)* out) const;

  const ElfW(Ehdr)& header() const { return header_; }
  // The size of the mapped file; 0 unless opened with OpenMapped.
  uint64_t mapped_size() const { return mapping_size_; }

 private:
  void Close();

  int fd_ = -1;
  ElfW(Ehdr) header_ = {};
  const char* mapping_ = nullptr;
  uint64_t mapping_size_ = 0;
};

// Sequential reads of a byte range of an ElfFile (usually a section)
// through a caller-provided buffer. Every read fails once the range ends.
class BufferedFileReader {
 public:
  // Reads [begin, begin + size) of `file` through `buffer`.
  BufferedFileReader(const ElfFile& file, uint64_t begin, uint64_t size,
                     char* buffer, size_t buffer_size);
  // Over a whole section.
  BufferedFileReader(const ElfFile& file, const ElfW(Shdr)& section,
                     char* buffer, size_t buffer_size)
      : BufferedFileReader(file, section.sh_offset, section.sh_size, buffer,
                           buffer_size) {}
  BufferedFileReader(const BufferedFileReader&) = delete;
  BufferedFileReader& operator=(const BufferedFileReader&) = delete;

  // Offsets are relative to the start of the range.
  uint64_t position() const { return position_; }
  uint64_t size() const { return size_; }
  bool AtEnd() const { return position_ >= size_; }
  // False (position unchanged) beyond the end; the end itself is allowed.
  [[nodiscard]] bool Seek(uint64_t position);
  [[nodiscard]] bool Skip(uint64_t count);

  [[nodiscard]] bool ReadBytes(void* out, size_t count);
  [[nodiscard]] bool ReadU8(uint8_t* out) { return ReadBytes(out, 1); }
  [[nodiscard]] bool ReadU16(uint16_t* out) { return ReadBytes(out, 2); }
  [[nodiscard]] bool ReadU32(uint32_t* out) { return ReadBytes(out, 4); }
  [[nodiscard]] bool ReadU64(uint64_t* out) { return ReadBytes(out, 8); }
  // A little-endian unsigned value of 1 to 8 bytes.
  [[nodiscard]] bool ReadUnsigned(size_t width, uint64_t* out);
  [[nodiscard]] bool ReadUleb128(uint64_t* out);
  [[nodiscard]] bool ReadSleb128(int64_t* out);
  // Reads through the terminating NUL, keeping as much of the text as fits
  // (NUL-terminated) in `out`. With a null `out` the text is only skipped.
  [[nodiscard]] bool ReadCString(char* out, size_t out_size);

 private:
  [[nodiscard]] bool Fill();

  const ElfFile& file_;
  const uint64_t begin_;
  const uint64_t size_;
  char* const buffer_;
  const size_t buffer_size_;
  uint64_t position_ = 0;
  // The range's offsets that `window_` holds: [buffer_start_,
  // buffer_start_ + buffer_length_). The window is the caller's buffer, or
  // the file's mapping itself when it is mapped.
  const char* window_ = nullptr;
  uint64_t buffer_start_ = 0;
  size_t buffer_length_ = 0;
};

// Reads the NUL-terminated text at `offset` of the section into `out`
// (truncated to fit). False when the offset lies outside the section.
[[nodiscard]] bool ReadSectionString(const ElfFile& file, const ElfW(Shdr)& section,
                       uint64_t offset, char* out, size_t out_size);

// How often whole tables of object files have been read in this process:
// the cost that turning code addresses into text carries, made visible for
// tests and diagnostics. Counting is lock-free and async-signal-safe.
struct DebugTableReads {
  // Passes over a ".symtab" or ".dynsym".
  uint64_t symbol_tables = 0;
  // Passes over a ".debug_aranges" or over a unit's line-number program.
  uint64_t line_tables = 0;

  bool operator==(const DebugTableReads&) const = default;
};
DebugTableReads GetDebugTableReads();
// For the readers of those tables.
void CountSymbolTableRead();
void CountLineTableRead();

}  // namespace base

#endif  // BASE_DEBUG_ELF_FILE_H_

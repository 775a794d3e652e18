/*
 * Finds the ELF file mapped at a code address and reads parts of such files. FindMappedObjectFile
 * scans /proc/self/maps line by line, then opens the file it found to derive the load bias from
 * the program headers. ElfFile serves reads by pread on its descriptor or by copies from a
 * mapping, and BufferedFileReader works over both: Fill points its window at the current position
 * and the typed reads consume it through ReadBytes. Failures travel up as false or null.
 */
#include "base/debug/elf_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace base {

namespace {

// These are plain event counts through which no other data is published, so relaxed ordering is
// enough.
std::atomic<uint64_t> g_symbol_table_reads{0};
std::atomic<uint64_t> g_line_table_reads{0};

// Single lookups (one string, one header) need only a small buffer.
constexpr size_t kLookupBufferSize = 100;

int OpenReadOnly(const char* path) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread's exec
    // while the file is open.
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

// Reads /proc/self/maps one line at a time into a fixed buffer. Lines that
// do not fit are skipped whole.
class MapsLineReader {
 public:
  MapsLineReader() : fd_(OpenReadOnly("/proc/self/maps")) {}
  MapsLineReader(const MapsLineReader&) = delete;
  MapsLineReader& operator=(const MapsLineReader&) = delete;
  ~MapsLineReader() { CloseDescriptor(fd_); }

  // The next line without its line feed, NUL-terminated; null at the end.
  char* NextLine() {
    // A failed open looks like an empty file to the caller.
    if (fd_ < 0) return nullptr;
    for (;;) {
      char* newline =
          static_cast<char*>(memchr(buffer_ + start_, '\n', length_ - start_));
      if (newline) {
        char* line = buffer_ + start_;
        *newline = '\0';
        start_ = static_cast<size_t>(newline - buffer_) + 1;
        // This line feed ends an overlong line whose front was already dropped. Returning the rest
        // would pass off its tail as a line of its own.
        if (skipping_) {
          skipping_ = false;
          continue;
        }
        // The text lies in buffer_, so it is valid until the next call, which may move or
        // overwrite it.
        return line;
      }
      // No complete line left: keep the partial one and read more.
      memmove(buffer_, buffer_ + start_, length_ - start_);
      length_ -= start_;
      start_ = 0;
      // Without this a full buffer would make the read below ask for zero bytes, and its result of
      // 0 would look like the end of the file.
      if (length_ == sizeof(buffer_)) {
        skipping_ = true;  // An overlong line: drop what we have of it.
        length_ = 0;
      }
      ssize_t n;
      do {
        n = read(fd_, buffer_ + length_, sizeof(buffer_) - length_);
      } while (n < 0 && errno == EINTR);
      // An error ends the lines just as the end of the file does; text after the last line feed is
      // not returned.
      if (n <= 0) return nullptr;
      length_ += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  char buffer_[PATH_MAX + 256];
  // The unread bytes are those from start_ up to length_.
  size_t start_ = 0;
  size_t length_ = 0;
  bool skipping_ = false;
};

// Parses hexadecimal digits at *text, advancing past them.
bool ParseHex(const char** text, uint64_t* out) {
  // Takes lower-case digits only, and stops at the first other character: "1f-" gives 1 * 16 + 15
  // = 31 and leaves *text at the '-'.
  uint64_t value = 0;
  const char* p = *text;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else {
      break;
    }
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  // Without a digit both outputs stay as they were.
  if (p == *text) return false;
  *text = p;
  *out = value;
  return true;
}

// Stops at the NUL, so skipping a field that is not there yields an empty string, which is how a
// line without a path gets its empty path.
const char* SkipField(const char* p) {
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  return p;
}

struct MapsEntry {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  bool executable;
  const char* path;  // Empty for anonymous mappings.
};

// "start-end perms offset dev inode   path"
bool ParseMapsLine(const char* line, MapsEntry* entry) {
  const char* p = line;
  if (!ParseHex(&p, &entry->start) || *p++ != '-' ||
      !ParseHex(&p, &entry->end) || *p++ != ' ') {
    return false;
  }
  // The permissions look like "r-xp"; the length check keeps p[2] inside the string.
  if (strlen(p) < 4) return false;
  entry->executable = p[2] == 'x';
  p = SkipField(p);  // To the offset.
  if (!ParseHex(&p, &entry->offset)) return false;
  p = SkipField(p);  // To the device.
  p = SkipField(p);  // To the inode.
  p = SkipField(p);  // To the path, if any.
  // Points into `line`, so the entry must not outlive the reader's current line.
  entry->path = p;
  return true;
}

// The load bias of the file whose segment at file offset `map_offset`
// is mapped at `map_start`.
bool ComputeLoadBias(const ElfFile& file, uint64_t map_start,
                     uint64_t map_offset, uintptr_t* bias) {
  const ElfW(Ehdr)& header = file.header();
  const uint64_t page_mask = static_cast<uint64_t>(getpagesize()) - 1;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    if (!file.ReadAt(header.e_phoff + i * sizeof(segment), &segment,
                     sizeof(segment))) {
      return false;
    }
    if (segment.p_type != PT_LOAD) continue;
    // Mappings start on page boundaries, so the segment's offset is rounded down to match the one
    // in the maps line. With 4 KiB pages, p_offset 0x1234 and p_vaddr 0x2234, a mapping of offset
    // 0x1000 at 0x7000 gives the bias 0x7000 - (0x2234 + 0x1000 - 0x1234) = 0x5000.
    const uint64_t first = segment.p_offset & ~page_mask;
    if (map_offset < first || map_offset >= segment.p_offset + segment.p_filesz)
      continue;
    // The mapping's first byte is file offset `map_offset`, which the
    // headers place at p_vaddr + (map_offset - p_offset).
    *bias = static_cast<uintptr_t>(map_start - (segment.p_vaddr + map_offset -
                                                segment.p_offset));
    return true;
  }
  return false;
}

}  // namespace

bool FindMappedObjectFile(uintptr_t address, MappedObjectFile* out) {
  MapsLineReader maps;
  while (const char* line = maps.NextLine()) {
    MapsEntry entry;
    // A line that does not parse is passed over like one for another address.
    if (!ParseMapsLine(line, &entry) || address < entry.start ||
        address >= entry.end) {
      continue;
    }
    // Only code of a real file can be looked up in that file.
    if (!entry.executable || entry.path[0] != '/') return false;
    const size_t length = strlen(entry.path);
    // Fails instead of cutting the path short, since a shortened path could name a different file.
    if (length >= sizeof(out->path)) return false;
    ElfFile file;
    uintptr_t bias;
    if (!file.Open(entry.path) ||
        !ComputeLoadBias(file, entry.start, entry.offset, &bias)) {
      return false;
    }
    // `out` is written only once everything has succeeded, so a failed call leaves it unchanged.
    out->start = entry.start;
    out->end = entry.end;
    out->load_bias = bias;
    memcpy(out->path, entry.path, length + 1);
    return true;
  }
  return false;
}

ElfFile::~ElfFile() { Close(); }

// Resets what it releases, so it can be called repeatedly: by Open on a reused object, on the
// failure paths and by the destructor.
void ElfFile::Close() {
  CloseDescriptor(fd_);
  fd_ = -1;
  if (mapping_)
    munmap(const_cast<char*>(mapping_), static_cast<size_t>(mapping_size_));
  mapping_ = nullptr;
  mapping_size_ = 0;
}

bool ElfFile::Open(const char* path) {
  Close();
  fd_ = OpenReadOnly(path);
  if (fd_ < 0) return false;
  // The entry sizes must match because the table walks in this file step by the size of the
  // structs, not by the sizes the header gives. A file without program headers may state any size
  // for them.
  if (!ReadAt(0, &header_, sizeof(header_)) ||
      memcmp(header_.e_ident, ELFMAG, SELFMAG) != 0 ||
      header_.e_ident[EI_CLASS] != ELFCLASS64 ||
      header_.e_shentsize != sizeof(ElfW(Shdr)) ||
      (header_.e_phnum && header_.e_phentsize != sizeof(ElfW(Phdr)))) {
    Close();
    return false;
  }
  return true;
}

// `status` may already be filled in when a later step fails.
bool ElfFile::OpenMapped(const char* path, struct stat* status) {
  if (!Open(path) || fstat(fd_, status) != 0 || status->st_size <= 0) {
    Close();
    return false;
  }
  void* mapping = mmap(nullptr, static_cast<size_t>(status->st_size),
                       PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapping == MAP_FAILED) {
    Close();
    return false;
  }
  // The mapping keeps the file's contents; the descriptor is not needed.
  CloseDescriptor(fd_);
  // Keeps Close from closing the same number again, which by then may belong to a file opened
  // elsewhere in the process.
  fd_ = -1;
  mapping_ = static_cast<const char*>(mapping);
  mapping_size_ = static_cast<uint64_t>(status->st_size);
  return true;
}

const char* ElfFile::MappedBytes(uint64_t offset, uint64_t length) const {
  // Subtracting, after the offset is known to be in range, avoids the sum offset + length, which
  // could wrap around and pass the test.
  if (!mapping_ || offset > mapping_size_ || length > mapping_size_ - offset)
    return nullptr;
  return mapping_ + offset;
}

bool ElfFile::ReadAt(uint64_t offset, void* buffer, size_t length) const {
  if (mapping_) {
    const char* bytes = MappedBytes(offset, length);
    if (!bytes) return false;
    memcpy(buffer, bytes, length);
    return true;
  }
  char* out = static_cast<char*>(buffer);
  while (length > 0) {
    // pread does not move the descriptor's file position, so several readers can share one ElfFile
    // without disturbing each other.
    const ssize_t n = pread(fd_, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file counts as failure too, as the read must be complete; part of the buffer
    // may have been written by then.
    if (n <= 0) return false;
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ElfFile::SectionAt(size_t index, ElfW(Shdr)* out) const {
  // Close leaves header_ as it was, so the section count alone does not tell whether a file is
  // open.
  if ((fd_ < 0 && !mapping_) || index >= header_.e_shnum) return false;
  return ReadAt(header_.e_shoff + index * sizeof(ElfW(Shdr)), out,
                sizeof(*out));
}

// The loop ends when SectionAt fails, be it at the end of the table or on a read error. `out`
// doubles as scratch space and may hold an unrelated header when the result is false.
bool ElfFile::FindSectionByType(uint32_t type, ElfW(Shdr)* out) const {
  for (size_t i = 0; SectionAt(i, out); ++i) {
    if (out->sh_type == type) return true;
  }
  return false;
}

bool ElfFile::FindSectionByName(const char* name, ElfW(Shdr)* out) const {
  ElfW(Shdr) names;
  if (!SectionAt(header_.e_shstrndx, &names)) return false;
  const size_t name_length = strlen(name);
  // One more byte than the name holds tells a longer section name apart.
  char candidate[256];
  if (name_length + 2 > sizeof(candidate)) return false;
  for (size_t i = 0; SectionAt(i, out); ++i) {
    // For ".text" the limit is 7 bytes, so ".text.hot" arrives as ".text." and differs; with 6 it
    // would arrive as ".text" and match. A name that cannot be read rules out just its own
    // section.
    if (!ReadSectionString(*this, names, out->sh_name, candidate,
                           name_length + 2)) {
      continue;
    }
    if (strcmp(candidate, name) == 0) return true;
  }
  return false;
}

// Keeps a reference to the file and the pointer to the buffer, so both must outlive the reader.
// The range is not checked against the file here; a bad one shows up as a failed read.
BufferedFileReader::BufferedFileReader(const ElfFile& file, uint64_t begin,
                                       uint64_t size, char* buffer,
                                       size_t buffer_size)
    : file_(file),
      begin_(begin),
      size_(size),
      buffer_(buffer),
      buffer_size_(buffer_size) {}

// Leaves the window alone, so moving about inside it costs no new read.
bool BufferedFileReader::Seek(uint64_t position) {
  if (position > size_) return false;
  position_ = position;
  return true;
}

bool BufferedFileReader::Skip(uint64_t count) {
  // position_ never exceeds size_, so the subtraction cannot wrap; ReadBytes relies on this as
  // well.
  if (count > size_ - position_) return false;
  position_ += count;
  return true;
}

bool BufferedFileReader::Fill() {
  if (position_ >= size_) return false;
  const uint64_t mapped = file_.mapped_size();
  if (mapped > 0) {
    // A mapped file is read in place, as far as the range and the file go.
    if (begin_ >= mapped || position_ >= mapped - begin_) return false;
    // The bounds were checked just above, so a length of zero is enough to get the pointer.
    window_ = file_.MappedBytes(begin_ + position_, 0);
    buffer_start_ = position_;
    // The window reaches to the end of the range or of the file, whichever comes first: begin_
    // 100, size_ 50, position_ 5 and a file of 120 bytes give min(45, 15) = 15.
    buffer_length_ = static_cast<size_t>(
        std::min(size_ - position_, mapped - begin_ - position_));
    return true;
  }
  const size_t length =
      static_cast<size_t>(std::min<uint64_t>(buffer_size_, size_ - position_));
  if (!file_.ReadAt(begin_ + position_, buffer_, length)) return false;
  window_ = buffer_;
  buffer_start_ = position_;
  buffer_length_ = length;
  return true;
}

bool BufferedFileReader::ReadBytes(void* out, size_t count) {
  // Checked for the whole count up front, so a read across the end of the range consumes nothing.
  // A failing Fill further down can still leave the position advanced.
  if (count > size_ - position_) return false;
  char* dest = static_cast<char*>(out);
  while (count > 0) {
    if (position_ < buffer_start_ ||
        position_ >= buffer_start_ + buffer_length_) {
      if (!Fill()) return false;
    }
    const size_t offset = static_cast<size_t>(position_ - buffer_start_);
    // A request larger than the window is served in several pieces.
    const size_t n = std::min(count, buffer_length_ - offset);
    memcpy(dest, window_ + offset, n);
    dest += n;
    count -= n;
    position_ += n;
  }
  return true;
}

bool BufferedFileReader::ReadUnsigned(size_t width, uint64_t* out) {
  uint8_t bytes[8];
  if (width == 0 || width > sizeof(bytes) || !ReadBytes(bytes, width))
    return false;
  uint64_t value = 0;
  // Starts from the last byte, the most significant one: 34 12 gives 0x12, then 0x1234, whatever
  // the byte order of the machine.
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  *out = value;
  return true;
}

bool BufferedFileReader::ReadUleb128(uint64_t* out) {
  uint64_t value = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    if (!ReadU8(&byte)) return false;
    // Each byte adds seven bits, lowest first: 81 02 gives 1 + (2 << 7) = 257. Bits from position
    // 64 on are dropped, as such a shift is undefined, but the bytes are still consumed so that
    // the position ends behind the number.
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
  } while (byte & 0x80);
  *out = value;
  return true;
}

bool BufferedFileReader::ReadSleb128(int64_t* out) {
  uint64_t value = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    if (!ReadU8(&byte)) return false;
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
  } while (byte & 0x80);
  // Bit 0x40 of the last byte is the sign and is copied into all higher bits: the single byte 7e
  // becomes -2.
  if (shift < 64 && (byte & 0x40)) value |= ~uint64_t{0} << shift;
  *out = static_cast<int64_t>(value);
  return true;
}

bool BufferedFileReader::ReadCString(char* out, size_t out_size) {
  size_t length = 0;
  for (;;) {
    uint8_t byte;
    // When the range ends before a NUL, `out` is left without a terminator.
    if (!ReadU8(&byte)) return false;
    if (byte == 0) break;
    // Text that does not fit is read on but not stored, so the position ends behind the NUL even
    // when the text is cut.
    if (out && length + 1 < out_size) out[length++] = static_cast<char>(byte);
  }
  if (out && out_size > 0) out[length] = '\0';
  return true;
}

bool ReadSectionString(const ElfFile& file, const ElfW(Shdr)& section,
                       uint64_t offset, char* out, size_t out_size) {
  char buffer[kLookupBufferSize];
  BufferedFileReader reader(file, section, buffer, sizeof(buffer));
  // Seek accepts an offset equal to the section's size; the first byte read then fails.
  return reader.Seek(offset) && reader.ReadCString(out, out_size);
}

DebugTableReads GetDebugTableReads() {
  DebugTableReads reads;
  // The two loads are separate, so a pass counted between them may show in one number and not in
  // the other.
  reads.symbol_tables = g_symbol_table_reads.load(std::memory_order_relaxed);
  reads.line_tables = g_line_table_reads.load(std::memory_order_relaxed);
  return reads;
}

void CountSymbolTableRead() {
  g_symbol_table_reads.fetch_add(1, std::memory_order_relaxed);
}

void CountLineTableRead() {
  g_line_table_reads.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace base

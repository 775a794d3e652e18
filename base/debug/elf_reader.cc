/*
 * Reads ELF structures straight from an image in memory. ElfProgramHeaders checks the magic bytes
 * and yields the segment table, which ElfLoadBias and BuildIdText both walk. BuildIdText uses the
 * bias to turn a note segment's virtual address into a pointer, lets FindBuildIdNote search it and
 * writes the first match as hex digits.
 */
#include "base/debug/elf_reader.h"

#include <string.h>

#include "base/debug/safe_format.h"

namespace base {

namespace {

constexpr ElfW(Word) kGnuBuildIdNoteType = 3;  // NT_GNU_BUILD_ID
constexpr size_t kMaxBuildIdBytes = 32;

bool IsElf(const void* image) {
  return image && memcmp(image, ELFMAG, SELFMAG) == 0;
}

constexpr size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

struct NoteSearch {
  bool stop = false;  // A malformed note ends the whole search.
  const uint8_t* descriptor = nullptr;
  size_t size = 0;
};

// Looks for the build-id note in one note segment.
NoteSearch FindBuildIdNote(const uint8_t* begin, size_t length) {
  NoteSearch result;
  const uint8_t* p = begin;
  size_t left = length;
  while (left >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    memcpy(&header, p, sizeof(header));
    const size_t name_size = Align4(header.n_namesz);
    const size_t descriptor_size = Align4(header.n_descsz);
    const size_t note_size = sizeof(header) + name_size + descriptor_size;
    // A note that claims more than is left gives no usable start for a next one.
    if (name_size < header.n_namesz || note_size > left) {
      result.stop = true;
      return result;
    }
    const uint8_t* name = p + sizeof(header);
    // The name size of 4 counts the NUL of "GNU", which the comparison covers too.
    if (header.n_type == kGnuBuildIdNoteType && header.n_namesz == 4 &&
        memcmp(name, "GNU", 4) == 0) {
      // An oversized identifier is ignored, and so is the rest of this
      // segment.
      if (header.n_descsz <= kMaxBuildIdBytes) {
        result.descriptor = name + name_size;
        result.size = header.n_descsz;
      }
      // Without a descriptor the caller goes on to the next note segment.
      return result;
    }
    p += note_size;
    left -= note_size;
  }
  return result;
}

}  // namespace

std::span<const ElfW(Phdr)> ElfProgramHeaders(const void* image) {
  if (!IsElf(image))
    return {};
  const auto* header = static_cast<const ElfW(Ehdr)*>(image);
  const auto* table = reinterpret_cast<const ElfW(Phdr)*>(
      static_cast<const uint8_t*>(image) + header->e_phoff);
  return {table, header->e_phnum};
}

uintptr_t ElfLoadBias(const void* image) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(image);
  for (const ElfW(Phdr)& segment : ElfProgramHeaders(image)) {
    // An image at 0x5000 whose first loadable segment has offset 0 and address 0x1000 gives
    // 0x4000.
    if (segment.p_type == PT_LOAD)
      return address + segment.p_offset - segment.p_vaddr;
  }
  // Also reached for an image that is not ELF, as its table is empty.
  return address;
}

size_t BuildIdText(const void* image, bool upper_case,
                   char (&buffer)[kBuildIdTextBufferSize]) {
  if (!IsElf(image))
    return 0;
  const uintptr_t bias = ElfLoadBias(image);
  for (const ElfW(Phdr)& segment : ElfProgramHeaders(image)) {
    if (segment.p_type != PT_NOTE)
      continue;
    NoteSearch note = FindBuildIdNote(
        reinterpret_cast<const uint8_t*>(bias + segment.p_vaddr),
        segment.p_memsz);
    if (note.stop)
      return 0;
    if (!note.descriptor)
      continue;
    const char* format = upper_case ? "%02X" : "%02x";
    for (size_t i = 0; i < note.size; ++i) {
      const SafeFormatArg arg(note.descriptor[i]);
      // Each step has room for two digits and a NUL, which the next pair overwrites. With 32 bytes
      // the final NUL lands at index 64, the buffer's last.
      SafeFormat(buffer + 2 * i, 3, format, &arg, 1);
    }
    buffer[2 * note.size] = '\0';
    return 2 * note.size;
  }
  return 0;
}

}  // namespace base

#ifndef BASE_DEBUG_ELF_READER_H_
#define BASE_DEBUG_ELF_READER_H_

// Reading an ELF image mapped in memory: the program's build identifier and
// the helpers stack-trace output needs. Async-signal-safe: no allocation,
// no locks.

#include <elf.h>
#include <link.h>
#include <stddef.h>

#include <span>

namespace base {

// At least this many bytes go to BuildIdText's buffer: 32 bytes of
// identifier as hex digits plus the NUL.
inline constexpr size_t kBuildIdTextBufferSize = 65;

// Writes the GNU build-id note of the image at `image` as hex digits (two per
// byte) plus a NUL and returns the number of digits; 0, leaving the buffer
// untouched, when the image is not ELF or has no such note.
size_t BuildIdText(const void* image, bool upper_case,
                   char (&buffer)[kBuildIdTextBufferSize]);

// The image address plus the file offset minus the virtual address of the
// first loadable segment; `image` itself without one.
uintptr_t ElfLoadBias(const void* image);

// The program-header table of the image; empty when it is not ELF.
std::span<const ElfW(Phdr)> ElfProgramHeaders(const void* image);

}  // namespace base

#endif  // BASE_DEBUG_ELF_READER_H_

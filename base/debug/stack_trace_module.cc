/*
 * Turns a code address into a description of the loaded object around it. The dynamic loader
 * supplies the object's load address and file name; the build id and code extent are then read
 * from the image at that address. A finished module keeps these values as constants, so its
 * getters look nothing up again.
 */
#include "base/debug/stack_trace_module.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <utility>

#include "base/debug/elf_reader.h"

namespace base {

namespace {

// The identifier the profiler's symbol servers expect: the build id and a
// trailing "0" (the age field of other platforms' module ids).
std::string ModuleId(const void* image) {
  char text[kBuildIdTextBufferSize];
  const size_t length = BuildIdText(image, /*upper_case=*/true, text);
  // Without a build id the result stays empty rather than becoming a lone "0".
  if (length == 0) return std::string();
  return std::string(text, length) + "0";
}

// Ends at the highest executable segment, while the first loadable one, executable or not, sets
// the start. With a first segment at 0x400000, offset 0, and code at 0x401000 of size 0x2000, the
// end 0x403000 yields 0x3000.
uint64_t ModuleSize(const void* image) {
  uint64_t end = 0;
  const ElfW(Phdr)* first_load = nullptr;
  for (const ElfW(Phdr)& segment : ElfProgramHeaders(image)) {
    if (segment.p_type != PT_LOAD) continue;
    if (!first_load) first_load = &segment;
    if (segment.p_flags & PF_X)
      end = std::max<uint64_t>(end, segment.p_vaddr + segment.p_memsz);
  }
  if (!first_load) return 0;
  // Measured from the load address rather than from virtual address 0.
  return end + first_load->p_offset - first_load->p_vaddr;
}

}  // namespace

PosixModule::PosixModule(uintptr_t base_address, std::string id,
                         FilePath debug_basename, uint64_t size)
    : base_address_(base_address),
      id_(std::move(id)),
      debug_basename_(std::move(debug_basename)),
      size_(size) {}

PosixModule::~PosixModule() = default;

uintptr_t PosixModule::GetBaseAddress() const { return base_address_; }
std::string PosixModule::GetId() const { return id_; }
FilePath PosixModule::GetDebugBasename() const { return debug_basename_; }
uint64_t PosixModule::GetSize() const { return size_; }
bool PosixModule::IsNative() const { return true; }

std::unique_ptr<PosixModule> CreateModuleForAddress(uintptr_t address) {
  Dl_info info;
  if (!dladdr(reinterpret_cast<const void*>(address), &info) ||
      !info.dli_fbase) {
    return nullptr;
  }
  const FilePath name(info.dli_fname ? info.dli_fname : "");
  return std::make_unique<PosixModule>(
      reinterpret_cast<uintptr_t>(info.dli_fbase), ModuleId(info.dli_fbase),
      name.BaseName(), ModuleSize(info.dli_fbase));
}

}  // namespace base

#ifndef BASE_DEBUG_STACK_TRACE_MODULE_H_
#define BASE_DEBUG_STACK_TRACE_MODULE_H_

// The loaded module (executable or shared library) that holds a code
// address, as the stack-sampling profiler's module cache describes it.

#include <stdint.h>

#include <memory>
#include <string>

#include "base/files/file_path.h"

namespace base {

class PosixModule {
 public:
  PosixModule(uintptr_t base_address, std::string id, FilePath debug_basename,
              uint64_t size);
  PosixModule(const PosixModule&) = delete;
  PosixModule& operator=(const PosixModule&) = delete;
  virtual ~PosixModule();

  // Where the module is loaded.
  virtual uintptr_t GetBaseAddress() const;
  // The GNU build id in upper-case hexadecimal followed by "0"; empty when
  // the module has none.
  virtual std::string GetId() const;
  // The last component of the module's file name.
  virtual FilePath GetDebugBasename() const;
  // The extent of the module's code from its base address.
  virtual uint64_t GetSize() const;
  // Always true: the module holds native code.
  virtual bool IsNative() const;

 private:
  const uintptr_t base_address_;
  const std::string id_;
  const FilePath debug_basename_;
  const uint64_t size_;
};

// The module that contains `address`, or null when no loaded object does.
std::unique_ptr<PosixModule> CreateModuleForAddress(uintptr_t address);

}  // namespace base

#endif  // BASE_DEBUG_STACK_TRACE_MODULE_H_

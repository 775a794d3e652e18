/*
 * Looks up modules for three kinds of address: code in the test executable, code in the C library
 * and heap memory. The first two compare name and extent with what is known of the object, and the
 * build id with readelf's output where that program is installed. Without readelf the id checks
 * are skipped and the others still run.
 */
#include "base/debug/stack_trace_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <cctype>
#include <string>

#include "base/debug/addr2line_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

__attribute__((noinline)) int Probe(int v) { return v + 1; }

std::string ModulePath(const void* address) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname) return std::string();
  return info.dli_fname;
}

// The build id as readelf reports it, upper-cased.
std::string ReadelfBuildId(const std::string& path) {
  const auto notes = testing_oracle::RunCommand("readelf -n '" + path + "'");
  if (!notes) return std::string();
  const std::string label = "Build ID: ";
  const size_t start = notes->find(label);
  if (start == std::string::npos) return std::string();
  std::string id;
  // Stops at the first character that is not a hexadecimal digit, such as the line's end. The
  // casts matter because the ctype functions are undefined for negative char values.
  for (size_t i = start + label.size();
       i < notes->size() && isxdigit(static_cast<unsigned char>((*notes)[i]));
       ++i) {
    id += static_cast<char>(toupper(static_cast<unsigned char>((*notes)[i])));
  }
  return id;
}

TEST(PosixModuleTest, DescribesTheExecutable) {
  const uintptr_t code = reinterpret_cast<uintptr_t>(&Probe);
  std::unique_ptr<PosixModule> module = CreateModuleForAddress(code);
  ASSERT_TRUE(module);
  Dl_info info;
  ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(code), &info));
  EXPECT_EQ(module->GetBaseAddress(),
            reinterpret_cast<uintptr_t>(info.dli_fbase));
  EXPECT_EQ(module->GetDebugBasename().value(), "base_unittests");
  EXPECT_TRUE(module->IsNative());
  // The code lies inside the described extent.
  EXPECT_GT(module->GetBaseAddress() + module->GetSize(), code);
  if (testing_oracle::HaveProgram("readelf")) {
    // readlink adds no terminator; the zeroed buffer and the byte held back from its size supply
    // one.
    char executable[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof(executable) - 1),
              0);
    const std::string id = ReadelfBuildId(executable);
    // An empty id here would mean readelf found none, so the comparison below would prove nothing.
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(module->GetId(), id + "0");
  }
}

TEST(PosixModuleTest, DescribesASharedLibrary) {
  const void* code = reinterpret_cast<const void*>(&getpid);
  std::unique_ptr<PosixModule> module =
      CreateModuleForAddress(reinterpret_cast<uintptr_t>(code));
  ASSERT_TRUE(module);
  EXPECT_EQ(module->GetDebugBasename().value(), "libc.so.6");
  EXPECT_GT(module->GetBaseAddress() + module->GetSize(),
            reinterpret_cast<uintptr_t>(code));
  if (testing_oracle::HaveProgram("readelf")) {
    const std::string id = ReadelfBuildId(ModulePath(code));
    // A library may lack a build id; then the module's id must be empty, without the trailing "0".
    if (id.empty()) {
      EXPECT_EQ(module->GetId(), "");
    } else {
      EXPECT_EQ(module->GetId(), id + "0");
    }
  }
}

TEST(PosixModuleTest, NoModuleForHeapMemory) {
  // No loaded object covers a heap allocation, so the loader's lookup fails and the result is
  // null.
  auto heap = std::make_unique<int>(0);
  EXPECT_FALSE(CreateModuleForAddress(reinterpret_cast<uintptr_t>(heap.get())));
}

}  // namespace
}  // namespace base

/*
 * Covers the three forms of shared bytes and the life of their count. The forms are read through
 * base-class references, to show which share the caller's memory and which own a copy. A subclass
 * that counts its destructions then shows that the last reference, and no earlier one, deletes the
 * object.
 */
#include "base/memory/ref_counted_memory.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

std::string Text(std::span<const uint8_t> span) {
  return std::string(reinterpret_cast<const char*>(span.data()), span.size());
}

TEST(RefCountedMemoryTest, Forms) {
  static const char kStatic[] = "static bytes";
  // Length 6 cuts "static bytes" to "static", and the span points at the array itself.
  RefCountedMemoryRef<> fixed =
      MakeTaskRunnerRef<RefCountedStaticMemory>(kStatic, 6);
  EXPECT_EQ(fixed->AsSpan().data(), reinterpret_cast<const uint8_t*>(kStatic));
  EXPECT_EQ(Text(fixed->AsSpan()), "static");

  RefCountedMemoryRef<> moved = MakeTaskRunnerRef<RefCountedBytes>(
      std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(moved->AsSpan().size(), 3u);
  EXPECT_EQ(moved->AsSpan()[2], 3);

  uint8_t source[] = {9, 8, 7};
  RefCountedMemoryRef<> copied =
      MakeTaskRunnerRef<RefCountedBytes>(source, sizeof(source));
  source[0] = 0;  // A copy: unaffected.
  EXPECT_EQ(copied->AsSpan()[0], 9);
  EXPECT_NE(copied->AsSpan().data(), source);

  const std::string long_text(100, 'x');
  RefCountedMemoryRef<> text = MakeTaskRunnerRef<RefCountedString>(long_text);
  EXPECT_EQ(Text(text->AsSpan()), long_text);
  RefCountedMemoryRef<> short_text = MakeTaskRunnerRef<RefCountedString>("ab");
  EXPECT_EQ(Text(short_text->AsSpan()), "ab");
}

TEST(RefCountedMemoryTest, EmptyFormsHaveNoPointer) {
  for (const RefCountedMemoryRef<>& empty :
       {RefCountedMemoryRef<>(MakeTaskRunnerRef<RefCountedBytes>(
            std::vector<uint8_t>())),
        RefCountedMemoryRef<>(
            MakeTaskRunnerRef<RefCountedBytes>(nullptr, size_t{0})),
        RefCountedMemoryRef<>(MakeTaskRunnerRef<RefCountedString>(""))}) {
    EXPECT_EQ(empty->AsSpan().data(), nullptr);
    EXPECT_EQ(empty->AsSpan().size(), 0u);
  }
}

// Counts destructions of its subclass.
int g_destroyed = 0;
class Tracked : public RefCountedStaticMemory {
 public:
  // A private destructor is enough, because ReleaseReference deletes through the virtual
  // destructor of the base.
  Tracked() : RefCountedStaticMemory("", 0) {}

 private:
  ~Tracked() override { ++g_destroyed; }
};

TEST(RefCountedMemoryTest, LastReferenceFromAnyThreadDestroys) {
  g_destroyed = 0;
  RefCountedMemoryRef<Tracked> first = MakeTaskRunnerRef<Tracked>();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread owns a copy for its whole run, so the 1000 extra references it takes and drops
    // cannot bring the count to zero.
    threads.emplace_back([copy = first]() mutable {
      for (int j = 0; j < 1000; ++j) {
        RefCountedMemoryRef<Tracked> more = copy;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The threads' copies are gone after the joins, which leaves `first` as the last reference.
  EXPECT_EQ(g_destroyed, 0);
  first.Reset();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(RefCountedMemoryDeathTest, HugeCopyIsFatal) {
  const uint8_t byte = 0;
  // ~size_t{0} has its top bit set, so the check stops the copy before it reads past the single
  // byte.
  EXPECT_DEATH(MakeTaskRunnerRef<RefCountedBytes>(&byte, ~size_t{0}), "byte count");
}

}  // namespace
}  // namespace base

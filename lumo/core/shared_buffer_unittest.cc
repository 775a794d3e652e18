/*
 * Exercises shared buffers both through the call table that GetSystemThunks returns, using plain
 * handles and raw option records, and directly on the C++ classes beneath it. The fixture tests
 * need a running node, which is started once; the remaining tests work on regions, mappings and
 * serialised forms without it. Sharing is proved by writing through one mapping and reading
 * through another, permissions by the process's own map table, and descriptor ownership by asking
 * the kernel whether a number is still open. The refusal tests spoil an otherwise usable input and
 * check that nothing is accepted from it.
 */
#include "lumo/core/shared_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/memory/shared_memory_mapper.h"
#include "gtest/gtest.h"
#include "lumo/core/core_state.h"
#include "lumo/core/system_thunks.h"
#include "lumo/core/wrapped_handle.h"

namespace lumo::core {
namespace {

// Four, four and eight bytes with no padding, so the default struct_size of 16 is the true size.
// In these tests type 1 carries a descriptor in `value` and type 0 is an empty record.
struct HandleRecord {
  uint32_t struct_size = 16;
  uint32_t type = 0;
  uint64_t value = 0;
};

// The two halves count as one value: a token is refused as zero only when both are zero.
struct Token {
  uint64_t high = 0;
  uint64_t low = 0;
};

// The permissions /proc/self/maps shows for the mapping at `address`.
std::string PermissionsAt(const void* address) {
  FILE* maps = fopen("/proc/self/maps", "r");
  EXPECT_NE(nullptr, maps);
  char line[512];
  std::string perms;
  const auto want = reinterpret_cast<uintptr_t>(address);
  // Stops at the first range that holds the address. When none does, `perms` stays empty, which
  // the tests read as "not mapped".
  while (fgets(line, sizeof(line), maps)) {
    unsigned long start, end;
    // Room for the four permission characters, such as "rw-s", and the terminator.
    char p[5] = {};
    // The end of a range is exclusive: a page at 0x1000 is listed as 1000-2000, and 0x2000 already
    // belongs to its neighbour.
    if (sscanf(line, "%lx-%lx %4s", &start, &end, p) == 3 && start <= want &&
        want < end) {
      perms = p;
      break;
    }
  }
  fclose(maps);
  return perms;
}

// Asks about the number, not the file: once a later open reuses the number, it counts as open
// again. Check straight after the close that is being tested.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class SharedBufferTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The check lets it share a node that something
  // else in the same process already started.
  static void SetUpTestSuite() {
    if (!GetNode()) {
      ASSERT_TRUE(InitializeNode(NodeOptions()));
    }
  }
  // Uses EXPECT because gtest's fatal checks cannot be used in a function that returns a value. A
  // failure is recorded and the test goes on with whatever is in `buffer`, 0 if nothing was
  // written.
  LumoHandle Create(uint64_t size) {
    LumoHandle buffer = 0;
    EXPECT_EQ(t_.CreateSharedBuffer(size, nullptr, &buffer), LUMO_RESULT_OK);
    return buffer;
  }
  // The caller owns the mapping and must give this address to UnmapBuffer; closing the buffer's
  // handle does not do it.
  void* Map(LumoHandle buffer, uint64_t offset, uint64_t size) {
    void* address = nullptr;
    EXPECT_EQ(t_.MapBuffer(buffer, offset, size, nullptr, &address),
              LUMO_RESULT_OK);
    return address;
  }
  LumoResult Duplicate(LumoHandle buffer, bool read_only, LumoHandle* out) {
    // The first word is the record's size in bytes, the second a flag word whose lowest bit asks
    // for a read-only duplicate.
    const uint32_t options[2] = {8, read_only ? 1u : 0u};
    return t_.DuplicateBufferHandle(buffer, options, out);
  }

  const SystemThunks& t_ = GetSystemThunks();
};

// The calls run while the table is being filled, from top to bottom, and the loop afterwards only
// compares results. In the row that maps past the end, 4000 + 200 = 4200 exceeds the 4096 bytes of
// the buffer.
TEST_F(SharedBufferTest, ArgumentAndResourceErrors) {
  LumoHandle buffer = Create(4096);
  LumoHandle a = 0, b = 0, out = 0;
  ASSERT_EQ(t_.CreateMessagePipe(nullptr, &a, &b), LUMO_RESULT_OK);
  // The array has room for both words, but the record declares only 4 bytes; the declared size is
  // what gets it refused.
  const uint32_t short_options[2] = {4, 0};
  // Declares 8 bytes, just the size word itself, which leaves no room for the buffer size that
  // belongs in the second word.
  uint64_t small_info[2] = {8, 0};
  void* address = nullptr;
  // Gives a real address in this process at which no registered mapping starts.
  int never_mapped = 0;
  struct Case {
    const char* name;
    LumoResult got, want;
  } cases[] = {
      {"create 0 bytes", t_.CreateSharedBuffer(0, nullptr, &out),
       LUMO_RESULT_RESOURCE_EXHAUSTED},
      {"create without output", t_.CreateSharedBuffer(16, nullptr, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"duplicate a pipe", t_.DuplicateBufferHandle(a, nullptr, &out),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"duplicate with short options",
       t_.DuplicateBufferHandle(buffer, short_options, &out),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"duplicate without output",
       t_.DuplicateBufferHandle(buffer, nullptr, nullptr),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"map a pipe", t_.MapBuffer(a, 0, 16, nullptr, &address),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"map past the end", t_.MapBuffer(buffer, 4000, 200, nullptr, &address),
       LUMO_RESULT_RESOURCE_EXHAUSTED},
      {"unmap an address never mapped", t_.UnmapBuffer(&never_mapped),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"info record of 8 bytes", t_.GetBufferInfo(buffer, nullptr, small_info),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"info of a pipe", t_.GetBufferInfo(a, nullptr, small_info),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"trigger on a buffer",
       [&] {
         // The trap lives only inside this row: the result is kept in `r` first so that the trap
         // can be closed before returning.
         LumoHandle trap = 0;
         t_.CreateTrap([](const LumoTrapEvent*) {}, nullptr, &trap);
         LumoResult r = t_.AddTrigger(trap, buffer, 1, 1, 1, nullptr);
         t_.Close(trap);
         return r;
       }(),
       LUMO_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // A record declared at its full 16 bytes is accepted, and the buffer's size comes back in the
  // second word.
  uint64_t info[2] = {16, 0};
  EXPECT_EQ(t_.GetBufferInfo(buffer, nullptr, info), LUMO_RESULT_OK);
  EXPECT_EQ(info[1], 4096u);
  for (LumoHandle h : {buffer, a, b}) t_.Close(h);
}

// Covers the four orders of two duplicates. The first always succeeds, and the second succeeds
// only when it asks for the same mode.
TEST_F(SharedBufferTest, FirstDuplicateFixesTheMode) {
  struct Case {
    bool first_read_only;
    bool then_read_only;
    LumoResult then;
  } cases[] = {
      {true, true, LUMO_RESULT_OK},
      {true, false, LUMO_RESULT_FAILED_PRECONDITION},
      {false, false, LUMO_RESULT_OK},
      {false, true, LUMO_RESULT_FAILED_PRECONDITION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first_read_only << c.then_read_only);
    LumoHandle buffer = Create(4096);
    // Mapped while still writable, so the mapping stays writable.
    auto* writable = static_cast<char*>(Map(buffer, 0, 4096));
    // Both start at 0 so that the clean-up below can skip a duplicate that was refused.
    LumoHandle first = 0, second = 0;
    ASSERT_EQ(Duplicate(buffer, c.first_read_only, &first), LUMO_RESULT_OK);
    EXPECT_EQ(Duplicate(buffer, c.then_read_only, &second), c.then);
    // Writes reach the duplicate; after a read-only duplicate the buffer
    // and its duplicate both map without write permission.
    auto* seen = static_cast<char*>(Map(first, 0, 4096));
    // Mapped after the duplicates were made, so it shows what the original buffer allows now,
    // unlike `writable`, which was mapped before.
    auto* remapped = static_cast<char*>(Map(buffer, 0, 4096));
    // The write has to go through the early mapping: in the read-only cases a store through `seen`
    // or `remapped` would fault.
    std::strcpy(writable, "shared");
    EXPECT_STREQ(seen, "shared");
    // Compares only the read and write letters; the execute and sharing letters that follow are
    // cut off.
    const std::string want = c.first_read_only ? "r-" : "rw";
    EXPECT_EQ(PermissionsAt(seen).substr(0, 2), want);
    EXPECT_EQ(PermissionsAt(remapped).substr(0, 2), want);
    for (void* address : {writable, seen, remapped}) {
      EXPECT_EQ(t_.UnmapBuffer(address), LUMO_RESULT_OK);
    }
    for (LumoHandle h : {buffer, first, second}) {
      if (h) t_.Close(h);
    }
  }
}

TEST_F(SharedBufferTest, EachMappingLivesUntilItsOwnUnmap) {
  LumoHandle buffer = Create(8192);
  // Two overlapping mappings of one buffer, each with its own entry, since they start at different
  // addresses.
  auto* whole = static_cast<char*>(Map(buffer, 0, 8192));
  // An offset off the page boundary starts exactly there.
  auto* tail = static_cast<char*>(Map(buffer, 4100, 100));
  ASSERT_NE(whole, tail);
  // Closing the handle leaves both mappings.
  t_.Close(buffer);
  // Bytes 4100 to 4104 of the buffer are written through one mapping and must appear at the very
  // start of the other. With 4096-byte pages, the second mapping begins 4 bytes into the second
  // page.
  std::strcpy(whole + 4100, "tail");
  EXPECT_STREQ(tail, "tail");
  EXPECT_EQ(t_.UnmapBuffer(whole), LUMO_RESULT_OK);
  // An empty string means that no range covers the address, so the pages are really gone and not
  // merely dropped from the registry.
  EXPECT_EQ(PermissionsAt(whole), "");
  EXPECT_STREQ(tail, "tail");
  // The first unmap removed the entry, so the same address is now unknown and a repeated unmap is
  // an error.
  EXPECT_EQ(t_.UnmapBuffer(whole), LUMO_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(t_.UnmapBuffer(tail), LUMO_RESULT_OK);
}

// Maps over whatever is at one address, in one step: the kernel handing a
// caller's unmapped pages out again, without a moment in which another
// thread could take them.
class FixedAddressMapper : public base::SharedMemoryMapper {
 public:
  // The address must be page-aligned, as MAP_FIXED demands, and its pages must be free to lose:
  // whatever is mapped there is replaced without warning.
  explicit FixedAddressMapper(void* address) : address_(address) {}
  std::optional<std::span<uint8_t>> Map(int32_t descriptor,
                                        bool write_allowed, uint64_t offset,
                                        size_t size) override {
    // MAP_FIXED swaps the old pages for the new ones in a single call. Unmapping first and mapping
    // afterwards would leave a gap in which another thread's mapping could land there and then be
    // overwritten.
    void* mapped = mmap(address_, size,
                        PROT_READ | (write_allowed ? PROT_WRITE : 0),
                        MAP_SHARED | MAP_FIXED, descriptor,
                        static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return std::nullopt;
    return std::span<uint8_t>(static_cast<uint8_t*>(mapped), size);
  }
  void Unmap(std::span<uint8_t> mapping) override {
    munmap(mapping.data(), mapping.size());
  }

 private:
  void* address_;
};

// A caller that unmaps a mapped address behind the registry's back and maps
// again may get the same address: the new mapping takes the entry, stays
// mapped, and is the one the next unmap releases.
TEST(BufferRegistryTest, AnAddressMappedAgainReplacesItsStaleEntry) {
  // Two separate regions, so that a write through the shared address shows which of them lies
  // behind it.
  auto first = base::PlatformSharedMemoryRegion::CreateUnsafe(4096);
  auto second = base::PlatformSharedMemoryRegion::CreateUnsafe(4096);
  nexo::Ref<SharedBufferMapping> stale = SharedBufferMapping::MapWhole(first);
  ASSERT_TRUE(stale);
  // Read before the reference is moved into the registry, after which `stale` can no longer be
  // asked.
  uint8_t* const address = stale->address();
  BufferRegistry::Add(std::move(stale));

  FixedAddressMapper mapper(address);
  nexo::Ref<SharedBufferMapping> fresh =
      SharedBufferMapping::Map(second, 0, 4096, &mapper);
  ASSERT_TRUE(fresh);
  // The test depends on this: at any other address the registry would simply hold two entries, and
  // nothing would be replaced.
  ASSERT_EQ(fresh->address(), address);
  BufferRegistry::Add(std::move(fresh));

  // The stale entry went without taking the new pages with it.
  nexo::Ref<SharedBufferMapping> view = SharedBufferMapping::MapWhole(second);
  ASSERT_TRUE(view);
  // Would fault if dropping the stale entry had unmapped these pages, and would not show in `view`
  // if the address still led to the first region.
  std::strcpy(reinterpret_cast<char*>(address), "fresh");
  EXPECT_STREQ(reinterpret_cast<const char*>(view->address()), "fresh");
  // One entry under the address, and it is the new mapping's.
  EXPECT_TRUE(BufferRegistry::Release(address));
  EXPECT_FALSE(BufferRegistry::Release(address));
}

TEST_F(SharedBufferTest, RegionsUnwrapAndWrapBack) {
  LumoHandle buffer = Create(4096);
  auto* original = static_cast<char*>(Map(buffer, 0, 4096));
  std::strcpy(original, "region");
  HandleRecord records[2];
  // Says how many records there is room for on the way in and how many are needed on the way out.
  // The refused call sets it to 2, which the next call then uses as it stands.
  uint32_t count = 1;
  uint64_t size = 0;
  Token token;
  // Starts at a value other than the expected 1, so the later check shows that the call really
  // wrote it.
  uint32_t mode = 9;
  // A writable region needs room for two descriptors.
  EXPECT_EQ(t_.UnwrapPlatformSharedMemoryRegion(buffer, nullptr, records,
                                                &count, &size, &token, &mode),
            LUMO_RESULT_RESOURCE_EXHAUSTED);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(t_.UnwrapPlatformSharedMemoryRegion(buffer, nullptr, records,
                                                &count, &size, &token, &mode),
            LUMO_RESULT_OK);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(mode, 1u);
  EXPECT_TRUE(token.high || token.low);
  ASSERT_EQ(records[0].type, 1u);
  ASSERT_EQ(records[1].type, 1u);
  const int fd = static_cast<int>(records[0].value);
  const int readonly_fd = static_cast<int>(records[1].value);
  // The order matters: the read-write descriptor comes first and the read-only one second, and the
  // records go back in the same order when wrapped.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_EQ(fcntl(readonly_fd, F_GETFL) & O_ACCMODE, O_RDONLY);

  // Wrapping refuses what cannot be a region and keeps the descriptors. A
  // value that would be the read-only descriptor once cut to 32 bits names
  // none: the read-write one, checked first, must not be taken either.
  const Token zero;
  // With a read-only descriptor of 7, say, the value is 4294967303, whose low 32 bits are 7 again.
  // A check made after narrowing would let it through.
  const HandleRecord beyond_an_int[2] = {
      records[0],
      {16, 1, (uint64_t{1} << 32) + static_cast<uint64_t>(readonly_fd)}};
  LumoHandle out = 0;
  struct Case {
    const char* name;
    const void* handles;
    uint32_t count;
    uint64_t bytes;
    const Token* token;
    uint32_t mode;
  } refused[] = {
      {"no handles", nullptr, 2, 4096, &token, 1},
      {"no bytes", records, 2, 0, &token, 1},
      {"no token", records, 2, 4096, nullptr, 1},
      {"zero token", records, 2, 4096, &zero, 1},
      {"three handles", records, 3, 4096, &token, 1},
      {"mode 3", records, 2, 4096, &token, 3},
      {"writable with one handle", records, 1, 4096, &token, 1},
      {"a read-only value beyond an int", beyond_an_int, 2, 4096, &token, 1},
  };
  // Both descriptors must survive each refusal, since the rows share them and the successful wrap
  // at the end needs them still open.
  for (const Case& c : refused) {
    EXPECT_EQ(t_.WrapPlatformSharedMemoryRegion(c.handles, c.count, c.bytes,
                                                c.token, c.mode, nullptr, &out),
              LUMO_RESULT_INVALID_ARGUMENT)
        << c.name;
    EXPECT_TRUE(IsOpen(fd) && IsOpen(readonly_fd)) << c.name;
  }
  // Nor is a size beyond the descriptors' file taken: its mapping would
  // fault past the file's end.
  const HandleRecord copies[2] = {
      {16, 1, static_cast<uint64_t>(fcntl(fd, F_DUPFD_CLOEXEC, 0))},
      {16, 1, static_cast<uint64_t>(fcntl(readonly_fd, F_DUPFD_CLOEXEC, 0))}};
  EXPECT_EQ(t_.WrapPlatformSharedMemoryRegion(copies, 2, 8192, &token, 1,
                                              nullptr, &out),
            LUMO_RESULT_INVALID_ARGUMENT);
  ASSERT_EQ(t_.WrapPlatformSharedMemoryRegion(records, 2, 4096, &token, 1,
                                              nullptr, &out),
            LUMO_RESULT_OK);
  // The text written before unwrapping shows that the wrapped buffer is the same memory and not a
  // new region of equal size.
  auto* again = static_cast<char*>(Map(out, 0, 4096));
  EXPECT_STREQ(again, "region");
  t_.Close(out);
  // The rebuilt buffer owned the descriptors and closed them.
  EXPECT_FALSE(IsOpen(fd));
  EXPECT_FALSE(IsOpen(readonly_fd));
  // Both mappings are still registered although the descriptors are closed: a mapping needs
  // neither its handle nor its descriptor to stay alive.
  EXPECT_EQ(t_.UnmapBuffer(again), LUMO_RESULT_OK);
  EXPECT_EQ(t_.UnmapBuffer(original), LUMO_RESULT_OK);
}

TEST_F(SharedBufferTest, DescriptorsWrapAndUnwrap) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Only the read end is wrapped, so the write end is closed at once to avoid leaking it.
  close(fds[1]);
  HandleRecord record{16, 1, static_cast<uint64_t>(fds[0])};
  LumoHandle wrapped = 0, buffer = Create(64);
  ASSERT_EQ(t_.WrapPlatformHandle(&record, nullptr, &wrapped), LUMO_RESULT_OK);
  // The struct itself has 16 bytes, but it declares 8, and the declared size decides.
  HandleRecord small{8, 0, 0}, out;
  // Cut to 32 bits this value would be the pipe's descriptor.
  HandleRecord beyond_an_int{16, 1, (uint64_t{1} << 32) + fds[0]};
  LumoHandle refused = 0;
  // `wrapped` is still needed by later rows and by the unwrap after the loop, so the refused wraps
  // that are given it as output must leave its value alone.
  struct Case {
    const char* name;
    LumoResult got, want;
  } cases[] = {
      {"wrap without record", t_.WrapPlatformHandle(nullptr, nullptr, &wrapped),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"wrap a short record", t_.WrapPlatformHandle(&small, nullptr, &wrapped),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"wrap a value beyond an int",
       t_.WrapPlatformHandle(&beyond_an_int, nullptr, &refused),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"unwrap handle 0", t_.UnwrapPlatformHandle(0, nullptr, &out),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"unwrap into a short record",
       t_.UnwrapPlatformHandle(wrapped, nullptr, &small),
       LUMO_RESULT_INVALID_ARGUMENT},
      {"unwrap a buffer", t_.UnwrapPlatformHandle(buffer, nullptr, &out),
       LUMO_RESULT_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  ASSERT_EQ(t_.UnwrapPlatformHandle(wrapped, nullptr, &out), LUMO_RESULT_OK);
  EXPECT_EQ(out.struct_size, 16u);
  EXPECT_EQ(out.type, 1u);
  // Unwrapping hands back the very same descriptor number, not a duplicate, and leaves it open for
  // the caller to own.
  EXPECT_EQ(out.value, static_cast<uint64_t>(fds[0]));
  EXPECT_TRUE(IsOpen(fds[0]));

  // Closing a wrapped descriptor's handle closes the descriptor; an empty
  // record comes back empty.
  ASSERT_EQ(t_.WrapPlatformHandle(&out, nullptr, &wrapped), LUMO_RESULT_OK);
  t_.Close(wrapped);
  EXPECT_FALSE(IsOpen(fds[0]));
  // So does a descriptor record holding -1, how a writer says "none".
  for (HandleRecord empty : {HandleRecord{16, 0, 0},
                             HandleRecord{16, 1, ~uint64_t{0}}}) {
    // The second record has all 64 bits set, which is -1 at full width. It is therefore accepted
    // as empty, whereas 2^32 plus a descriptor is refused above.
    ASSERT_EQ(t_.WrapPlatformHandle(&empty, nullptr, &wrapped), LUMO_RESULT_OK);
    ASSERT_EQ(t_.UnwrapPlatformHandle(wrapped, nullptr, &out), LUMO_RESULT_OK);
    EXPECT_EQ(out.type, 0u);
  }
  t_.Close(buffer);
}

// A writable buffer holding "form", serialised.
struct Serialized {
  // The mapping goes when the constructor ends, but the text stays in the memory behind the
  // descriptors. The member initialisers below have already run by then, so `bytes` has its 32
  // bytes when Serialize writes to them.
  Serialized() {
    auto buffer = nexo::MakeRefCounted<SharedBuffer>(
        base::PlatformSharedMemoryRegion::CreateWritable(4096));
    nexo::Ref<SharedBufferMapping> mapping =
        SharedBufferMapping::MapWhole(buffer->region());
    std::strcpy(reinterpret_cast<char*>(mapping->address()), "form");
    EXPECT_EQ(buffer->serialized_num_handles(), 2u);
    EXPECT_TRUE(buffer->Serialize(bytes, handles));
    // Serialising moves the region out, so the descriptors have one owner at a time: first the
    // buffer, then `handles`.
    EXPECT_FALSE(buffer->region().IsValid());
  }
  template <typename T>
  void Set(size_t offset, T value) {
    // Copies in the machine's own byte order and needs no alignment. The caller must keep offset +
    // sizeof(T) within the vector, as nothing checks it.
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
  }
  std::vector<uint8_t> bytes = std::vector<uint8_t>(32);
  std::vector<base::ScopedFile> handles;
};

// The cases overwrite fields by offset: header size at 0, region size at 4, mode at 8 and the
// token's halves at 16 and 24. The size must not exceed the file even by one byte, so 4097 is
// refused for a file of 4096.
TEST(SharedBufferFormTest, BuffersTravelAndMalformedFormsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Serialized&)> spoil;
    bool accepted;
  } cases[] = {
      {"as written", nullptr, true},
      {"header size 24", [](Serialized& s) { s.Set<uint32_t>(0, 24); }, false},
      {"header size 36", [](Serialized& s) { s.Set<uint32_t>(0, 36); }, false},
      {"header past the bytes", [](Serialized& s) { s.Set<uint32_t>(0, 40); },
       false},
      {"mode 3", [](Serialized& s) { s.Set<uint32_t>(8, 3); }, false},
      {"zero token",
       [](Serialized& s) {
         // Both halves have to be cleared, since a token with one non-zero half is not a zero
         // token.
         s.Set<uint64_t>(16, 0);
         s.Set<uint64_t>(24, 0);
       },
       false},
      {"31 bytes", [](Serialized& s) { s.bytes.resize(31); }, false},
      {"no handles", [](Serialized& s) { s.handles.clear(); }, false},
      {"writable with one handle", [](Serialized& s) { s.handles.pop_back(); },
       false},
      {"size 0", [](Serialized& s) { s.Set<uint32_t>(4, 0); }, false},
      // A mapping past the end of its file would stop the process on the
      // first touch there.
      {"size beyond the file", [](Serialized& s) { s.Set<uint32_t>(4, 8192); },
       false},
      {"size one byte beyond the file",
       [](Serialized& s) { s.Set<uint32_t>(4, 4097); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, because spoiling changes the form and Deserialize takes
    // descriptors out of it.
    Serialized form;
    if (c.spoil) c.spoil(form);
    nexo::Ref<SharedBuffer> buffer =
        SharedBuffer::Deserialize(form.bytes, form.handles);
    ASSERT_EQ(bool(buffer), c.accepted);
    if (!buffer) continue;
    EXPECT_EQ(buffer->region().GetSize(), 4096u);
    nexo::Ref<SharedBufferMapping> mapping =
        SharedBufferMapping::MapWhole(buffer->region());
    // Finding the text shows that the rebuilt region leads to the original memory, not just to a
    // region of the right size.
    EXPECT_STREQ(reinterpret_cast<char*>(mapping->address()), "form");
  }
}

TEST(SharedBufferFormTest, WrappedDescriptorsTravelAlone) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[1]);
  auto wrapped =
      nexo::MakeRefCounted<WrappedPlatformHandle>(base::ScopedFile(fds[0]));
  std::vector<uint8_t> bytes(8);
  std::vector<base::ScopedFile> handles;
  ASSERT_TRUE(wrapped->Serialize(bytes, handles));
  // The first call moved the descriptor out, so a second has none to give and must report failure.
  EXPECT_FALSE(wrapped->Serialize(bytes, handles)) << "nothing left to send";
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].Get(), fds[0]);

  // Takes both vectors by value, so descriptors that Deserialize leaves behind are closed when the
  // call ends. That is why the cases pass duplicates and keep the original in `handles`.
  auto refused = [&](std::vector<uint8_t> form,
                     std::vector<base::ScopedFile> with) {
    return !WrappedPlatformHandle::Deserialize(form, with);
  };
  // Read as little-endian 32-bit words, this is header size 8 and type 1, while the next form is
  // header size 4 and type 0. Each comes with one good descriptor, so only the bytes can cause the
  // refusal.
  const std::vector<uint8_t> type1 = {8, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<uint8_t> header4 = {4, 0, 0, 0, 0, 0, 0, 0};
  std::vector<base::ScopedFile> two;
  two.emplace_back(dup(fds[0]));
  two.emplace_back(dup(fds[0]));
  // One entry that holds no descriptor: the count is right, but the content is not.
  std::vector<base::ScopedFile> invalid(1);
  std::vector<base::ScopedFile> one;
  one.emplace_back(dup(fds[0]));
  EXPECT_TRUE(refused(type1, std::move(one)));
  // A moved-from vector has no guaranteed content, so it is emptied before being filled again.
  one.clear();
  one.emplace_back(dup(fds[0]));
  EXPECT_TRUE(refused(header4, std::move(one)));
  EXPECT_TRUE(refused(bytes, std::move(two)));
  EXPECT_TRUE(refused(bytes, std::move(invalid)));
  EXPECT_TRUE(refused({8, 0, 0, 0}, {}));

  nexo::Ref<WrappedPlatformHandle> back =
      WrappedPlatformHandle::Deserialize(bytes, handles);
  ASSERT_TRUE(back);
  base::ScopedFile fd = back->TakeFd();
  // The descriptor kept its number through the whole trip: it was moved from owner to owner and
  // never duplicated.
  EXPECT_EQ(fd.Get(), fds[0]);
}

}  // namespace
}  // namespace lumo::core

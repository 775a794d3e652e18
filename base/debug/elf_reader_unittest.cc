/*
 * Tests the in-memory ELF reader on hand-built images and on the running program. AppendNote and
 * Bytes produce note data, which FakeImage wraps into an image with its headers, so that each case
 * controls exactly which notes the search meets. The last test needs no fake: it compares the
 * program's own identifier with the output of readelf.
 */
#include "base/debug/elf_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

// Only its address matters: that is where the program's own ELF header is mapped.
extern "C" const ElfW(Ehdr) __ehdr_start;  // Provided by the linker.

namespace base {
namespace {

// A minimal image in memory: ELF header, a loadable segment covering the
// whole image, and a note segment with the given notes.
class FakeImage {
 public:
  explicit FakeImage(const std::vector<uint8_t>& notes) {
    constexpr size_t kHeaders = sizeof(ElfW(Ehdr)) + 2 * sizeof(ElfW(Phdr));
    bytes_.resize(kHeaders + notes.size());
    ElfW(Ehdr) header = {};
    memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_phoff = sizeof(ElfW(Ehdr));
    header.e_phnum = 2;
    ElfW(Phdr) segments[2] = {};
    segments[0].p_type = PT_LOAD;
    segments[0].p_offset = 0;
    segments[0].p_vaddr = 0x1000;  // Bias = image - 0x1000.
    segments[0].p_memsz = bytes_.size();
    segments[1].p_type = PT_NOTE;
    // The notes follow the headers directly. Taking off the bias turns this address back into the
    // image plus kHeaders.
    segments[1].p_vaddr = 0x1000 + kHeaders;
    segments[1].p_memsz = notes.size();
    memcpy(bytes_.data(), &header, sizeof(header));
    memcpy(bytes_.data() + sizeof(header), segments, sizeof(segments));
    memcpy(bytes_.data() + kHeaders, notes.data(), notes.size());
  }
  // Points into bytes_, so it is valid only while the FakeImage lives.
  const void* address() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

// `name_size` includes the NUL, so "GNU" is passed with 4. The header records the unpadded sizes,
// while name and descriptor are each padded to a multiple of 4: a descriptor of 33 bytes takes up
// 36.
void AppendNote(std::vector<uint8_t>& out, uint32_t type, const char* name,
                uint32_t name_size, const std::vector<uint8_t>& descriptor) {
  auto append32 = [&](uint32_t v) {
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&v),
               reinterpret_cast<uint8_t*>(&v) + 4);
  };
  append32(name_size);
  append32(static_cast<uint32_t>(descriptor.size()));
  append32(type);
  out.insert(out.end(), name, name + name_size);
  out.resize((out.size() + 3) & ~size_t{3});
  out.insert(out.end(), descriptor.begin(), descriptor.end());
  out.resize((out.size() + 3) & ~size_t{3});
}

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  // Distinct values reveal a wrong order, and starting at 0xA0 puts letters into the digits, so
  // that upper and lower case differ.
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(0xA0 + i);
  return bytes;
}

TEST(ElfReaderTest, BuildIdOfAFakeImage) {
  std::vector<uint8_t> notes;
  // The two decoys come first, so the search finds the third note only if it steps over 12 + 4 + 8
  // = 24 bytes for each.
  AppendNote(notes, 1, "GNU", 4, Bytes(8));        // Wrong type.
  AppendNote(notes, 3, "XYZ", 4, Bytes(8));        // Wrong name.
  AppendNote(notes, 3, "GNU", 4, Bytes(20));
  FakeImage image(notes);
  char text[kBuildIdTextBufferSize];
  ASSERT_EQ(BuildIdText(image.address(), false, text), 40u);
  EXPECT_STREQ(text, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
  ASSERT_EQ(BuildIdText(image.address(), true, text), 40u);
  EXPECT_STREQ(text, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3");
  EXPECT_EQ(ElfLoadBias(image.address()),
            reinterpret_cast<uintptr_t>(image.address()) - 0x1000);
  EXPECT_EQ(ElfProgramHeaders(image.address()).size(), 2u);
}

TEST(ElfReaderTest, NoUsableNoteLeavesTheBufferAlone) {
  std::vector<uint8_t> oversized;
  // One byte more than the longest identifier accepted.
  AppendNote(oversized, 3, "GNU", 4, Bytes(33));
  std::vector<uint8_t> truncated;
  AppendNote(truncated, 3, "GNU", 4, Bytes(20));
  // The header still claims 20 bytes of descriptor, so the note needs 12 + 4 + 20 = 36 bytes where
  // 32 are left.
  truncated.resize(truncated.size() - 4);
  const uint8_t not_elf[64] = {'N', 'O', 'P', 'E'};
  FakeImage oversized_image(oversized);
  FakeImage truncated_image(truncated);
  for (const void* image : {oversized_image.address(),
                            truncated_image.address(),
                            static_cast<const void*>(not_elf)}) {
    char text[kBuildIdTextBufferSize];
    // 'z' is no hex digit, so a written first digit would show.
    memset(text, 'z', sizeof(text));
    EXPECT_EQ(BuildIdText(image, false, text), 0u);
    EXPECT_EQ(text[0], 'z');
  }
  EXPECT_TRUE(ElfProgramHeaders(not_elf).empty());
  EXPECT_EQ(ElfLoadBias(not_elf), reinterpret_cast<uintptr_t>(not_elf));
}

// The test program's own identifier, as the binutils reader prints it.
TEST(ElfReaderTest, OwnBuildIdMatchesReadelf) {
  if (system("command -v readelf > /dev/null") != 0)
    GTEST_SKIP() << "readelf is not available";
  // Uses the process number because /proc/self would mean the readelf process itself.
  const std::string command = "readelf -n /proc/" + std::to_string(getpid()) +
                              "/exe | sed -n 's/.*Build ID: //p'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[256] = {};
  // Kept in a variable so that the pipe is closed before a failed assertion can leave the test.
  const bool got = fgets(line, sizeof(line), pipe) != nullptr;
  pclose(pipe);
  ASSERT_TRUE(got) << "the test program has no build id";
  std::string expected(line);
  // Cuts trailing blanks and the line feed. If there is nothing else, npos + 1 is 0 and the whole
  // string goes.
  expected.erase(expected.find_last_not_of(" \n") + 1);

  char text[kBuildIdTextBufferSize];
  ASSERT_EQ(BuildIdText(&__ehdr_start, false, text), expected.size());
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace base

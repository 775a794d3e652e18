// Test helpers for the stores' damaged-file tests: a closed store's
// directory kept as an image and written back before each round, seeded
// damage of one word or of a file's length, and a file beside the store
// that no store write may reach. Tests only.

#ifndef NET_DISK_CACHE_DAMAGED_FILES_TEST_UTIL_H_
#define NET_DISK_CACHE_DAMAGED_FILES_TEST_UTIL_H_

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/files/file_enumerator.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "gtest/gtest.h"

namespace disk_cache::test {

// Every file under a directory, by its path relative to the directory.
using DirectoryImage = std::map<std::string, std::string>;

inline DirectoryImage ReadDirectoryImage(const base::FilePath& dir) {
  DirectoryImage image;
  const std::string prefix = dir.value() + "/";
  base::FileEnumerator names(dir, true, base::FileEnumerator::ENUM_FILES);
  for (base::FilePath file = names.Next(); !file.empty(); file = names.Next()) {
    if (names.GetInfo().IsDirectory()) continue;
    const std::string name = file.value().substr(prefix.size());
    EXPECT_TRUE(base::ReadFileToString(file, &image[name])) << name;
  }
  return image;
}

inline void WriteDirectoryImage(const base::FilePath& dir,
                                const DirectoryImage& image) {
  ASSERT_TRUE(base::DeleteRecursively(dir));
  ASSERT_TRUE(base::CreateDirectory(dir));
  for (const auto& [name, bytes] : image) {
    const base::FilePath file = dir.Append(name);
    ASSERT_TRUE(base::CreateDirectory(file.DirName())) << name;
    ASSERT_TRUE(base::WriteFile(file, bytes)) << name;
  }
}

inline uint32_t LoadWord(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    v |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  }
  return v;
}

inline void StoreWord(std::string* bytes, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4 && at + i < bytes->size(); ++i) {
    (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
  }
}

// A new value for a stored word `old`: a flipped bit, 0, all ones, a
// random word, a small step up or a small count.
inline uint32_t DamagedWord(uint32_t old, std::mt19937& random) {
  switch (random() % 6) {
    case 0: return old ^ (1u << (random() % 32));
    case 1: return 0;
    case 2: return 0xFFFFFFFF;
    case 3: return static_cast<uint32_t>(random());
    case 4: return old + 1 + random() % 64;
    default: return random() % 4096;
  }
}

// A file beside the store: its bytes must survive every round.
class Bystander {
 public:
  explicit Bystander(const base::FilePath& path)
      : path_(path), bytes_(64 * 1024, 'B') {
    EXPECT_TRUE(base::WriteFile(path_, bytes_));
  }
  void ExpectUntouched() const {
    std::string now;
    EXPECT_TRUE(base::ReadFileToString(path_, &now));
    EXPECT_TRUE(now == bytes_) << "a file beside the store changed";
  }

 private:
  base::FilePath path_;
  std::string bytes_;
};

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_DAMAGED_FILES_TEST_UTIL_H_

/*
 * Tests the storage probes in two ways. The StorageProbeTest cases build a fake sysfs tree in a
 * temporary directory and pass that directory as the root, so the attributes are chosen by the
 * test while the device number comes from a real file. The remaining tests use real files: one on
 * /dev/shm for the tmpfs branch, and others in a temporary directory for prefetching, reserving
 * and touching blocks. Tests are skipped where the machine lacks the file system or tool they
 * need.
 */
#include "base/files/storage_util.h"

#include <linux/magic.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/files/temp_file_util.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A fake /sys/dev/block for the device of a probed file that is not on
// tmpfs (the test binary itself).
class StorageProbeTest : public ::testing::Test {
 protected:
  // When an ASSERT fails or the test is skipped here, the test body does not run, so the bodies
  // can rely on all four members being set.
  void SetUp() override {
    ASSERT_TRUE(ReadSymbolicLink(FilePath("/proc/self/exe"), &probed_));
    struct statfs fs;
    ASSERT_EQ(statfs(probed_.value().c_str(), &fs), 0);
    // On tmpfs the probe answers from statfs alone and would not look at the fake tree.
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the binary is on tmpfs";
    struct stat info;
    ASSERT_EQ(stat(probed_.value().c_str(), &info), 0);
    // This has to match the "major:minor" name the probe builds from the same st_dev; for major 8
    // and minor 1 it is "8:1".
    device_name_ = std::to_string(major(info.st_dev)) + ":" +
                   std::to_string(minor(info.st_dev));
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    block_ = temp_.GetPath().Append("sys/dev/block");
    ASSERT_TRUE(CreateDirectory(block_));
  }
  // A failed ASSERT ends only this helper; the calling test is marked as failed but goes on.
  void Write(const FilePath& path, std::string_view contents) {
    ASSERT_TRUE(CreateDirectory(path.DirName()));
    ASSERT_TRUE(WriteFile(path, contents)) << path;
  }
  std::optional<StorageDeviceInfo> Probe() {
    return internal::ProbeStorageDeviceUnder(probed_, temp_.GetPath().value());
  }

  FilePath probed_;
  std::string device_name_;
  ScopedTempDir temp_;
  FilePath block_;
};

TEST_F(StorageProbeTest, WholeDiskAttributes) {
  const FilePath device = block_.Append(device_name_);
  Write(device.Append("queue/rotational"), "1\n");
  Write(device.Append("removable"), "0\n");
  Write(device.Append("size"), "976773168\n");
  const std::optional<StorageDeviceInfo> info = Probe();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->has_seek_penalty, true);
  EXPECT_EQ(info->is_removable, false);
  // The attribute is passed on as a number of sectors, not converted to bytes.
  EXPECT_EQ(info->size, 976773168);
}

TEST_F(StorageProbeTest, MalformedAttributesStayUnset) {
  const FilePath device = block_.Append(device_name_);
  // A flag must be exactly "0" or "1" once trailing newlines are gone. "2" is neither, "10" is not
  // cut down to "1", and "-5" is no unsigned number, so all three stay unset instead of turning
  // into false or 0.
  Write(device.Append("queue/rotational"), "2\n");
  Write(device.Append("removable"), "10");
  Write(device.Append("size"), "-5\n");
  const std::optional<StorageDeviceInfo> info = Probe();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_seek_penalty.has_value());
  EXPECT_FALSE(info->is_removable.has_value());
  EXPECT_FALSE(info->size.has_value());
}

TEST_F(StorageProbeTest, PartitionsTakeTheFlagsOfTheirDisk) {
  // block/M:m is a link to the partition, whose parent is the disk.
  const FilePath disk = temp_.GetPath().Append("sys/devices/sda");
  // There is no "queue" or "removable" below sda1, so both direct reads fail and the probe
  // resolves the link and reads from its parent, sda. The size is still read through the link,
  // which gives the partition's 2048.
  Write(disk.Append("queue/rotational"), "0\n");
  Write(disk.Append("removable"), "1\n");
  Write(disk.Append("sda1/size"), "2048\n");
  // The target is relative to sys/dev/block, so "../.." leads to the fake "sys" directory.
  ASSERT_TRUE(CreateSymbolicLink(FilePath("../../devices/sda/sda1"),
                                 block_.Append(device_name_)));
  const std::optional<StorageDeviceInfo> info = Probe();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->has_seek_penalty, false);
  EXPECT_EQ(info->is_removable, true);
  EXPECT_EQ(info->size, 2048);
}

TEST_F(StorageProbeTest, MissingFileOrAttributes) {
  EXPECT_FALSE(internal::ProbeStorageDeviceUnder(
      temp_.GetPath().Append("missing"), temp_.GetPath().value()));
  // The file opens but the tree has no entry for its device: that gives a result with three empty
  // fields, not an empty result.
  const std::optional<StorageDeviceInfo> info = Probe();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_seek_penalty || info->is_removable || info->size);
}

// A device with no entry of its own has no disk to read: files that happen
// to sit in the working directory under the attributes' names are not read.
TEST_F(StorageProbeTest, ADeviceWithoutAnEntryReadsNoStrayFiles) {
  ScopedTempDir stray;
  ASSERT_TRUE(stray.CreateUniqueTempDir());
  Write(stray.GetPath().Append("queue/rotational"), "1\n");
  Write(stray.GetPath().Append("removable"), "1\n");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(stray.GetPath().value().c_str()), 0);
  const std::optional<StorageDeviceInfo> info = Probe();
  // Changed back before the other checks, as a failing ASSERT would leave the process in a
  // directory that `stray` deletes.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->has_seek_penalty.has_value());
  EXPECT_FALSE(info->is_removable.has_value());
}

// Python's statvfs is the oracle for the size of a tmpfs.
TEST(StorageProbeTmpfsTest, ReportsTheFileSystemSize) {
  struct statfs fs;
  if (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  }
  FilePath path;
  ScopedFile file =
      CreateAndOpenFdForTemporaryFileInDir(FilePath("/dev/shm"), &path);
  ASSERT_TRUE(file.IsValid());
  const std::optional<StorageDeviceInfo> info = ProbeStorageDevice(path);
  // The path reaches Python as an argument, not as part of its code.
  FILE* pipe = popen(("python3 -c 'import os,sys; s=os.statvfs(sys.argv[1]); "
                      "print(s.f_bsize*s.f_blocks)' '" +
                      path.value() + "'")
                         .c_str(),
                     "r");
  long long expected = -1;
  const bool have_oracle =
      pipe != nullptr && fscanf(pipe, "%lld", &expected) == 1;
  if (pipe != nullptr) pclose(pipe);
  // ScopedFile closes the descriptor but leaves the name, so the file is removed here, ahead of
  // checks that may end the test.
  unlink(path.value().c_str());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->has_seek_penalty, false);
  EXPECT_EQ(info->is_removable, false);
  // The flags are checked first, so a missing python3 costs only the size comparison.
  if (!have_oracle) GTEST_SKIP() << "python3 unavailable";
  EXPECT_EQ(info->size, expected);
}

class StorageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  ScopedTempDir temp_;
};

TEST_F(StorageFileTest, PrefetchFile) {
  const FilePath path = temp_.GetPath().Append("f");
  EXPECT_FALSE(PrefetchFile(path, false, true, 100));
  ASSERT_TRUE(WriteFile(path, "contents"));
  // With 0 the function returns before posix_fadvise, for which a length of 0 would mean
  // everything up to the end of the file.
  EXPECT_TRUE(PrefetchFile(path, false, true, 0));
  EXPECT_TRUE(PrefetchFile(path, true, false, 1 << 20));
  EXPECT_FALSE(PrefetchFile(path, false, false, -1));  // EINVAL
}

TEST_F(StorageFileTest, ReserveFileRegionGrowsAndAllocates) {
  const FilePath path = temp_.GetPath().Append("f");
  File file(path, File::FLAG_CREATE | File::FLAG_READ | File::FLAG_WRITE);
  ASSERT_TRUE(file.WriteAtCurrentPosExactly(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abc"), 3)));
  // The file is 3 bytes long and the region ends at 4096 + 65536 = 69632, which becomes the new
  // length.
  EXPECT_TRUE(ReserveFileRegion(file, 4096, 65536));
  EXPECT_EQ(file.GetLength(), 4096 + 65536);
  struct stat info;
  ASSERT_EQ(fstat(file.Descriptor(), &info), 0);
  // st_blocks counts units of 512 bytes. The length alone would also be right for a sparse file;
  // this shows that blocks were really allocated.
  EXPECT_GE(info.st_blocks * 512, 65536);
  // A region inside the file keeps the length.
  EXPECT_TRUE(ReserveFileRegion(file, 0, 10));
  EXPECT_EQ(file.GetLength(), 4096 + 65536);
  EXPECT_FALSE(ReserveFileRegion(file, 0, -1));
  File closed;
  EXPECT_FALSE(ReserveFileRegion(closed, 0, 10));
}

TEST_F(StorageFileTest, TouchingBlocksKeepsExistingBytes) {
  const FilePath path = temp_.GetPath().Append("f");
  File file(path, File::FLAG_CREATE | File::FLAG_READ | File::FLAG_WRITE);
  struct stat info;
  ASSERT_EQ(fstat(file.Descriptor(), &info), 0);
  const int64_t block = info.st_blksize;
  // A sparse file with one non-zero byte in the third block.
  ASSERT_EQ(file.Write(2 * block + 5, "Z", 1), 1);
  ASSERT_TRUE(file.SetLength(8 * block));
  // Measured again after SetLength, so the later comparison sees only what touching the blocks
  // added.
  ASSERT_EQ(fstat(file.Descriptor(), &info), 0);
  const int64_t blocks_before = info.st_blocks;
  // The old length 1 is rounded up to one block, so the first block is skipped and the first byte
  // of blocks 1 to 7 is touched. In block 2 that byte is zero and is rewritten as zero, five bytes
  // before the 'Z'.
  EXPECT_TRUE(internal::TouchFileBlocks(file, 1, 8 * block));
  ASSERT_EQ(fstat(file.Descriptor(), &info), 0);
  EXPECT_GT(info.st_blocks, blocks_before);
  std::string contents;
  ASSERT_TRUE(ReadFileToString(path, &contents));
  ASSERT_EQ(contents.size(), static_cast<size_t>(8 * block));
  EXPECT_EQ(contents[2 * block + 5], 'Z');
  // The first and the last non-zero byte are at the same place, so nothing but the 'Z' was
  // written.
  EXPECT_EQ(contents.find_first_not_of('\0'),
            static_cast<size_t>(2 * block + 5));
  EXPECT_EQ(contents.find_last_not_of('\0'),
            static_cast<size_t>(2 * block + 5));
  // Reading past the end fails.
  EXPECT_FALSE(internal::TouchFileBlocks(file, 8 * block, 9 * block));
}

}  // namespace
}  // namespace base

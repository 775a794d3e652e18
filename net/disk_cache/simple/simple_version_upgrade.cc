/*
 * Decides whether a cache directory can be used as it stands, by reading a small header file in it
 * and comparing magic, version and flags with what this build writes. A missing header is created,
 * one of the previous version is replaced through a side file, and other mismatches are only
 * reported as a result code, leaving the directory's contents alone. The header passes through one
 * serialize and parse pair, so both sides must agree on the offsets. A separate function removes
 * the index files once nothing else is left beside them.
 */
#include "net/disk_cache/simple/simple_version_upgrade.h"

#include <dirent.h>

#include <string>

#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/logging.h"
#include "net/disk_cache/blockfile/little_endian.h"
#include "net/disk_cache/simple/simple_entry_format.h"

namespace disk_cache {

using Result = SimpleCacheConsistencyResult;

// Fields lie back to back in little-endian order: magic at 0, then four 32-bit values at 8, 12, 16
// and 20, ending at byte 24. Parse reads the same offsets, so a change here must be made there
// too.
std::array<uint8_t, kFakeIndexSize> FakeIndexHeader::Serialize() const {
  std::array<uint8_t, kFakeIndexSize> out{};
  StoreLittleEndian(out.data(), 8, magic);
  StoreU32(out.data(), 8, version);
  StoreU32(out.data(), 12, zero);
  StoreU32(out.data(), 16, zero2);
  StoreU32(out.data(), 20, encryption_flag);
  return out;
}

// Reads 24 bytes without checking them; the caller supplies a full buffer and judges the values.
FakeIndexHeader FakeIndexHeader::Parse(const uint8_t* bytes) {
  FakeIndexHeader h;
  h.magic = LoadLittleEndian(bytes, 8);
  h.version = LoadU32(bytes, 8);
  h.zero = LoadU32(bytes, 12);
  h.zero2 = LoadU32(bytes, 16);
  h.encryption_flag = LoadU32(bytes, 20);
  return h;
}

bool WriteFakeIndex(CacheFileOperations* ops, const base::FilePath& path) {
  // FLAG_CREATE opens only a file that doesn't exist yet, so this never overwrites an index; a
  // leftover at the path makes it return false.
  std::unique_ptr<CacheFile> file =
      ops->OpenFile(path, base::File::FLAG_CREATE | base::File::FLAG_WRITE);
  if (!file->IsValid()) return false;
  FakeIndexHeader header;
  header.magic = kSimpleInitialMagicNumber;
  header.version = kSimpleVersion;
  // zero and zero2 keep their default of 0; only the encryption flag depends on the file
  // operations in use.
  header.encryption_flag = ops->IsEncrypted() ? 1 : 0;
  const auto bytes = header.Serialize();
  const bool ok = file->WriteAll(0, reinterpret_cast<const char*>(bytes.data()),
                                 kFakeIndexSize);
  if (!ok) LOG(ERROR) << "Failed to write fake index file: " << path.value();
  return ok;
}

namespace {

// Builds the new header beside the old one and then swaps it in, so "index" keeps its version 8
// content until the replacement. The version argument serves only the log messages.
Result UpgradeFrom8(CacheFileOperations* ops, const base::FilePath& dir,
                    uint32_t version) {
  const base::FilePath index = dir.Append(kFakeIndexFileName);
  const base::FilePath upgrade = dir.Append("upgrade-index");
  if (!WriteFakeIndex(ops, upgrade)) {
    // The upgrade fails either way; a partial file left is rewritten next.
    static_cast<void>(
        ops->DeleteFile(upgrade, CacheFileOperations::DeleteMode::kDefault));
    LOG(ERROR) << "Failed to write a new fake index.";
    LOG(ERROR) << "Failed to upgrade Simple Cache from version: " << version;
    return Result::kWriteFakeIndexFailed;
  }
  if (!ops->ReplaceFile(upgrade, index, nullptr)) {
    LOG(ERROR) << "Failed to replace the fake index.";
    LOG(ERROR) << "Failed to upgrade Simple Cache from version: " << version;
    return Result::kReplaceFileFailed;
  }
  return Result::kUpgradedFrom8;
}

}  // namespace

// The checks run from general to specific: readable, right size, right magic, version in range,
// then flags. The first mismatch decides the result, so reordering them changes which code a
// caller sees.
Result CheckCacheDirectoryStructure(CacheFileOperations* ops,
                                    const base::FilePath& path) {
  if (!ops->DirectoryExists(path) && !ops->CreateDirectory(path)) {
    LOG(ERROR) << "Failed to create directory: " << path.value();
    return Result::kCreateDirectoryFailed;
  }
  const base::FilePath index = path.Append(kFakeIndexFileName);
  // Declared outside the block because the version and flag checks need it after the block has
  // destroyed the CacheFile, which happens before an upgrade replaces the index.
  FakeIndexHeader header;
  {
    std::unique_ptr<CacheFile> file =
        ops->OpenFile(index, base::File::FLAG_OPEN | base::File::FLAG_READ);
    if (!file->IsValid()) {
      // Only a missing index counts as a fresh directory. Any other open error is reported, so an
      // index that exists but can't be opened is not treated as new.
      if (file->ErrorDetails() != base::FILE_ERROR_NOT_FOUND) {
        return Result::kBadFakeIndexFile;
      }
      if (!WriteFakeIndex(ops, index)) {
        // The upgrade fails either way; a partial index left is refused as
        // a bad one at the next start.
        static_cast<void>(
            ops->DeleteFile(index, CacheFileOperations::DeleteMode::kDefault));
        LOG(ERROR) << "Failed to write a new fake index.";
        return Result::kWriteFakeIndexFailed;
      }
      return Result::kOk;
    }
    uint8_t bytes[kFakeIndexSize];
    // A 23-byte file fails here, before any field is parsed.
    if (!file->ReadAll(0, reinterpret_cast<char*>(bytes), kFakeIndexSize)) {
      LOG(ERROR) << "Disk cache backend fake index file has wrong size.";
      return Result::kBadFakeIndexReadSize;
    }
    header = FakeIndexHeader::Parse(bytes);
    // Checked before the version, since the version field means nothing in a file of another kind.
    if (header.magic != kSimpleInitialMagicNumber) {
      LOG(ERROR) << "Disk cache backend fake index file has wrong magic number.";
      return Result::kBadInitialMagicNumber;
    }
  }
  // With the minimum at 8 and the current version at 9, 7 is refused here and 10 just below.
  if (header.version < kMinVersionAbleToUpgrade) {
    LOG(ERROR) << "Version " << header.version << " is too old.";
    return Result::kVersionTooOld;
  }
  if (header.version > kSimpleVersion) {
    LOG(ERROR) << "Version " << header.version << " is from the future.";
    return Result::kVersionFromTheFuture;
  }
  // Both fields must be nonzero to fail: 1 and 0 pass, 1 and 1 do not.
  if (header.zero != 0 && header.zero2 != 0) {
    LOG(WARNING) << "Rebuilding cache due to experiment change";
    return Result::kBadZeroCheck;
  }
  // Compared for equality with exactly 0 or 1, so a stored 2 matches neither state. This runs
  // before the upgrade, which would otherwise write the current status over the old one.
  if (header.encryption_flag != (ops->IsEncrypted() ? 1u : 0u)) {
    LOG(WARNING) << "Rebuilding cache due to encryption status change";
    return Result::kEncryptionStatusChanged;
  }
  if (header.version == kSimpleVersion) return Result::kOkFoundIndex;
  // Only version 8 gets this far, as 9 has just returned and the range checks removed the rest.
  return UpgradeFrom8(ops, path, header.version);
}

// Looks at the direct children only; what lies inside the index directory is not examined and goes
// with it.
bool DeleteIndexFilesIfOnlyIndex(const base::FilePath& path) {
  const base::FilePath index = path.Append(kFakeIndexFileName);
  const base::FilePath index_dir = path.Append(kIndexDirName);
  const base::FilePath legacy = path.Append("the-real-index");
  DIR* dir = opendir(path.value().c_str());
  if (dir) {
    bool only_index = true;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name != kFakeIndexFileName && name != kIndexDirName &&
          name != "the-real-index") {
        only_index = false;
      }
    }
    // Closed ahead of the early return, so both outcomes release the handle.
    closedir(dir);
    if (!only_index) return false;
  }
  bool deleted = false;
  // The |= operator doesn't short-circuit, so all three deletions run whatever the earlier ones
  // returned, and one true result is enough.
  deleted |= base::DeleteFile(index);
  deleted |= base::DeleteRecursively(index_dir);
  deleted |= base::DeleteFile(legacy);
  return deleted;
}

}  // namespace disk_cache

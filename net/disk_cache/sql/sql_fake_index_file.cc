/*
 * Compares the index file with the text expected for a shard count, or creates it when there is
 * none. Check does the file work, CheckFakeIndexFileForOutcome records its result, and
 * CheckFakeIndexFile reduces that to a bool. An existing file is only read, whatever it holds.
 */
#include "net/disk_cache/sql/sql_fake_index_file.h"

#include <span>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/metrics/histogram_functions.h"

namespace disk_cache {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

FakeIndexFileError Check(const base::FilePath& directory, int shard_count) {
  const std::string expected = "SQLCache" + std::to_string(shard_count);
  const base::FilePath path = directory.Append("index");
  if (std::optional<int64_t> size = base::GetFileSize(path)) {
    // Comparing sizes first lets the read below ask for exactly the expected bytes. A file for 12
    // shards has 10 bytes against 9 for 3 shards and stops here; one for 4 shards has 9 too and is
    // told apart by content.
    if (*size != static_cast<int64_t>(expected.size()))
      return FakeIndexFileError::kWrongFileSize;
    base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_READ);
    if (!base::FileIsValid(file)) return FakeIndexFileError::kFailedToOpenFile;
    std::vector<uint8_t> bytes(expected.size());
    if (!file.ReadAndCheck(0, bytes)) return FakeIndexFileError::kFailedToReadFile;
    if (!std::equal(bytes.begin(), bytes.end(), expected.begin()))
      return FakeIndexFileError::kWrongFileContent;
    return FakeIndexFileError::kOkExisting;
  }
  if (!base::DirectoryExists(directory) && !base::CreateDirectory(directory))
    return FakeIndexFileError::kFailedToCreateDirectory;
  base::File file(path, base::File::FLAG_CREATE | base::File::FLAG_WRITE);
  if (!base::FileIsValid(file)) return FakeIndexFileError::kFailedToCreateFile;
  if (!file.WriteAndCheck(0, Bytes(expected)))
    return FakeIndexFileError::kFailedToWriteFile;
  return FakeIndexFileError::kOkNewFile;
}

}  // namespace

FakeIndexFileError CheckFakeIndexFileForOutcome(const base::FilePath& directory,
                                                int shard_count) {
  FakeIndexFileError outcome = Check(directory, shard_count);
  // 9 is one past the highest outcome, kFailedToCreateDirectory; a new outcome needs a higher
  // bound.
  base::RecordHistogramExactLinear("Net.SqlDiskCache.FakeIndexFileError",
                                   static_cast<int32_t>(outcome), 9);
  return outcome;
}

bool CheckFakeIndexFile(const base::FilePath& directory, int shard_count) {
  FakeIndexFileError outcome = CheckFakeIndexFileForOutcome(directory, shard_count);
  return outcome == FakeIndexFileError::kOkNewFile ||
         outcome == FakeIndexFileError::kOkExisting;
}

}  // namespace disk_cache

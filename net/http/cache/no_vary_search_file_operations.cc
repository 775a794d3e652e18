/*
 * Does the disk work for the stored No-Vary-Search data: a snapshot that is replaced whole and a
 * journal that is appended to. InitDirectory has to run first; it creates the storage directory,
 * brings over files from older locations and clears leftover temporaries. After that, callers
 * read, replace or start files by bare name, and each name is checked before it becomes a path in
 * the storage directory. Failures come back as return values, and those of start-up and of the
 * final rename are also recorded in histograms.
 */
#include "net/http/cache/no_vary_search_file_operations.h"

#include <utility>

#include "base/files/file_copy.h"
#include "base/files/file_deletion.h"
#include "base/files/file_status.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"

namespace net {

namespace {

// The migration looks for these two names in the old directories as well, so changing one would
// strand files already on disk.
constexpr char kSnapshotName[] = "snapshot.baf";
constexpr char kJournalName[] = "journal.baj";
constexpr char kLegacySubdirectory[] = "no-vary-search";
// `prefix` is the histogram's whole name when `suffix` is empty.
void RecordFileError(std::string_view prefix, std::string_view suffix,
                     base::FileError error) {
  // File error codes are negative, so negating gives a positive sample: -4 is recorded as 4.
  base::RecordHistogramExactLinear(
      std::string(prefix) + std::string(suffix), -error, 17);
}

// The temporary a snapshot is written to before the rename; the stale-file
// clean-up looks for the same name.
base::FilePath TemporaryPath(const base::FilePath& path) {
  // For snapshot.baf this gives snapshot-new.baf in the same directory, so the later rename does
  // not cross file systems.
  return path.AddSuffixBeforeExtension("-new");
}

// Owns the open file. Writes continue from the current position, which starts at the beginning of
// a freshly truncated file, so successive calls append.
class AppendFile : public NoVarySearchAppendFile {
 public:
  explicit AppendFile(base::File file) : file_(std::move(file)) {}
  bool Write(std::span<const uint8_t> bytes) override {
    // Spans of 2 GiB or more are refused before the file is touched, so false can mean either
    // nothing attempted or a failed write.
    return bytes.size() < (1u << 31) && file_.WriteAtCurrentPosExactly(bytes);
  }

 private:
  base::File file_;
};

class RealFileOperations : public NoVarySearchFileOperations {
 public:
  RealFileOperations(base::FilePath cache_dir, base::FilePath storage_dir)
      : cache_dir_(std::move(cache_dir)), storage_dir_(std::move(storage_dir)) {}

  bool InitDirectory() override;
  Result<FileContents> ReadFileWithLimit(std::string_view name,
                                         int64_t limit) override;
  base::FileError WriteFileAtomically(
      std::string_view name,
      const std::vector<std::span<const uint8_t>>& spans) override;
  Result<std::unique_ptr<NoVarySearchAppendFile>> CreateFileForAppend(
      std::string_view name) override;

 private:
  // Empty for a name that could leave the directory.
  base::FilePath ResolveStorageFileName(std::string_view name) const;
  void MigrateStorageFiles(const base::FilePath& from, const base::FilePath& to,
                           std::string_view suffix);
  void MoveOrDeleteStorageFile(const base::FilePath& from,
                               const base::FilePath& to,
                               const std::string& suffix);
  void DeleteStaleFile(const base::FilePath& dir, std::string_view suffix);

  // May be empty, in which case InitDirectory skips the migration.
  const base::FilePath cache_dir_;
  const base::FilePath storage_dir_;
};

// Accepts a plain ASCII file name such as journal.baj; "..", "a/b" and the like give an empty
// path, which each caller must turn into an error.
base::FilePath RealFileOperations::ResolveStorageFileName(std::string_view name) const {
  if (name.empty() || name == "." || name == "..") return base::FilePath();
  for (const char c : name) {
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would pass
    // the comparison.
    if (static_cast<unsigned char>(c) >= 0x80 || c == '/') return base::FilePath();
  }
  return storage_dir_.Append(name);
}

bool RealFileOperations::InitDirectory() {
  const base::FilePath legacy = cache_dir_.Append(kLegacySubdirectory);
  // Migrating a directory onto itself would find source and target both present and delete the
  // file as a duplicate, so these two layouts are refused before anything is touched.
  if (!cache_dir_.empty() &&
      (storage_dir_ == cache_dir_ || storage_dir_ == legacy)) {
    LOG(ERROR) << "The No-Vary-Search storage needs a directory of its own; "
                  "it is not kept on disk";
    return false;
  }
  // 0 means the directory was there, 1 that it was created, 2 that creation failed. The value is
  // recorded before the early return, so failures are counted too.
  int outcome = 0;
  if (!base::DirectoryExists(storage_dir_)) {
    base::FileError error = base::FILE_OK;
    if (base::CreateDirectoryAndGetError(storage_dir_, &error)) {
      outcome = 1;
    } else {
      RecordFileError("HttpCache.NoVarySearch.DirectoryCreateError.", "Dedicated", error);
      outcome = 2;
    }
  }
  base::RecordHistogramExactLinear(
      std::string("HttpCache.NoVarySearch.DirectoryCreateResult.") + "Dedicated", outcome,
      3);
  if (outcome == 2) return false;
  if (!cache_dir_.empty() && base::DirectoryExists(cache_dir_)) {
    if (base::DirectoryExists(legacy)) {
      // Files go from the cache directory to the legacy one and then on to storage. Since an
      // existing target wins each time, a copy in storage beats one in the legacy directory, which
      // beats one in the cache directory.
      MigrateStorageFiles(cache_dir_, legacy, "Parent");
      MigrateStorageFiles(legacy, storage_dir_, "NoVarySearch");
      // Not recursive, so a directory still holding other files stays. That is recorded but does
      // not make initialisation fail.
      if (!base::DoDeleteFile(legacy, /*recursive=*/false)) {
        RecordFileError("HttpCache.NoVarySearch.LegacySubdirectoryDeleteError", "",
                        base::File::GetLastFileError());
      }
    } else {
      MigrateStorageFiles(cache_dir_, storage_dir_, "Parent");
    }
  }
  DeleteStaleFile(storage_dir_, "Dedicated");
  return true;
}

void RealFileOperations::MigrateStorageFiles(const base::FilePath& from,
                                             const base::FilePath& to,
                                             std::string_view suffix) {
  MoveOrDeleteStorageFile(from.Append(kSnapshotName), to.Append(kSnapshotName),
                          std::string(suffix) + ".Snapshot");
  MoveOrDeleteStorageFile(from.Append(kJournalName), to.Append(kJournalName),
                          std::string(suffix) + ".Journal");
  // Temporaries are deleted rather than moved, which also helps to empty the legacy directory
  // before its removal.
  DeleteStaleFile(from, suffix);
}

// Outcomes are 0 for nothing to move, 1 for a duplicate deleted, 2 for a failed deletion, 3 for
// moved and 4 for a failed move. A failure is recorded and start-up goes on.
void RealFileOperations::MoveOrDeleteStorageFile(const base::FilePath& from,
                                                 const base::FilePath& to,
                                                 const std::string& suffix) {
  int outcome = 0;
  if (!base::PathExists(from)) {
    outcome = 0;
  } else if (base::PathExists(to)) {
    // The file nearer to the storage directory wins.
    if (base::DeleteFile(from)) {
      outcome = 1;
    } else {
      outcome = 2;
      // The last error is read before any other file call can overwrite it.
      RecordFileError("HttpCache.NoVarySearch.InitDeleteError.", suffix, base::File::GetLastFileError());
    }
  } else {
    base::FileError error = base::FILE_OK;
    if (base::ReplaceFile(from, to, &error)) {
      outcome = 3;
    } else {
      outcome = 4;
      RecordFileError("HttpCache.NoVarySearch.InitRenameError.", suffix, error);
    }
  }
  base::RecordHistogramExactLinear(
      "HttpCache.NoVarySearch.RenameOrDeleteResult." + std::string(suffix), outcome,
      5);
}

void RealFileOperations::DeleteStaleFile(const base::FilePath& dir,
                                         std::string_view suffix) {
  // The temporary this code writes, and the name earlier layouts gave it
  // ("snapshot.baf-new"): a cut write under either leaves nothing behind.
  const base::FilePath snapshot = dir.Append(kSnapshotName);
  for (const base::FilePath& stale :
       {TemporaryPath(snapshot), base::FilePath(snapshot.value() + "-new")}) {
    // A missing file is the normal case and is not recorded; just one that exists and resists
    // deletion is.
    if (base::PathExists(stale) && !base::DeleteFile(stale)) {
      RecordFileError("HttpCache.NoVarySearch.DeleteIfExistsError.", suffix,
                      base::File::GetLastFileError());
    }
  }
}

NoVarySearchFileOperations::Result<NoVarySearchFileOperations::FileContents>
RealFileOperations::ReadFileWithLimit(std::string_view name, int64_t limit) {
  Result<FileContents> result;
  const base::FilePath path = ResolveStorageFileName(name);
  if (path.empty()) {
    result.error = base::FILE_ERROR_SECURITY;
    return result;
  }
  base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_READ);
  if (!base::FileIsValid(file)) {
    result.error = file.error_details();
    return result;
  }
  base::FileStatus status;
  if (!file.GetInfo(&status)) {
    result.error = base::FILE_ERROR_FAILED;
    return result;
  }
  // Checked before the buffer is sized, so an oversized file costs no memory. A file of exactly
  // `limit` bytes is accepted.
  if (status.size > limit) {
    result.error = base::FILE_ERROR_NO_MEMORY;
    return result;
  }
  result.value.bytes.resize(static_cast<size_t>(status.size));
  std::optional<size_t> read =
      file.ReadAtCurrentPosNoBestEffort(result.value.bytes);
  if (!read) {
    result.error = base::FILE_ERROR_IO;
    // Drops the zero-filled buffer so that an error does not come with bytes that were not read.
    result.value.bytes.clear();
    return result;
  }
  // The file may have shrunk since its size was taken: if 100 bytes were expected and 80 read, 80
  // are returned. Growth past the first size is not read.
  result.value.bytes.resize(*read);
  result.value.last_modified = status.last_modified;
  return result;
}

// Writes all spans in order to a temporary and then renames it over the target. If a step fails,
// the previous file keeps its contents, and a leftover temporary is dealt with by the next write
// of that name.
base::FileError RealFileOperations::WriteFileAtomically(
    std::string_view name, const std::vector<std::span<const uint8_t>>& spans) {
  const base::FilePath path = ResolveStorageFileName(name);
  if (path.empty()) return base::FILE_ERROR_SECURITY;
  const base::FilePath temporary = TemporaryPath(path);
  // A leftover that cannot be removed is truncated by the open below.
  (void)base::DeleteFile(temporary);
  {
    // The enclosing block closes the file before the rename, which some platforms refuse for a
    // file still open.
    base::File file(temporary,
                    base::File::FLAG_CREATE_OR_TRUNCATE | base::File::FLAG_WRITE);
    if (!base::FileIsValid(file)) return file.error_details();
    for (std::span<const uint8_t> span : spans) {
      if (!span.empty() && !file.WriteAtCurrentPosExactly(span))
        return base::FILE_ERROR_IO;
    }
  }
  base::FileError error = base::FILE_OK;
  if (!base::ReplaceFile(temporary, path, &error)) {
    RecordFileError("HttpCache.NoVarySearch.ReplaceFileError", "", error);
    return error;
  }
  return base::FILE_OK;
}

// Starts the file afresh: whatever was stored under this name is gone once the call succeeds.
// Callers needing the old contents must read them first.
NoVarySearchFileOperations::Result<std::unique_ptr<NoVarySearchAppendFile>>
RealFileOperations::CreateFileForAppend(std::string_view name) {
  Result<std::unique_ptr<NoVarySearchAppendFile>> result;
  const base::FilePath path = ResolveStorageFileName(name);
  if (path.empty()) {
    result.error = base::FILE_ERROR_SECURITY;
    return result;
  }
  // A file that cannot be removed is truncated by the open below.
  (void)base::DeleteFile(path);
  base::File file(path,
                  base::File::FLAG_CREATE_OR_TRUNCATE | base::File::FLAG_WRITE);
  if (!base::FileIsValid(file)) {
    result.error = file.error_details();
    return result;
  }
  // The open file moves into the returned object, which closes it when destroyed.
  result.value = std::make_unique<AppendFile>(std::move(file));
  return result;
}

}  // namespace

// Just stores the two paths; the disk is not touched until InitDirectory or a file call.
std::unique_ptr<NoVarySearchFileOperations> NoVarySearchFileOperations::Create(
    base::FilePath cache_dir, base::FilePath storage_dir) {
  return std::make_unique<RealFileOperations>(std::move(cache_dir),
                                              std::move(storage_dir));
}

}  // namespace net

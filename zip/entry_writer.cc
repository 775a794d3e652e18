/*
 * Writes one extracted zip entry to disk and cleans up when extraction fails. FileEntryWriter
 * works on a file that is already open; NewFileEntryWriter creates its file in Prepare and reuses
 * the inherited writing, time and mode code through the shared file_.
 */
#include "zip/entry_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/files/file_deletion.h"
#include "base/files/temp_file_util.h"
#include "base/logging.h"

namespace zip {

std::string PathForLog(const base::FilePath& path) {
  if (!LOG_IS_ON(INFO)) return "(redacted)";
  return "'" + path.value() + "'";
}

FileEntryWriter::FileEntryWriter(base::File file) : file_(std::move(file)) {}

FileEntryWriter::~FileEntryWriter() = default;

bool FileEntryWriter::Prepare() {
  if (!base::FileIsValid(file_)) {
    LOG(ERROR) << "File is not valid";
    return false;
  }
  const int64_t length = file_.GetLength();
  if (length < 0) {
    LOG(ERROR) << "Cannot get length of file handle " << file_.Descriptor();
    return false;
  }
  // Existing contents are only worth a warning here, since the caller chose the file;
  // NewFileEntryWriter treats them as an error.
  if (length > 0) {
    LOG(WARNING) << "File handle " << file_.Descriptor()
                 << " is not empty: Its length is " << length << " bytes";
  }
  return true;
}

// Chunks go to the current position, so they must arrive in order. `length` must not be negative,
// as the cast would make it huge. A short write is counted but still returns false.
bool FileEntryWriter::Write(const char* data, int length) {
  std::optional<size_t> written = file_.WriteAtCurrentPosChecked(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data),
                               static_cast<size_t>(length)));
  if (!written) return false;
  bytes_written_ += static_cast<int64_t>(*written);
  return *written == static_cast<size_t>(length);
}

void FileEntryWriter::SetModifiedTime(base::WallTime time) {
  // The archive's time is kept where the file system allows it; an entry
  // whose time cannot be set keeps its contents, which is what counts.
  (void)file_.SetTimes(base::WallClockNow(), time);
}

// Execute bits are added only where the file already grants read to the same class, and no bit is
// removed. With an entry mode of 0755, a file at 0644 becomes 0755, but one at 0600 becomes 0700.
void FileEntryWriter::SetMode(int mode) {
  struct stat status;
  if (fstat(file_.Descriptor(), &status) != 0) return;
  mode_t wanted = status.st_mode;
  if ((mode & S_IXUSR) && (status.st_mode & S_IRUSR)) wanted |= S_IXUSR;
  if ((mode & S_IXGRP) && (status.st_mode & S_IRGRP)) wanted |= S_IXGRP;
  if ((mode & S_IXOTH) && (status.st_mode & S_IROTH)) wanted |= S_IXOTH;
  // st_mode also carries the file type, which the mask strips before the call.
  if (wanted != status.st_mode) fchmod(file_.Descriptor(), wanted & 07777);
}

void FileEntryWriter::Abandon() {
  // Abandoning is already the failure path: a file that cannot be emptied
  // keeps the partial contents, which the caller has been told are bad.
  (void)file_.SetLength(0);
  bytes_written_ = 0;
}

NewFileEntryWriter::NewFileEntryWriter(base::FilePath path)
    : path_(std::move(path)) {}

NewFileEntryWriter::~NewFileEntryWriter() = default;

bool NewFileEntryWriter::Prepare() {
  const base::FilePath directory = path_.DirName();
  if (!base::CreateDirectory(directory)) {
    PLOG(ERROR) << "Cannot create directory " << PathForLog(directory);
    return false;
  }
  // FLAG_CREATE fails if the path already exists, so an existing file ends in the error below and
  // is not opened.
  file_.Initialize(path_, base::File::FLAG_CREATE | base::File::FLAG_WRITE);
  if (!base::FileIsValid(file_)) {
    LOG(ERROR) << "Cannot create file " << PathForLog(path_) << ": "
               << base::File::ErrorToString(file_.error_details());
    return false;
  }
  const int64_t length = file_.GetLength();
  if (length < 0) {
    LOG(ERROR) << "Cannot get length of file " << PathForLog(path_);
    return false;
  }
  if (length > 0) {
    LOG(ERROR) << "File " << PathForLog(path_) << " is not empty: Its length is "
               << length << " bytes";
    return false;
  }
  return true;
}

// Emptying needs the open file, so it comes before Close. If the deletion then fails, what stays
// behind is an empty file, provided the truncation worked. The file is deleted by path, so this
// belongs after a Prepare that succeeded.
void NewFileEntryWriter::Abandon() {
  FileEntryWriter::Abandon();
  file_.Close();
  if (!base::DeleteFile(path_))
    LOG(ERROR) << "Cannot delete partially extracted file " << PathForLog(path_);
}

}  // namespace zip

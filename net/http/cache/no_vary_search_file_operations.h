// NoVarySearchFileOperations: the only way the No-Vary-Search storage
// touches the disk. It prepares the storage's own directory (moving in the
// files older layouts kept in the HTTP cache directory or its
// "no-vary-search" subdirectory), reads a whole file under a size limit,
// replaces a file atomically and creates a fresh file to append to. Every
// operation blocks: they run on the storage's background sequence only.
//
//   auto files = NoVarySearchFileOperations::Create(cache_dir, storage_dir);
//   if (files->InitDirectory()) {
//     auto snapshot = files->ReadFileWithLimit("snapshot.baf", 100 << 20);
//     ...
//   }

#ifndef NET_HTTP_CACHE_NO_VARY_SEARCH_FILE_OPERATIONS_H_
#define NET_HTTP_CACHE_NO_VARY_SEARCH_FILE_OPERATIONS_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/time/time.h"

namespace net {

// A file opened empty for appending; closed when destroyed.
class NoVarySearchAppendFile {
 public:
  virtual ~NoVarySearchAppendFile() = default;
  // True only when every byte was written.
  [[nodiscard]] virtual bool Write(std::span<const uint8_t> bytes) = 0;
};

class NoVarySearchFileOperations {
 public:
  struct FileContents {
    std::vector<uint8_t> bytes;
    base::WallTime last_modified;
  };
  // A result, or the error that stopped it.
  template <typename T>
  struct Result {
    base::FileError error = base::FILE_OK;
    T value{};
    bool ok() const { return error == base::FILE_OK; }
  };

  // Over the real file system: `storage_dir` holds the files; earlier
  // layouts kept them in `cache_dir` or its "no-vary-search" subdirectory.
  static std::unique_ptr<NoVarySearchFileOperations> Create(
      base::FilePath cache_dir, base::FilePath storage_dir);

  virtual ~NoVarySearchFileOperations() = default;

  // False when the storage directory is missing and cannot be made, or
  // is the cache directory or its old subdirectory (moving the files in
  // would delete them).
  [[nodiscard]] virtual bool InitDirectory() = 0;
  virtual Result<FileContents> ReadFileWithLimit(std::string_view name,
                                                 int64_t limit) = 0;
  // The spans are written to a temporary file that is then renamed over
  // the file: a failure leaves the old file whole.
  virtual base::FileError WriteFileAtomically(
      std::string_view name,
      const std::vector<std::span<const uint8_t>>& spans) = 0;
  virtual Result<std::unique_ptr<NoVarySearchAppendFile>> CreateFileForAppend(
      std::string_view name) = 0;
};

}  // namespace net

#endif  // NET_HTTP_CACHE_NO_VARY_SEARCH_FILE_OPERATIONS_H_

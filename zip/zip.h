// Extracting a zip archive into a directory. Entries are never written
// outside it: names are normalised (see zip_reader.h), files are created
// exclusively, and symbolic links are refused unless allowed, in which case
// their targets must stay inside. An archive whose entries would exceed
// kMaxTotalBytes in all or kMaxEntries in number (or the bounds the settings
// give) is refused.

#ifndef ZIP_ZIP_H_
#define ZIP_ZIP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "zip/entry_writer.h"

namespace zip {

inline constexpr uint64_t kMaxTotalBytes = uint64_t{1} << 30;
inline constexpr int64_t kMaxEntries = 100000;

struct UnzipSettings {
  std::string encoding;  // empty: UTF-8
  // Returns false to skip an entry.
  base::ReusableCallback<bool(const base::FilePath&)> filter;
  base::ReusableCallback<void(uint64_t bytes)> progress;  // never called
  std::string password;
  bool keep_going = false;
  // Bounds of one extraction; smaller ones only in tests.
  uint64_t max_total_bytes = kMaxTotalBytes;
  int64_t max_entries = kMaxEntries;
};

using WriterFactory =
    base::ReusableCallback<std::unique_ptr<EntryWriter>(const base::FilePath&)>;
using DirectoryCreator = base::ReusableCallback<bool(const base::FilePath&)>;
// (link target, entry path) -> created.
using SymlinkCreator =
    base::ReusableCallback<bool(const std::string&, const base::FilePath&)>;

[[nodiscard]] bool UnzipArchive(const base::FilePath& archive,
                                const base::FilePath& target_directory,
                                const UnzipSettings& options,
                                bool allow_symlinks);
// Another name for UnzipArchive with the default settings and no links.
[[nodiscard]] inline bool Unzip(const base::FilePath& archive,
                                const base::FilePath& target_directory) {
  return UnzipArchive(archive, target_directory, UnzipSettings(), false);
}

// `symlink_creator` may be empty: links are then refused.
[[nodiscard]] bool ExtractEntries(int archive_fd,
                                  const WriterFactory& writer_factory,
                                  const DirectoryCreator& directory_creator,
                                  const UnzipSettings& options,
                                  const SymlinkCreator& symlink_creator);

}  // namespace zip

#endif  // ZIP_ZIP_H_

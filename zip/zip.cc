/*
 * Turns an archive on disk into files, directories and, if allowed, symbolic links below a target
 * directory. UnzipArchive opens the file and binds the target into callbacks; ExtractEntries knows
 * no target and drives a ZipReader over the descriptor, handing each entry to the callback for its
 * kind unless it is skipped or refused. Two pieces of state run through that loop: the byte
 * budget, which shrinks as files are written, and the set of links made so far, against which
 * later entries are checked.
 */
#include "zip/zip.h"

#include <set>

#include "base/files/file.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "zip/zip_reader.h"

namespace zip {

namespace {

constexpr uint64_t kMaxLinkTargetLength = 8192;

// Climbs from the parent of `path` and reports the nearest directory found in `links`. For "a/b/c"
// it looks up "a/b", then "a", and stops at ".". Writing below such a directory would follow the
// link and land wherever it points.
bool IsInsideLinkCreatedEarlier(const base::FilePath& path,
                                const std::set<std::string>& links,
                                base::FilePath* link) {
  for (base::FilePath dir = path.DirName(); dir.value() != "." && dir.value() != "/";
       dir = dir.DirName()) {
    if (links.count(dir.value())) {
      *link = dir;
      return true;
    }
  }
  return false;
}

// Creates the link `target_dir/path` -> `target` only when the target is
// relative and resolves inside `target_dir`.
bool CreateContainedLink(const base::FilePath& target_dir,
                         const std::string& target, const base::FilePath& path) {
  const base::FilePath link = target_dir.Append(path);
  if (base::FilePath(target).IsAbsolute()) {
    LOG(ERROR) << "Won't create link with an absolute target "
               << PathForLog(base::FilePath(target));
    return false;
  }
  // The target counts from the directory that holds the link. With target_dir "/out" and path
  // "a/l", "../b" gives "/out/b" and passes, while "../../b" gives "/b" and is refused.
  std::optional<base::FilePath> resolved =
      base::MakeAbsoluteFilePathLexically(link.DirName().Append(target));
  std::optional<base::FilePath> root =
      base::MakeAbsoluteFilePathLexically(target_dir);
  if (!resolved || !root) {
    LOG(ERROR) << "Failed to make an absolute path to "
               << PathForLog(base::FilePath(target));
    return false;
  }
  if (!root->IsParentOf(*resolved)) {
    LOG(ERROR) << "Won't create link with target outside extract dir "
               << PathForLog(base::FilePath(target));
    return false;
  }
  return base::CreateSymbolicLink(base::FilePath(target), link);
}

}  // namespace

bool ExtractEntries(int archive_fd, const WriterFactory& writer_factory,
                    const DirectoryCreator& directory_creator,
                    const UnzipSettings& options,
                    const SymlinkCreator& symlink_creator) {
  ZipReader reader;
  reader.SetEncoding(options.encoding);
  reader.SetPassword(options.password);
  if (!reader.OpenDescriptor(archive_fd)) {
    LOG(ERROR) << "Cannot open ZIP from file handle " << archive_fd;
    return false;
  }
  // The count is tested before any callback runs, so a refusal here leaves nothing behind. Exactly
  // max_entries is still accepted.
  if (reader.num_entries() > options.max_entries) {
    LOG(ERROR) << "ZIP has too many entries: " << reader.num_entries();
    return false;
  }
  std::set<std::string> links;
  uint64_t budget = options.max_total_bytes;
  while (const ZipEntry* entry = reader.NextEntry()) {
    const base::FilePath& path = entry->path;
    bool ok = true;
    base::FilePath link;
    // This test comes before the filter, so a filter cannot drop an unsafe entry silently: it
    // counts as a failure.
    if (entry->is_unsafe) {
      LOG(ERROR) << "Found unsafe entry " << PathForLog(path) << " in ZIP";
      ok = false;
    } else if (options.filter && !options.filter.Run(path)) {
      VLOG(1) << "Skipped ZIP entry " << PathForLog(path);
      continue;
    } else if (IsInsideLinkCreatedEarlier(path, links, &link)) {
      LOG(ERROR) << "Found entry " << PathForLog(path)
                 << " in symlinked directory " << PathForLog(link);
      ok = false;
    } else if (entry->is_directory) {
      ok = directory_creator.Run(path);
      if (!ok) LOG(ERROR) << "Cannot create directory " << PathForLog(path);
    } else if (entry->is_link) {
      if (!symlink_creator) {
        LOG(ERROR) << "Skipping symbolic link " << PathForLog(path);
        ok = false;
      } else {
        std::string target;
        if (!reader.ExtractEntryToText(kMaxLinkTargetLength, &target)) {
          LOG(ERROR) << "Failed to read link target " << PathForLog(path);
          ok = false;
        } else if (!symlink_creator.Run(target, path)) {
          LOG(ERROR) << "Failed to create symbolic link " << PathForLog(path);
          ok = false;
        } else {
          links.insert(path.value());
        }
      }
    } else {
      // Every byte counts against the whole archive's budget, whatever
      // sizes the entries claim.
      std::unique_ptr<EntryWriter> writer = writer_factory.Run(path);
      uint64_t written = 0;
      ok = writer && reader.ExtractEntry(*writer, budget, &written);
      // With a budget of 3000, three files of 1000 bytes take it to 2000, 1000 and 0; an empty
      // file would still pass after that.
      if (ok) budget -= written;
      if (!ok) LOG(ERROR) << "Cannot extract file " << PathForLog(path) << " from ZIP";
    }
    // With keep_going a failed entry is logged and the walk goes on; the result then tells only
    // whether the reader got through the archive.
    if (!ok && !options.keep_going) return false;
  }
  // NextEntry returns null both at the end and after an error; IsOk tells the two apart.
  return reader.IsOk();
}

bool UnzipArchive(const base::FilePath& archive,
                  const base::FilePath& target_directory,
                  const UnzipSettings& options, bool allow_symlinks) {
  // `file` owns the descriptor the reader works on, so it has to stay open until ExtractEntries
  // returns.
  base::File file(archive, base::File::FLAG_OPEN | base::File::FLAG_READ);
  if (!base::FileIsValid(file)) {
    LOG(ERROR) << "Cannot open " << PathForLog(archive) << ": "
               << base::File::ErrorToString(file.error_details());
    return false;
  }
  WriterFactory writer_factory = base::BindReusable(
      [](base::FilePath target, const base::FilePath& path)
          -> std::unique_ptr<EntryWriter> {
        return std::make_unique<NewFileEntryWriter>(target.Append(path));
      },
      target_directory);
  DirectoryCreator directory_creator = base::BindReusable(
      [](base::FilePath target, const base::FilePath& path) {
        const base::FilePath directory = target.Append(path);
        if (base::CreateDirectory(directory)) return true;
        PLOG(ERROR) << "Cannot create directory " << PathForLog(directory);
        return false;
      },
      target_directory);
  // Left empty, this makes ExtractEntries treat a link as a failed entry.
  SymlinkCreator symlink_creator;
  if (allow_symlinks) {
    symlink_creator = base::BindReusable(
        [](base::FilePath target, const std::string& link_target,
           const base::FilePath& path) {
          return CreateContainedLink(target, link_target, path);
        },
        target_directory);
  }
  return ExtractEntries(file.Descriptor(), writer_factory, directory_creator,
                        options, symlink_creator);
}

}  // namespace zip

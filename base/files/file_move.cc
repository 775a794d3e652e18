/*
 * Moves a path by rename and, when that fails for whatever reason, by copying the tree and then
 * deleting the source. MovePath checks both paths and hands over to MoveUnsafe.
 */
#include "base/files/file_move.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/files/file.h"
#include "base/files/file_blocking_call.h"
#include "base/files/file_copy.h"
#include "base/files/file_deletion.h"

namespace base {

namespace {

bool IsDirectoryMode(const struct stat& info) { return S_ISDIR(info.st_mode); }

}  // namespace

bool MovePath(const FilePath& from, const FilePath& to) {
  if (from.HasParentReference() || to.HasParentReference()) return false;
  return MoveUnsafe(from, to);
}

bool MoveUnsafe(const FilePath& from, const FilePath& to) {
  SCOPED_FILE_BLOCKING_CALL("MoveUnsafe");
  struct stat to_info;
  // Compared before the rename, because a rename refused over mismatched kinds would otherwise
  // lead on to the copy.
  if (Stat(to, &to_info) == 0) {
    struct stat from_info;
    if (Stat(from, &from_info) != 0) return false;
    if (IsDirectoryMode(from_info) != IsDirectoryMode(to_info)) return false;
  }
  if (rename(from.value().c_str(), to.value().c_str()) == 0) return true;
  if (!DoCopyDirectory(from, to, /*recursive=*/true, /*open_exclusive=*/false))
    return false;
  return DoDeleteFile(from, /*recursive=*/true);
}

}  // namespace base

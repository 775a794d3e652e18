#ifndef WEBDRIVER_UPLOAD_FILE_H_
#define WEBDRIVER_UPLOAD_FILE_H_

// Files that a client uploads for a file input: base64 text of a zip archive
// holding exactly one file, or of one bare local zip entry (some clients
// send just that), unpacked into a directory of the session.

#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;
class RetryingTempDir;

// The session's temporary directory, made when it does not exist yet or
// vanished since; false when it cannot be.
bool EnsureSessionTempDir(RetryingTempDir* dir);

// Extracts the zip archive `bytes` into `directory` by way of a scratch
// file in a temporary directory of its own, removed afterwards.
CommandStatus ExtractZipArchive(const base::FilePath& directory,
                                const std::string& bytes);

// Reads `bytes` as one bare local entry (local header, name, extra field,
// data and, with flag bit 3, a trailing 16-byte data descriptor) and writes
// into `*archive` a complete archive of that one entry. Failures are
// unknown errors naming the first part that could not be read.
CommandStatus RebuildSingleEntryArchive(const std::string& bytes,
                                        std::string* archive);

// Unpacks `bytes` (an archive, else a bare entry) into `directory`, which
// must then hold exactly one entry; `*file` receives its path.
CommandStatus UnzipSingleFile(const base::FilePath& directory,
                              const std::string& bytes, base::FilePath* file);

// "UploadFile": {"file": base64 of the zip}; replies with the path of the
// unpacked file, in a new "upload" directory inside the session's
// temporary directory (made on first use).
CommandStatus ExecuteUploadFile(Session* session, const base::DictValue& params,
                                std::unique_ptr<base::Value>* value);

}  // namespace webdriver

#endif  // WEBDRIVER_UPLOAD_FILE_H_

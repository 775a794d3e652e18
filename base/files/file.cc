#include "base/files/file.h"

namespace base {

bool FileIsValid(const File& file) { return file.file_.Get() != -1; }

}  // namespace base

// Path canonicalisation: escaping and the removal of "." and ".." segments.

#ifndef URL_CANON_PATH_H_
#define URL_CANON_PATH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "url/canon_component.h"
#include "url/canon_output.h"
#include "url/url_component.h"

namespace url {

// How a path is read. Only mode & ~2 matters: 0 (special and file URLs,
// where a backslash is a slash) or 1 (non-special URLs).
enum PathMode : int32_t {
  kSpecialPath = 0,
  kNonSpecialPath = 1,
  kFilePath = 2,
};

// Path of a special URL: an absent or empty path becomes "/". Always
// succeeds.
bool CanonPathComponent(ComponentText path, CanonOutputBuffer* output,
                        URLComponent* out_path);

// Path of any mode; non-special URLs write nothing for an empty path.
bool CanonPathWithMode(PathMode mode, ComponentText path,
                       CanonOutputBuffer* output, URLComponent* out_path);

// The dot-segment and escaping loop alone, for appending a relative path to
// a base directory: ".." may remove output back to `path_begin`.
void CanonPartialPath(std::string_view path, size_t path_begin, PathMode mode,
                      CanonOutputBuffer* output);
// Mode 0, with the path starting at the current output length.
URLComponent CanonPartialPath(std::string_view path,
                              CanonOutputBuffer* output);

// The opaque path of a path URL: printable ASCII kept, everything else
// written as escaped UTF-8.
void CanonPathURLPath(ComponentText path, CanonOutputBuffer* output,
                      URLComponent* out_path);

}  // namespace url

#endif  // URL_CANON_PATH_H_

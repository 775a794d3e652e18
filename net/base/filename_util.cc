#include "net/base/filename_util.h"

#include <string>

#include "base/strings/escape.h"
#include "base/strings/string_util.h"
#include "net/base/url_util.h"

namespace net {

bool FileUrlToPath(const url::CanonicalURL& url, base::FilePath* path) {
  *path = base::FilePath();
  if (!url.is_valid() || !url.HasScheme("file")) return false;
  if (!url.ComponentView(url::HOST).empty() && !IsLocalhostUrl(url)) {
    return false;
  }
  const std::string_view encoded = url.ComponentView(url::PATH);
  if (encoded.empty()) return false;

  // An encoded "/" is a character inside a segment, not a separator; an
  // encoded NUL would cut the path short wherever it is used as C text.
  base::ByteSet forbidden;
  forbidden.Add('/');
  forbidden.Add('\0');
  if (base::ContainsEscapedByteInSet(encoded, forbidden)) return false;

  std::string decoded =
      base::UnescapeAllBytes(encoded, base::UnescapeRules::None);
  while (base::ReplaceAllSubstringsFrom(&decoded, 0, "//", "/")) {
  }
  *path = base::FilePath(decoded);
  return !path->empty();
}

}  // namespace net

/*
 * Runs FileUrlToPath over a table of URL texts and checks both the returned flag and the path left
 * behind. The cases that yield a path cover escapes, repeated slashes and local hosts; the others
 * cover the refusals.
 */
#include "net/base/filename_util.h"

#include <optional>

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(FilenameUtilTest, FileUrlToPathTable) {
  struct {
    const char* url;
    // Absent means the call must return false and leave an empty path.
    std::optional<std::string> path;
  } const kCases[] = {
      {"file:///a//b/x%2Ey", "/a/b/x.y"},
      // The canonical URL has already dropped a "%2E" segment.
      {"file:///a//b/%2E", "/a/b/"},
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file:////x///y", "/x/y"},
      {"file:///a+b", "/a+b"},
      {"file:///caf%C3%A9", "/caf\xC3\xA9"},
      {"file:///raw%FF", "/raw\xFF"},
      {"file://localhost/etc/hosts", "/etc/hosts"},
      {"file://sub.localhost/etc", "/etc"},
      {"file://127.0.0.1/etc", "/etc"},
      {"file:///", "/"},
      {"file://other.host/etc/hosts", std::nullopt},
      {"file:///a%2Fb", std::nullopt},
      {"file:///a%2fb", std::nullopt},
      {"file:///etc/passwd%00.txt", std::nullopt},
      {"http://localhost/etc", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : kCases) {
    // Starts non-empty, so a refusal that left the caller's old path in place would fail the value
    // check below.
    base::FilePath path(std::string_view("previous"));
    const bool ok = FileUrlToPath(url::CanonicalURL(c.url), &path);
    EXPECT_EQ(ok, c.path.has_value()) << c.url;
    EXPECT_EQ(path.value(), c.path.value_or("")) << c.url;
  }
}

}  // namespace
}  // namespace net

/*
 * Merges in two passes: the texts to keep are collected first, so that their total size is known,
 * and then copied behind a pointer array in a single allocation.
 */
#include "base/process/environment_block.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "base/check.h"

namespace base {

namespace {

std::string_view NameOf(std::string_view entry) {
  // Without a "=" find returns npos and substr yields the whole entry; "A=x=y" yields "A".
  return entry.substr(0, entry.find('='));
}

}  // namespace

EnvironmentBlock MergeEnvironment(const char* const* base,
                                  const EnvironmentChanges& changes) {
  std::vector<std::string> texts;
  for (const char* const* entry = base; entry != nullptr && *entry != nullptr;
       ++entry) {
    const std::string_view text(*entry);
    // Drops removed and replaced variables alike; the replaced ones return in the next loop.
    if (changes.count(std::string(NameOf(text))) == 0) texts.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) texts.push_back(name + "=" + value);
  }

  const size_t pointer_bytes = (texts.size() + 1) * sizeof(char*);
  size_t text_bytes = 0;
  for (const std::string& text : texts) text_bytes += text.size() + 1;
  // Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16.
  text_bytes = (text_bytes + 7) & ~size_t{7};

  void* memory = calloc(1, pointer_bytes + text_bytes);
  CHECK(memory != nullptr) << "environment block of "
                           << pointer_bytes + text_bytes << " bytes";
  EnvironmentBlock block(static_cast<char**>(memory));
  char* cursor = static_cast<char*>(memory) + pointer_bytes;
  for (size_t i = 0; i < texts.size(); ++i) {
    block[i] = cursor;
    // The extra byte is the terminating null, already counted in `text_bytes`.
    memcpy(cursor, texts[i].c_str(), texts[i].size() + 1);
    cursor += texts[i].size() + 1;
  }
  block[texts.size()] = nullptr;  // calloc zeroed it; stated for the reader.
  return block;
}

}  // namespace base

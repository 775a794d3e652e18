/*
 * Gives histograms their stored names, name hashes, flag word and text output, leaving sample
 * storage to subclasses. Names are interned in one process-wide set under a lock, while a
 * histogram keeps just a pointer and a length into storage that must outlive it. The flag word
 * changes atomically and decides whether a recorded sample goes on to the watchers.
 */
#include "base/metrics/histogram_base.h"

#include <openssl/md5.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/check.h"
#include "base/hash/sha1.h"
#include "base/metrics/statistics_recorder.h"
#include "base/notreached.h"
#include "base/synchronization/lock.h"
#include "base/values.h"

namespace base {

namespace {

// The transparent comparator lets find take a string_view without building a std::string. Set
// nodes do not move and nothing here erases them, so views handed out stay valid across later
// inserts.
struct InternedNames {
  Lock lock;
  std::set<std::string, std::less<>> names;
};

InternedNames& Names() {
  static InternedNames* names = new InternedNames;  // Lives for the process.
  return *names;
}

}  // namespace

const char* HistogramTypeName(HistogramType type) {
  switch (type) {
    case HISTOGRAM:
      return "HISTOGRAM";
    case LINEAR_HISTOGRAM:
      return "LINEAR_HISTOGRAM";
    case BOOLEAN_HISTOGRAM:
      return "BOOLEAN_HISTOGRAM";
    case CUSTOM_HISTOGRAM:
      return "CUSTOM_HISTOGRAM";
    case SPARSE_HISTOGRAM:
      return "SPARSE_HISTOGRAM";
    case DUMMY_HISTOGRAM:
      return "DUMMY_HISTOGRAM";
  }
  NOTREACHED() << "unknown histogram type " << static_cast<int32_t>(type);
}

// Digest byte 0 lands in the top bits, so a digest starting 01 02 gives a hash starting 0x0102.
uint64_t Md5NameHash(std::string_view name) {
  uint8_t digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const uint8_t*>(name.data()), name.size(), digest);
  uint64_t hash = 0;
  for (int i = 0; i < 8; ++i) hash = hash << 8 | digest[i];
  return hash;
}

uint32_t Sha1NameHash(std::string_view text) {
  const SHA1Digest digest = SHA1Hash(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return static_cast<uint32_t>(digest[0]) |
         static_cast<uint32_t>(digest[1]) << 8 |
         static_cast<uint32_t>(digest[2]) << 16 |
         static_cast<uint32_t>(digest[3]) << 24;
}

// The length is clamped before the cast; otherwise 70000 would wrap to 4464 instead of being cut
// to 65535.
HistogramBase::HistogramBase(std::string_view name)
    : name_(name.data()),
      name_length_(static_cast<uint16_t>(
          std::min<size_t>(name.size(), kMaxNameLength))) {}

HistogramBase::~HistogramBase() = default;

std::string_view HistogramBase::InternName(std::string_view name) {
  InternedNames& names = Names();
  AutoLock guard(names.lock);
  auto it = names.names.find(name);
  if (it == names.names.end()) it = names.names.emplace(name).first;
  return *it;
}

void HistogramBase::SetFlags(uint16_t flags) {
  flags_.fetch_or(flags, std::memory_order_relaxed);
}

// A mask of 0 gives true. Flags 0x41 with mask 0x60 give false, because 0x20 is missing.
bool HistogramBase::HasFlags(uint16_t mask) const {
  return (flags() & mask) == mask;
}

void HistogramBase::Add(int32_t sample) { AddCount(sample, 1); }

void HistogramBase::WriteText(std::string* output) const {
  const DictValue graph = GraphDict();
  const std::string* header = DictFindString(graph, "header");
  const std::string* body = DictFindString(graph, "body");
  if (header) output->append(*header);
  output->append("\n");
  if (body) output->append(*body);
}

void HistogramBase::RunCallbacks(int32_t sample) const {
  // Tested first so that a histogram without watchers skips the hash and the lookup.
  if (!HasFlags(kCallbackExistsFlag)) return;
  // No per-thread task identifier is kept by the task machinery yet.
  FindAndRunHistogramCallbacks(histogram_name(), NameHash(), sample,
                               std::nullopt);
}

}  // namespace base

/*
 * Turns the joined header value into a record of usable digests and issues, which a second
 * function passes on to an observer. A value that is no dictionary ends parsing with a single
 * issue; a bad member costs only itself, and the loop goes on.
 */
#include "services/network/public/cpp/unencoded_digest.h"

#include <optional>

#include "net/http/structured_headers.h"

namespace network {

UnencodedDigestRecord ParseUnencodedDigest(
    const net::HttpResponseHeaders& headers) {
  UnencodedDigestRecord record;
  std::optional<std::string> value = headers.JoinedValue("unencoded-digest");
  if (!value) return record;
  std::optional<net::StructuredDictionary> dictionary =
      net::ParseStructuredDictionary(*value);
  if (!dictionary) {
    record.issues.push_back(UnencodedDigestIssue::MalformedDictionary);
    return record;
  }
  for (const auto& [key, member] : *dictionary) {
    DigestAlgorithm algorithm;
    size_t length;
    if (key == "sha-256") {
      algorithm = DigestAlgorithm::Sha256;
      length = 32;
    } else if (key == "sha-512") {
      algorithm = DigestAlgorithm::Sha512;
      length = 64;
    } else {
      record.issues.push_back(UnencodedDigestIssue::UnknownAlgorithm);
      continue;
    }
    // The count is tested before front(), which needs a non-empty list. A bare "sha-256" key lands
    // here too, as its implied value is a boolean.
    if (member.is_inner_list || member.items.size() != 1 ||
        member.items.front().item.type !=
            net::StructuredItem::Type::kByteSequence) {
      record.issues.push_back(UnencodedDigestIssue::IncorrectDigestType);
      continue;
    }
    const std::string& bytes = member.items.front().item.text;
    // The size is that of the decoded bytes, so a 32-byte value under "sha-512" is refused rather
    // than taken for the other algorithm.
    if (bytes.size() != length) {
      record.issues.push_back(UnencodedDigestIssue::IncorrectDigestLength);
      continue;
    }
    record.digests.push_back({algorithm, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  return record;
}

void ReportUnencodedDigestIssues(const UnencodedDigestRecord& record,
                                 UnencodedDigestIssueObserver* observer,
                                 std::string_view request_id,
                                 const url::CanonicalURL& url) {
  if (!observer || request_id.empty()) return;
  for (UnencodedDigestIssue issue : record.issues)
    observer->OnUnencodedDigestIssue(request_id, url, issue);
}

}  // namespace network
